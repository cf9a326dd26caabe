/*
 * Builds a set of UEFI tables in host memory, with working pool and text output services and
 * aborting placeholders for the other services. The service functions have the plain signatures
 * the tables demand, so they reach their state through the static instance pointer. Each working
 * one first enters its call in the call counter, which may hand back a status to return at once,
 * and only then does its work. The constructor fills the tables, links them and computes their
 * CRCs last; whoever changes a table afterwards has to reseal it.
 */
#include "tests/firmware/test_firmware.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/firmware/unimplemented.h"

namespace test_firmware {

TestFirmware *TestFirmware::current_ = nullptr;

// Every placeholder ends here. Because this never returns, a placeholder needs no return value,
// whatever type its slot demands.
void unimplemented_service(Service service) {
  std::fprintf(stderr, "test firmware: %s is not implemented\n", service_name(service));
  std::abort();
}

// Works bit by bit without a lookup table, starting from all ones and inverting the result. The
// nine ASCII bytes "123456789" give 0xcbf43926, and empty input gives 0.
uint32_t crc32(const void *data, size_t size) {
  uint32_t crc = 0xffffffff;
  const auto *bytes = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    // Subtracting the low bit from 0 gives a mask of all ones when the bit is set and of zeros
    // otherwise, so the polynomial is applied only for a set bit.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320 & (0u - (crc & 1)));
  }
  return ~crc;
}

namespace {

TestFirmware &firmware() { return TestFirmware::current(); }

// ---- Boot services ----------------------------------------------------------------

efi::Status allocate_pool(efi::MemoryType type, efi::Uintn size, void **buffer) {
  // Entered before the pool is touched, so an injected failure allocates nothing and leaves
  // *buffer as the caller had it.
  if (auto injected = firmware().calls().enter(Service::ALLOCATE_POOL)) return *injected;
  return firmware().pool().allocate(type, size, buffer);
}

efi::Status free_pool(void *buffer) {
  // After an injected failure the buffer has not been given back to the pool.
  if (auto injected = firmware().calls().enter(Service::FREE_POOL)) return *injected;
  return firmware().pool().free(buffer);
}

// ---- Console ------------------------------------------------------------------------

efi::Status output_string(efi::SimpleTextOutputProtocol *self, const efi::Char16 *text) {
  // Calls that fail by injection or by a null argument leave no text in the capture.
  if (auto injected = firmware().calls().enter(Service::OUTPUT_STRING)) return *injected;
  if (self == nullptr || text == nullptr) return efi::Status::INVALID_PARAMETER;
  // ConOut and StdErr share this function; self tells which capture gets the text. The text is
  // copied up to its NUL, so the caller may reuse its buffer, and an empty string still adds an
  // entry.
  TextOutput::of(self).calls.emplace_back(text);
  return efi::Status::SUCCESS;
}

void fill_text_output(TextOutput &output) {
  efi::SimpleTextOutputProtocol &p = output.protocol;
  leave_unimplemented<Service::TEXT_RESET>(p.reset);
  p.output_string = output_string;
  leave_unimplemented<Service::TEST_STRING>(p.test_string);
  leave_unimplemented<Service::TEXT_QUERY_MODE>(p.query_mode);
  leave_unimplemented<Service::TEXT_SET_MODE>(p.set_mode);
  leave_unimplemented<Service::SET_ATTRIBUTE>(p.set_attribute);
  leave_unimplemented<Service::CLEAR_SCREEN>(p.clear_screen);
  leave_unimplemented<Service::SET_CURSOR_POSITION>(p.set_cursor_position);
  leave_unimplemented<Service::ENABLE_CURSOR>(p.enable_cursor);
  // Mode 0 is the 80 x 25 text mode every console has.
  output.mode = {.max_mode = 1, .mode = 0, .attribute = 0x07, .cursor_column = 0, .cursor_row = 0,
                 .cursor_visible = efi::TRUE};
  // The protocol points into its own TextOutput, so the object must stay where it is once filled.
  p.mode = &output.mode;
}

}  // namespace

TestFirmware::TestFirmware() {
  if (current_ != nullptr) {
    std::fprintf(stderr, "test firmware: only one may exist at a time\n");
    std::abort();
  }
  // Claimed only after the check above, so a second firmware aborts without displacing the first.
  current_ = this;
  fill_boot_services();
  fill_runtime_services();
  fill_console();

  system_table_.hdr.signature = efi::SYSTEM_TABLE_SIGNATURE;
  system_table_.firmware_vendor = u"Tovix test firmware";
  system_table_.firmware_revision = 1;
  // The handles are just distinct addresses of int members. They identify a device to the caller,
  // and the integers themselves carry no information.
  system_table_.console_in_handle = &console_in_handle_;
  system_table_.con_in = &con_in_;
  system_table_.console_out_handle = &console_out_handle_;
  system_table_.con_out = &con_out_.protocol;
  system_table_.standard_error_handle = &standard_error_handle_;
  system_table_.std_err = &std_err_.protocol;
  system_table_.runtime_services = &runtime_services_;
  system_table_.boot_services = &boot_services_;
  // No configuration tables at first: the count and the pointer belong together and have to be
  // changed together.
  system_table_.number_of_table_entries = 0;
  system_table_.configuration_table = nullptr;

  loaded_image_.revision = efi::LOADED_IMAGE_PROTOCOL_REVISION;
  loaded_image_.system_table = &system_table_;
  loaded_image_.image_code_type = efi::MemoryType::LOADER_CODE;
  loaded_image_.image_data_type = efi::MemoryType::LOADER_DATA;

  // Has to follow all the assignments to the system table above, since its CRC covers those fields
  // too.
  seal_headers();
}

