// The test firmware's LocateProtocol, as the UEFI specification describes
// it: the first interface of a protocol on any handle. Parts that publish a
// protocol found this way (random numbers, TCG2) add their interface here.
//
// A part a test adds when it needs the service: constructing it puts
// LocateProtocol into the boot services, destroying it takes it out again.
// No protocol notifications are registered in this firmware, so a search
// by registration key finds nothing.
#pragma once

#include <vector>

#include "stub/efi.h"

namespace test_firmware {

class TestFirmware;

class LocateProtocol {
 public:
  explicit LocateProtocol(TestFirmware &firmware);
  ~LocateProtocol();
  LocateProtocol(const LocateProtocol &) = delete;
  LocateProtocol &operator=(const LocateProtocol &) = delete;

  static LocateProtocol &current();

  // Interfaces are found in the order they were published.
  void publish(const efi::Guid &protocol, void *interface);
  void withdraw(const efi::Guid &protocol, void *interface);

  // Service
  efi::Status locate(const efi::Guid *protocol, void *registration, void **interface);

 private:
  struct Published {
    efi::Guid protocol;
    void *interface;
  };

  TestFirmware &firmware_;
  std::vector<Published> published_;
  static LocateProtocol *current_;
};

}  // namespace test_firmware
