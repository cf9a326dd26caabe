// The test firmware's LocateDevicePath, as the UEFI specification describes
// it, over the handle database (Protocols): of the handles that carry both
// the protocol and a device path, the one whose device path is the longest
// node-for-node prefix of the path asked about; the path pointer is moved
// past that prefix.
//
// A part a test adds when it needs the service: constructing it puts the
// service into the boot services, destroying it takes it out again. It
// needs a Protocols part in place.
#pragma once

#include <cstdint>
#include <vector>

#include "stub/efi.h"

namespace test_firmware {

class TestFirmware;

// The bytes of a device path up to and including its end node.
std::vector<uint8_t> device_path_bytes(const efi::DevicePathProtocol *path);

class DevicePaths {
 public:
  explicit DevicePaths(TestFirmware &firmware);
  ~DevicePaths();
  DevicePaths(const DevicePaths &) = delete;
  DevicePaths &operator=(const DevicePaths &) = delete;

  static DevicePaths &current();

  // The paths LocateDevicePath was asked about, in call order.
  const std::vector<std::vector<uint8_t>> &requests() const { return requests_; }

  efi::Status locate_device_path(const efi::Guid *protocol, efi::DevicePathProtocol **device_path,
                                 efi::Handle *device);

 private:
  TestFirmware &firmware_;
  std::vector<std::vector<uint8_t>> requests_;
  static DevicePaths *current_;
};

}  // namespace test_firmware
