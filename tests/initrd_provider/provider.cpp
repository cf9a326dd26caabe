// An initrd provider for the emulator tests: a boot-service driver that the
// firmware's shell loads before it starts the image. It reads "initrd.img"
// from its own volume and offers it through Load File 2 on a handle whose
// device path is the vendor media node that the stub looks for, as a boot
// stage before the stub would. It stays resident, so the stub can call it.
#include <stddef.h>
#include <stdint.h>

#include "stub/efi.h"

extern "C" {
// The compiler may turn copies and fills into these calls.
void *memcpy(void *destination, const void *source, size_t n) {
  auto *d = static_cast<uint8_t *>(destination);
  const auto *s = static_cast<const uint8_t *>(source);
  while (n-- != 0) *d++ = *s++;
  return destination;
}
void *memset(void *destination, int value, size_t n) {
  auto *d = static_cast<uint8_t *>(destination);
  while (n-- != 0) *d++ = static_cast<uint8_t>(value);
  return destination;
}
}

namespace {

using efi::Status;

struct initrd_path {
  efi::VendorDevicePath vendor;
  efi::DevicePathProtocol end;
};

// Filled at the entry: the code holds no absolute addresses.
initrd_path path;
efi::LoadFile2Protocol load_file2;
const uint8_t *initrd = nullptr;
efi::Uintn initrd_size = 0;
efi::SystemTable *system_table = nullptr;

void say(const char16_t *text) { system_table->con_out->output_string(system_table->con_out, text); }

// Load File 2 for one file: its size when the buffer is missing or too
// small, else its bytes.
Status load_file(efi::LoadFile2Protocol *self, efi::DevicePathProtocol *file_path, efi::Boolean boot_policy,
                 efi::Uintn *buffer_size, void *buffer) {
  if (self == nullptr || file_path == nullptr || buffer_size == nullptr) return Status::INVALID_PARAMETER;
  if (boot_policy != efi::FALSE) return Status::UNSUPPORTED;
  if (buffer == nullptr || *buffer_size < initrd_size) {
    *buffer_size = initrd_size;
    return Status::BUFFER_TOO_SMALL;
  }
  memcpy(buffer, initrd, initrd_size);
  *buffer_size = initrd_size;
  return Status::SUCCESS;
}

Status read_initrd(efi::Handle image_handle) {
  efi::BootServices &bs = *system_table->boot_services;
  void *interface = nullptr;
  Status status = bs.handle_protocol(image_handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &interface);
  if (status != Status::SUCCESS) return status;
  const efi::Handle device = static_cast<efi::LoadedImageProtocol *>(interface)->device_handle;
  status = bs.handle_protocol(device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &interface);
  if (status != Status::SUCCESS) return status;
  auto *volume = static_cast<efi::SimpleFileSystemProtocol *>(interface);
  efi::FileProtocol *root = nullptr, *file = nullptr;
  status = volume->open_volume(volume, &root);
  if (status != Status::SUCCESS) return status;
  status = root->open(root, &file, u"initrd.img", efi::FILE_MODE_READ, 0);
  if (status != Status::SUCCESS) return status;

  alignas(8) uint8_t info_bytes[sizeof(efi::FileInfo) + 64];
  efi::Uintn info_size = sizeof info_bytes;
  status = file->get_info(file, &EFI_FILE_INFO_ID, &info_size, info_bytes);
  if (status != Status::SUCCESS) return status;
  const uint64_t size = reinterpret_cast<const efi::FileInfo *>(info_bytes)->file_size;
  if (size == 0 || size > 0x10000000) return Status::BAD_BUFFER_SIZE;

  void *buffer = nullptr;
  status = bs.allocate_pool(efi::MemoryType::BOOT_SERVICES_DATA, static_cast<efi::Uintn>(size), &buffer);
  if (status != Status::SUCCESS) return status;
  efi::Uintn done = 0;
  while (done < size) {
    efi::Uintn chunk = static_cast<efi::Uintn>(size) - done;
    status = file->read(file, &chunk, static_cast<uint8_t *>(buffer) + done);
    if (status != Status::SUCCESS || chunk == 0) return status != Status::SUCCESS ? status : Status::END_OF_FILE;
    done += chunk;
  }
  file->close(file);
  root->close(root);
  initrd = static_cast<const uint8_t *>(buffer);
  initrd_size = done;
  return Status::SUCCESS;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) Status provider_entry(efi::Handle image_handle,
                                                                       efi::SystemTable *table) {
  system_table = table;
  Status status = read_initrd(image_handle);
  if (status != Status::SUCCESS) {
    say(u"initrd provider: no initrd.img\r\n");
    return status;
  }
  path.vendor.header = {efi::MEDIA_DEVICE_PATH, efi::MEDIA_VENDOR_DP, {sizeof(efi::VendorDevicePath), 0}};
  path.vendor.vendor_guid = TOVIX_EFI_INITRD_MEDIA_GUID;
  path.end = {efi::END_DEVICE_PATH_TYPE, efi::END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(efi::DevicePathProtocol), 0}};
  load_file2.load_file = load_file;

  efi::BootServices &bs = *table->boot_services;
  efi::Handle handle = nullptr;
  status = bs.install_protocol_interface(&handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, efi::InterfaceType::NATIVE, &path);
  if (status == Status::SUCCESS)
    status = bs.install_protocol_interface(&handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, efi::InterfaceType::NATIVE,
                                           &load_file2);
  say(status == Status::SUCCESS ? u"initrd provider: offering initrd.img\r\n"
                                : u"initrd provider: could not install Load File 2\r\n");
  return status;
}
