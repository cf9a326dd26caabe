// A provider of the initial RAM disk in the test firmware: a handle in the
// handle database (Protocols) with the initrd's vendor media device path and
// the Load File 2 protocol, whose LoadFile behaves as the UEFI specification
// describes it for one file: the size on a call without room, the bytes on a
// call with enough.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "stub/efi.h"

namespace test_firmware {

class Protocols;

// The device path of one vendor media node with this GUID and the end node,
// laid out byte for byte as the UEFI specification describes it.
std::array<uint8_t, 24> vendor_media_path(const efi::Guid &guid);

class InitrdProvider {
 public:
  // Installs the device path and the Load File 2 protocol on a new handle;
  // with_path or with_load_file false leaves that one out.
  InitrdProvider(Protocols &protocols, std::vector<uint8_t> contents, bool with_path = true,
                 bool with_load_file = true);
  InitrdProvider(const InitrdProvider &) = delete;
  InitrdProvider &operator=(const InitrdProvider &) = delete;

  efi::Handle handle() const { return handle_; }
  efi::LoadFile2Protocol *protocol() { return &record_.protocol; }

  struct Call {
    std::vector<uint8_t> file_path;  // the remaining device path it was given
    efi::Boolean boot_policy;
    efi::Uintn buffer_size;          // on entry
    bool buffer;                     // whether a buffer was given
  };
  const std::vector<Call> &calls() const { return calls_; }

  efi::Status load_file(efi::DevicePathProtocol *file_path, efi::Boolean boot_policy, efi::Uintn *buffer_size,
                        void *buffer);

  struct Record {
    efi::LoadFile2Protocol protocol;  // first, so that the protocol finds its provider
    InitrdProvider *provider;
  };

 private:
  std::vector<uint8_t> contents_;
  alignas(8) std::array<uint8_t, 24> path_;
  Record record_;
  efi::Handle handle_;
  std::vector<Call> calls_;
};

}  // namespace test_firmware