// Lets the next test build its own firmware. A service called in between aborts in current().
TestFirmware::~TestFirmware() { current_ = nullptr; }

TestFirmware &TestFirmware::current() {
  if (current_ == nullptr) {
    std::fprintf(stderr, "test firmware: a service was called with no firmware in place\n");
    std::abort();
  }
  return *current_;
}

void TestFirmware::seal_headers() {
  auto seal = [](efi::TableHeader &hdr, uint64_t signature, size_t size) {
    hdr.signature = signature;
    hdr.revision = REVISION;
    // The size is that of the whole table, not just of the header, so the CRC also covers the
    // service pointers that follow.
    hdr.header_size = static_cast<uint32_t>(size);
    // The CRC field lies within the range being summed and counts as zero there. Without this,
    // resealing would mix the previous CRC into the new one.
    hdr.crc32 = 0;
    hdr.crc32 = crc32(&hdr, size);
  };
  // The order of the three is free: the system table holds only the addresses of the other two, so
  // their CRCs don't enter into its own.
  seal(boot_services_.hdr, efi::BOOT_SERVICES_SIGNATURE, sizeof boot_services_);
  seal(runtime_services_.hdr, efi::RUNTIME_SERVICES_SIGNATURE, sizeof runtime_services_);
  seal(system_table_.hdr, efi::SYSTEM_TABLE_SIGNATURE, sizeof system_table_);
}

// Each slot gets its own instance of the placeholder template, with the signature taken from the
// slot's type and the service from the template argument. The name must therefore match the slot,
// or an abort would report another service.
void TestFirmware::fill_boot_services() {
  efi::BootServices &bs = boot_services_;
  leave_unimplemented<Service::RAISE_TPL>(bs.raise_tpl);
  leave_unimplemented<Service::RESTORE_TPL>(bs.restore_tpl);
  leave_unimplemented<Service::ALLOCATE_PAGES>(bs.allocate_pages);
  leave_unimplemented<Service::FREE_PAGES>(bs.free_pages);
  leave_unimplemented<Service::GET_MEMORY_MAP>(bs.get_memory_map);
  bs.allocate_pool = allocate_pool;
  bs.free_pool = free_pool;
  leave_unimplemented<Service::CREATE_EVENT>(bs.create_event);
  leave_unimplemented<Service::SET_TIMER>(bs.set_timer);
  leave_unimplemented<Service::WAIT_FOR_EVENT>(bs.wait_for_event);
  leave_unimplemented<Service::SIGNAL_EVENT>(bs.signal_event);
  leave_unimplemented<Service::CLOSE_EVENT>(bs.close_event);
  leave_unimplemented<Service::CHECK_EVENT>(bs.check_event);
  leave_unimplemented<Service::INSTALL_PROTOCOL_INTERFACE>(bs.install_protocol_interface);
  leave_unimplemented<Service::REINSTALL_PROTOCOL_INTERFACE>(bs.reinstall_protocol_interface);
  leave_unimplemented<Service::UNINSTALL_PROTOCOL_INTERFACE>(bs.uninstall_protocol_interface);
  leave_unimplemented<Service::HANDLE_PROTOCOL>(bs.handle_protocol);
  // A data field and not a service, so it gets no placeholder.
  bs.reserved = nullptr;
  leave_unimplemented<Service::REGISTER_PROTOCOL_NOTIFY>(bs.register_protocol_notify);
  leave_unimplemented<Service::LOCATE_HANDLE>(bs.locate_handle);
  leave_unimplemented<Service::LOCATE_DEVICE_PATH>(bs.locate_device_path);
  leave_unimplemented<Service::INSTALL_CONFIGURATION_TABLE>(bs.install_configuration_table);
  leave_unimplemented<Service::LOAD_IMAGE>(bs.load_image);
  leave_unimplemented<Service::START_IMAGE>(bs.start_image);
  leave_unimplemented<Service::EXIT>(bs.exit);
  leave_unimplemented<Service::UNLOAD_IMAGE>(bs.unload_image);
  leave_unimplemented<Service::EXIT_BOOT_SERVICES>(bs.exit_boot_services);
  leave_unimplemented<Service::GET_NEXT_MONOTONIC_COUNT>(bs.get_next_monotonic_count);
  leave_unimplemented<Service::STALL>(bs.stall);
  leave_unimplemented<Service::SET_WATCHDOG_TIMER>(bs.set_watchdog_timer);
  leave_unimplemented<Service::CONNECT_CONTROLLER>(bs.connect_controller);
  leave_unimplemented<Service::DISCONNECT_CONTROLLER>(bs.disconnect_controller);
  leave_unimplemented<Service::OPEN_PROTOCOL>(bs.open_protocol);
  leave_unimplemented<Service::CLOSE_PROTOCOL>(bs.close_protocol);
  leave_unimplemented<Service::OPEN_PROTOCOL_INFORMATION>(bs.open_protocol_information);
  leave_unimplemented<Service::PROTOCOLS_PER_HANDLE>(bs.protocols_per_handle);
  leave_unimplemented<Service::LOCATE_HANDLE_BUFFER>(bs.locate_handle_buffer);
  leave_unimplemented<Service::LOCATE_PROTOCOL>(bs.locate_protocol);
  // This slot and the next take a variable argument list, which the second specialization of
  // Unimplemented matches.
  leave_unimplemented<Service::INSTALL_MULTIPLE_PROTOCOL_INTERFACES>(bs.install_multiple_protocol_interfaces);
  leave_unimplemented<Service::UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES>(bs.uninstall_multiple_protocol_interfaces);
  leave_unimplemented<Service::CALCULATE_CRC32>(bs.calculate_crc32);
  leave_unimplemented<Service::COPY_MEM>(bs.copy_mem);
  leave_unimplemented<Service::SET_MEM>(bs.set_mem);
  leave_unimplemented<Service::CREATE_EVENT_EX>(bs.create_event_ex);
}

