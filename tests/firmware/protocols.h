// The test firmware's handle database: handles carrying protocol
// interfaces, with LocateHandle, HandleProtocol and DisconnectController as
// the UEFI specification describes them.
//
// A part of the test firmware that a test adds when it needs handles:
// constructing it puts the three services into the firmware's boot services,
// destroying it takes them out again. Every handle starts with its drivers
// connected; DisconnectController with no driver and no child disconnects
// them all.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "stub/efi.h"

namespace test_firmware {

class TestFirmware;

class Protocols {
 public:
  explicit Protocols(TestFirmware &firmware);
  ~Protocols();
  Protocols(const Protocols &) = delete;
  Protocols &operator=(const Protocols &) = delete;

  static Protocols &current();

  efi::Handle add_handle();
  // Takes a handle the firmware made elsewhere (the running image's) into
  // the database, so that protocols can be installed on it.
  void adopt_handle(efi::Handle handle);
  void install(efi::Handle handle, const efi::Guid &protocol, void *interface);

  bool connected(efi::Handle handle) const;
  // DisconnectController calls that reached this handle.
  uint32_t disconnections(efi::Handle handle) const;

  // Services
  efi::Status locate_handle(efi::LocateSearchType search_type, const efi::Guid *protocol, void *search_key,
                            efi::Uintn *buffer_size, efi::Handle *buffer);
  efi::Status handle_protocol(efi::Handle handle, const efi::Guid *protocol, void **interface);
  efi::Status disconnect_controller(efi::Handle controller, efi::Handle driver_image, efi::Handle child);

 private:
  struct Interface {
    efi::Guid protocol;
    void *interface;
  };
  struct Entry {
    std::unique_ptr<uint8_t> identity;  // the handle is this byte's address
    efi::Handle adopted = nullptr;      // or a handle made elsewhere
    efi::Handle handle() const { return adopted != nullptr ? adopted : identity.get(); }
    std::vector<Interface> interfaces;
    bool connected = true;
    uint32_t disconnections = 0;
  };

  Entry *find(efi::Handle handle);
  const Entry *find(efi::Handle handle) const;

  TestFirmware &firmware_;
  std::vector<Entry> entries_;  // in creation order, the order LocateHandle reports

  static Protocols *current_;
};

}  // namespace test_firmware
