// A UEFI firmware for host tests of the stub: a system table with boot and
// runtime services that behave as the UEFI specification says, backed by
// host memory, with every call counted and any call able to fail on demand.
//
// Built in: AllocatePool, FreePool, the console (ConOut and StdErr capture
// their text; ConIn has no keys) and the running image's loaded-image
// protocol. A test adds the parts it needs (memory map, handle database,
// configuration tables, exit services, device paths, variables, file system,
// events, keyboard, graphics, RNG, TCG2, PCI), each of which puts its
// services in place while it lives. Every other service is a placeholder
// that aborts the test run with its name.
//
// Only one test firmware exists at a time: the boot services carry no
// context, so the service functions find it through TestFirmware::current().
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "stub/efi.h"
#include "tests/firmware/calls.h"
#include "tests/firmware/pool.h"
#include "tests/firmware/services.h"
#include "tests/firmware/text_output.h"

namespace test_firmware {

class TestFirmware {
 public:
  static constexpr uint32_t REVISION = (2u << 16) | 70;  // UEFI 2.70

  TestFirmware();
  ~TestFirmware();
  TestFirmware(const TestFirmware &) = delete;
  TestFirmware &operator=(const TestFirmware &) = delete;

  static TestFirmware &current();

  efi::SystemTable *system_table() { return &system_table_; }
  efi::BootServices *boot_services() { return &boot_services_; }
  efi::RuntimeServices *runtime_services() { return &runtime_services_; }
  // Recomputes the tables' CRCs after a part of the firmware (memory map,
  // PCI bus) has put its services into them.
  void reseal() { seal_headers(); }

  // Calls and failures
  Calls &calls() { return calls_; }
  void inject(const Injection &injection) { calls_.inject(injection); }
  uint32_t call_count(Service service) const { return calls_.count(service); }

  // Parts
  Pool &pool() { return pool_; }
  TextOutput &con_out() { return con_out_; }
  TextOutput &std_err() { return std_err_; }

  // The running image's loaded-image protocol. Its load options live in a
  // host allocation of exactly load_options_size bytes, so that an address
  // sanitizer would catch a read past them.
  efi::Handle image_handle() { return &image_handle_; }
  efi::LoadedImageProtocol &loaded_image() { return loaded_image_; }
  void set_load_options(const std::u16string &units);  // without a NUL unless given
  void set_load_options_bytes(const std::vector<uint8_t> &bytes);
  void clear_load_options();

 private:
  void fill_boot_services();
  void fill_runtime_services();
  void fill_console();
  void seal_headers();

  efi::SystemTable system_table_{};
  efi::BootServices boot_services_{};
  efi::RuntimeServices runtime_services_{};
  TextOutput con_out_;
  TextOutput std_err_;
  efi::SimpleTextInputProtocol con_in_{};
  int console_in_handle_ = 0;
  int console_out_handle_ = 0;
  int standard_error_handle_ = 0;
  int image_handle_ = 0;
  efi::LoadedImageProtocol loaded_image_{};
  std::unique_ptr<uint8_t[]> load_options_;

  Calls calls_;
  Pool pool_;

  static TestFirmware *current_;
};

// The CRC-32 that the table headers carry (the IEEE polynomial, reflected).
uint32_t crc32(const void *data, size_t size);

}  // namespace test_firmware
