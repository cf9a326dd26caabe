/*
 * Answers GetEventLog out of log bytes that a test has placed beforehand at fixed addresses. The
 * constructor claims the single static instance pointer and publishes the protocol record; the
 * destructor withdraws both. A call goes through the free function, which enters it in the call
 * counter, then through current() to the member, which records the format and builds the answer.
 * Logs and the final-events table have to be set before the code under test asks for them.
 */
#include "tests/firmware/tcg2.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/firmware/configuration_tables.h"
#include "tests/firmware/locate_protocol.h"
#include "tests/firmware/physical_memory.h"
#include "tests/firmware/test_firmware.h"
#include "tests/firmware/unimplemented.h"

namespace test_firmware {

Tcg2 *Tcg2::current_ = nullptr;

namespace {

// The injected status is handed on instead of being returned here, so that the member can record
// the format even of a call that is made to fail.
efi::Status get_event_log(efi::Tcg2Protocol *, efi::Tcg2EventLogFormat format, efi::PhysicalAddress *location,
                          efi::PhysicalAddress *last_entry, efi::Boolean *truncated) {
  auto injected = TestFirmware::current().calls().enter(Service::TCG2_GET_EVENT_LOG);
  return Tcg2::current().get_event_log(format, location, last_entry, truncated, injected);
}

// Refuses a combination such as BOTH_FORMATS as well as unknown bits. Callers rely on this before
// they index logs_ with format - 1, which is then 0 or 1.
bool single_known_format(efi::Tcg2EventLogFormat format) {
  return format == efi::TCG2_EVENT_LOG_FORMAT_TCG_1_2 || format == efi::TCG2_EVENT_LOG_FORMAT_TCG_2;
}

// Uses a firmware address unchanged as a host pointer, which relies on memory_ occupying those
// very addresses in the test process.
uint8_t *host(uint64_t address) { return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(address)); }

}  // namespace

Tcg2::Tcg2(LocateProtocol &locator, uint32_t supported_formats)
    : locator_(locator),
      supported_(supported_formats),
      memory_(std::make_unique<PhysicalMemory>(std::vector<PhysicalMemory::Span>{{LOG_BASE, LOG_BASE + LOG_AREA}})) {
  if (current_ != nullptr) {
    std::fprintf(stderr, "test firmware: only one TPM may exist at a time\n");
    std::abort();
  }
  current_ = this;
  leave_unimplemented<Service::TCG2_OTHER>(protocol_.get_capability);
  protocol_.get_event_log = test_firmware::get_event_log;
  leave_unimplemented<Service::TCG2_OTHER>(protocol_.hash_log_extend_event);
  leave_unimplemented<Service::TCG2_OTHER>(protocol_.submit_command);
  leave_unimplemented<Service::TCG2_OTHER>(protocol_.get_active_pcr_banks);
  leave_unimplemented<Service::TCG2_OTHER>(protocol_.set_active_pcr_banks);
  leave_unimplemented<Service::TCG2_OTHER>(protocol_.get_result_of_set_active_pcr_banks);
  locator_.publish(EFI_TCG2_PROTOCOL_GUID, &protocol_);
}

Tcg2::~Tcg2() {
  locator_.withdraw(EFI_TCG2_PROTOCOL_GUID, &protocol_);
  // The installed entry points into final_events_, which dies with this object, so it has to go
  // first. The ConfigurationTables given to set_final_events must therefore outlive this object.
  if (final_events_tables_ != nullptr && final_events_tables_->find(EFI_TCG2_FINAL_EVENTS_TABLE_GUID) != nullptr)
    final_events_tables_->install(&EFI_TCG2_FINAL_EVENTS_TABLE_GUID, nullptr);
  current_ = nullptr;
}

Tcg2 &Tcg2::current() {
  if (current_ == nullptr) {
    std::fprintf(stderr, "test firmware: the TCG2 protocol was called with no TPM in place\n");
    std::abort();
  }
  return *current_;
}

uint64_t Tcg2::log_address(efi::Tcg2EventLogFormat format) {
  // The TCG 1.2 log starts at 0x3f000000 and the TCG 2 log half the area later, at 0x3f080000.
  return LOG_BASE + (format == efi::TCG2_EVENT_LOG_FORMAT_TCG_2 ? LOG_AREA / 2 : 0);
}

void Tcg2::set_log(efi::Tcg2EventLogFormat format, std::vector<uint8_t> bytes, std::optional<uint32_t> last_entry) {
  // The last entry must start inside the bytes, so an empty log can't have one. A log may fill its
  // half of the area, 0x80000 bytes, but not run into the other half.
  if (!single_known_format(format) || bytes.size() > LOG_AREA / 2 || (last_entry && *last_entry >= bytes.size())) {
    std::fprintf(stderr, "test firmware: a log the TPM cannot hold\n");
    std::abort();
  }
  if (!bytes.empty()) std::memcpy(host(log_address(format)), bytes.data(), bytes.size());
  // An empty log still counts as present: GetEventLog then reports its address, not 0.
  logs_[format - 1] = Log{bytes.size(), last_entry};
}

void Tcg2::set_final_events(ConfigurationTables &tables, std::vector<uint8_t> table) {
  final_events_ = std::move(table);
  final_events_tables_ = &tables;
  // The table is installed by pointer to the member's bytes, hence the move into final_events_
  // before this call.
  tables.install(&EFI_TCG2_FINAL_EVENTS_TABLE_GUID, final_events_.data());
}

efi::Status Tcg2::get_event_log(efi::Tcg2EventLogFormat format, efi::PhysicalAddress *location,
                                efi::PhysicalAddress *last_entry, efi::Boolean *truncated,
                                std::optional<efi::Status> injected) {
  // Recorded ahead of every check, so calls() also lists injected failures and refused formats.
  calls_.push_back(format);
  if (injected) return *injected;
  if (location == nullptr || last_entry == nullptr || truncated == nullptr) return efi::Status::INVALID_PARAMETER;
  if (!single_known_format(format) || (supported_ & format) == 0) return efi::Status::INVALID_PARAMETER;
  // For a TCG 2 log whose last entry is at offset 0x40, the caller gets the location 0x3f080000
  // and the last entry 0x3f080040.
  const std::optional<Log> &log = logs_[format - 1];
  *truncated = efi::FALSE;
  if (!log) {
    *location = efi::physical_address(0);
    *last_entry = efi::physical_address(0);
    return efi::Status::SUCCESS;
  }
  *location = efi::physical_address(log_address(format));
  *last_entry = efi::physical_address(log->last_entry ? log_address(format) + *log->last_entry : 0);
  return efi::Status::SUCCESS;
}

}  // namespace test_firmware
