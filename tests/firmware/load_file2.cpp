/*
 * A provider object carries the file's bytes, the device path and a protocol record, and can put
 * the path and the protocol on a handle of its own. A LoadFile call enters through a free function
 * that knows only the protocol pointer, gets the provider from the record around it and passes the
 * call on. The member function logs the call, checks it and then reports the size or copies the
 * bytes.
 */
#include "tests/firmware/load_file2.h"

#include <cstring>

#include "tests/firmware/device_paths.h"
#include "tests/firmware/protocols.h"
#include "tests/firmware/test_firmware.h"

namespace test_firmware {

namespace {

using efi::Status;

efi::Status load_file(efi::LoadFile2Protocol *self, efi::DevicePathProtocol *file_path, efi::Boolean boot_policy,
                      efi::Uintn *buffer_size, void *buffer);

}  // namespace

std::array<uint8_t, 24> vendor_media_path(const efi::Guid &guid) {
  std::array<uint8_t, 24> path{};
  path[0] = efi::MEDIA_DEVICE_PATH;
  path[1] = efi::MEDIA_VENDOR_DP;
  // Node length, low byte first: a 4-byte header and the 16-byte GUID make 20. The end node below
  // is a bare header, hence its 4.
  path[2] = 20;
  path[3] = 0;
  // The GUID's first three fields little-endian, then its eight bytes.
  for (int i = 0; i < 4; ++i) path[4 + i] = static_cast<uint8_t>(guid.data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) path[8 + i] = static_cast<uint8_t>(guid.data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) path[10 + i] = static_cast<uint8_t>(guid.data3 >> (8 * i));
  for (int i = 0; i < 8; ++i) path[12 + i] = guid.data4[i];
  path[20] = efi::END_DEVICE_PATH_TYPE;
  path[21] = efi::END_ENTIRE_DEVICE_PATH_SUBTYPE;
  path[22] = 4;
  path[23] = 0;
  return path;
}

InitrdProvider::InitrdProvider(Protocols &protocols, std::vector<uint8_t> contents, bool with_path,
                               bool with_load_file)
    : contents_(std::move(contents)), path_(vendor_media_path(TOVIX_EFI_INITRD_MEDIA_GUID)) {
  record_.protocol.load_file = test_firmware::load_file;
  record_.provider = this;
  handle_ = protocols.add_handle();
  // Both interfaces are addresses inside this object, so it must outlive every use of them.
  if (with_path) protocols.install(handle_, EFI_DEVICE_PATH_PROTOCOL_GUID, path_.data());
  if (with_load_file) protocols.install(handle_, EFI_LOAD_FILE2_PROTOCOL_GUID, &record_.protocol);
}

Status InitrdProvider::load_file(efi::DevicePathProtocol *file_path, efi::Boolean boot_policy,
                                 efi::Uintn *buffer_size, void *buffer) {
  // Logged before the checks, so refused calls show up too; a call answered by an injected status
  // does not get here.
  calls_.push_back({file_path != nullptr ? device_path_bytes(file_path) : std::vector<uint8_t>{}, boot_policy,
                    buffer_size != nullptr ? *buffer_size : 0, buffer != nullptr});
  // Load File 2 never loads boot options.
  if (boot_policy != efi::FALSE) return Status::UNSUPPORTED;
  if (file_path == nullptr || buffer_size == nullptr) return Status::INVALID_PARAMETER;
  // The handle's own path names the file: what remains must be its end.
  if (file_path->type != efi::END_DEVICE_PATH_TYPE || file_path->sub_type != efi::END_ENTIRE_DEVICE_PATH_SUBTYPE)
    return Status::NOT_FOUND;
  // A null buffer gets this answer whatever size is claimed. With 100 bytes of contents, a 64-byte
  // buffer stays unwritten and the size becomes 100.
  if (buffer == nullptr || *buffer_size < contents_.size()) {
    *buffer_size = contents_.size();
    return Status::BUFFER_TOO_SMALL;
  }
  // An empty vector may give a null data(), which memcpy does not accept even for zero bytes.
  if (!contents_.empty()) std::memcpy(buffer, contents_.data(), contents_.size());
  *buffer_size = contents_.size();
  return Status::SUCCESS;
}

namespace {

efi::Status load_file(efi::LoadFile2Protocol *self, efi::DevicePathProtocol *file_path, efi::Boolean boot_policy,
                      efi::Uintn *buffer_size, void *buffer) {
  if (auto injected = TestFirmware::current().calls().enter(Service::LOAD_FILE2_LOAD_FILE)) return *injected;
  if (self == nullptr) return Status::INVALID_PARAMETER;
  return reinterpret_cast<InitrdProvider::Record *>(self)->provider->load_file(file_path, boot_policy, buffer_size, buffer);
}

}  // namespace

}  // namespace test_firmware
