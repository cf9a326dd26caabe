// The test firmware's way out of boot services: ExitBootServices, which
// refuses a stale map key with EFI_INVALID_PARAMETER as the UEFI
// specification says, and the runtime service SetVirtualAddressMap, which
// checks the virtual map against the memory map and records it.
//
// A part a test adds when it needs the two services: constructing it puts
// them into the firmware's tables, destroying it takes them out again. It
// needs a MemoryMap in place: the map key and the runtime regions are that
// map's. A new part starts a new boot, with boot services whole: the rule of
// the first ExitBootServices call (calls.h) holds again from its first call.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "stub/efi.h"

namespace test_firmware {

class TestFirmware;

class ExitServices {
 public:
  explicit ExitServices(TestFirmware &firmware);
  ~ExitServices();
  ExitServices(const ExitServices &) = delete;
  ExitServices &operator=(const ExitServices &) = delete;

  static ExitServices &current();

  // Before ExitBootServices call number `call` (1 = the next), a firmware
  // event allocates a page of boot-services data, as a timer notification
  // may: the map changes and the key the caller holds is stale.
  void change_map_before_exit(uint32_t call);

  bool exited() const { return exited_; }
  // Where the successful ExitBootServices stands in the firmware's call log.
  size_t exit_position() const { return exit_position_; }

  struct VirtualMap {
    efi::Uintn map_size;
    efi::Uintn descriptor_size;
    uint32_t descriptor_version;
    std::vector<efi::MemoryDescriptor> descriptors;  // the records, whatever the descriptor size
  };
  // What the accepted SetVirtualAddressMap call handed over.
  const std::optional<VirtualMap> &virtual_map() const { return virtual_map_; }

  // Services
  efi::Status exit_boot_services(efi::Handle image_handle, efi::Uintn map_key);
  efi::Status set_virtual_address_map(efi::Uintn map_size, efi::Uintn descriptor_size, uint32_t descriptor_version,
                                      efi::MemoryDescriptor *virtual_map);

 private:
  TestFirmware &firmware_;
  uint32_t exit_calls_ = 0;
  std::vector<uint32_t> map_changes_;  // absolute ExitBootServices call numbers
  bool exited_ = false;
  size_t exit_position_ = 0;
  std::optional<VirtualMap> virtual_map_;

  static ExitServices *current_;
};

}  // namespace test_firmware