// Starts with placeholders throughout. A part such as the variable store later overwrites its
// slot, reseals the tables, and puts the placeholder back when it is destroyed.
void TestFirmware::fill_runtime_services() {
  efi::RuntimeServices &rt = runtime_services_;
  leave_unimplemented<Service::GET_TIME>(rt.get_time);
  leave_unimplemented<Service::SET_TIME>(rt.set_time);
  leave_unimplemented<Service::GET_WAKEUP_TIME>(rt.get_wakeup_time);
  leave_unimplemented<Service::SET_WAKEUP_TIME>(rt.set_wakeup_time);
  leave_unimplemented<Service::SET_VIRTUAL_ADDRESS_MAP>(rt.set_virtual_address_map);
  leave_unimplemented<Service::CONVERT_POINTER>(rt.convert_pointer);
  leave_unimplemented<Service::GET_VARIABLE>(rt.get_variable);
  leave_unimplemented<Service::GET_NEXT_VARIABLE_NAME>(rt.get_next_variable_name);
  leave_unimplemented<Service::SET_VARIABLE>(rt.set_variable);
  leave_unimplemented<Service::GET_NEXT_HIGH_MONOTONIC_COUNT>(rt.get_next_high_monotonic_count);
  leave_unimplemented<Service::RESET_SYSTEM>(rt.reset_system);
  leave_unimplemented<Service::UPDATE_CAPSULE>(rt.update_capsule);
  leave_unimplemented<Service::QUERY_CAPSULE_CAPABILITIES>(rt.query_capsule_capabilities);
  leave_unimplemented<Service::QUERY_VARIABLE_INFO>(rt.query_variable_info);
}

void TestFirmware::fill_console() {
  fill_text_output(con_out_);
  fill_text_output(std_err_);
  leave_unimplemented<Service::INPUT_RESET>(con_in_.reset);
  leave_unimplemented<Service::READ_KEY_STROKE>(con_in_.read_key_stroke);
  // This is an event, not a function, so no placeholder can stand here to catch its use.
  con_in_.wait_for_key = nullptr;
}

void TestFirmware::set_load_options_bytes(const std::vector<uint8_t> &bytes) {
  // At least one byte is allocated, so empty options give a non-null pointer with size 0, unlike
  // clear_load_options, which gives a null pointer. The previous buffer is freed here, so pointers
  // taken from earlier options become invalid.
  load_options_.reset(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
  if (!bytes.empty()) std::memcpy(load_options_.get(), bytes.data(), bytes.size());
  loaded_image_.load_options = load_options_.get();
  loaded_image_.load_options_size = static_cast<uint32_t>(bytes.size());
}

// Copies the units in host byte order, two bytes each, and adds no terminator: u"quiet" gives a
// load_options_size of 10.
void TestFirmware::set_load_options(const std::u16string &units) {
  std::vector<uint8_t> bytes(units.size() * 2);
  if (!bytes.empty()) std::memcpy(bytes.data(), units.data(), bytes.size());
  set_load_options_bytes(bytes);
}

void TestFirmware::clear_load_options() {
  load_options_.reset();
  // The storage has just been freed, so the pointer and the size have to be reset with it.
  loaded_image_.load_options = nullptr;
  loaded_image_.load_options_size = 0;
}

}  // namespace test_firmware
