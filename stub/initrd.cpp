// The initial RAM disk through Load File 2.
#include "stub/initrd.h"

#include "stub/console.h"
#include "stub/efi.h"
#include "stub/globals.h"
#include "stub/memory_services.h"

namespace stub {
namespace {

using efi::Status;

// The initrd's device path: one vendor media node carrying
// TOVIX_EFI_INITRD_MEDIA_GUID, then the end of the path.
struct initrd_device_path_record {
  efi::VendorDevicePath vendor;
  efi::DevicePathProtocol end;
};
static_assert(sizeof(initrd_device_path_record) == 24);

constexpr initrd_device_path_record INITRD_DEVICE_PATH{
    {{efi::MEDIA_DEVICE_PATH, efi::MEDIA_VENDOR_DP, {sizeof(efi::VendorDevicePath), 0}},
     TOVIX_EFI_INITRD_MEDIA_GUID},
    {efi::END_DEVICE_PATH_TYPE, efi::END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(efi::DevicePathProtocol), 0}}};

// Whether a size the firmware reports fits the stub's 32-bit sizes.
constexpr bool fits_32_bits(uint64_t size) { return size <= UINT32_MAX; }

Status no_initrd(uint32_t *load_address, uint32_t *load_size) {
  *load_address = 0;
  *load_size = 0;
  return Status::SUCCESS;
}

}  // namespace

Status load_initrd_from_device_path(efi::LoadedImageProtocol *, uint32_t *load_address, uint32_t *load_size,
                                    uint32_t, uint32_t hard_limit) {
  if (load_address == nullptr || load_size == nullptr) return Status::INVALID_PARAMETER;
  efi::BootServices &bs = boot_services();

  // The firmware only reads the path; LocateDevicePath moves this pointer
  // past the part the provider's own path covers.
  auto *remaining = const_cast<efi::DevicePathProtocol *>(&INITRD_DEVICE_PATH.vendor.header);
  efi::Handle handle = nullptr;
  Status status = bs.locate_device_path(&EFI_LOAD_FILE2_PROTOCOL_GUID, &remaining, &handle);
  if (status == Status::NOT_FOUND) return no_initrd(load_address, load_size);
  if (status != Status::SUCCESS) return status;

  void *interface = nullptr;
  status = bs.handle_protocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, &interface);
  if (status == Status::NOT_FOUND) return no_initrd(load_address, load_size);
  if (status != Status::SUCCESS) return status;
  auto *load_file2 = static_cast<efi::LoadFile2Protocol *>(interface);

  efi::Uintn probed = 0;
  status = load_file2->load_file(load_file2, remaining, efi::FALSE, &probed, nullptr);
  // A provider that asks for no room, or for more than 32-bit memory holds,
  // has no initrd this stub can take.
  if (status != Status::BUFFER_TOO_SMALL || probed == 0 || !fits_32_bits(probed)) return Status::LOAD_ERROR;
  const auto size = static_cast<uint32_t>(probed);

  // An initrd that was offered but finds no room is a failure, whatever the
  // firmware's word for it.
  uint32_t address = 0;
  status = allocate_pages_below(size, &address, hard_limit);
  if (status != Status::SUCCESS) return status;

  efi::Uintn loaded = size;
  status = load_file2->load_file(load_file2, remaining, efi::FALSE, &loaded,
                                 pointer_to(address));
  // A transfer larger than the buffer would have overrun the pages.
  if (status != Status::SUCCESS || loaded > size) {
    free_pages_sized(size, address);
    return Status::LOAD_ERROR;
  }

  // A provider that delivered fewer bytes than it announced: the pages past
  // them go back now, so that the pages kept are exactly those that the
  // reported size covers and a later free of that size gives back all.
  const uint32_t kept = pages_for(static_cast<uint32_t>(loaded)) * efi::PAGE_SIZE;
  if (kept < size) free_pages_sized(size - kept, address + kept);

  *load_address = address;
  *load_size = static_cast<uint32_t>(loaded);
  log_message("\x01" "6Loaded initrd from TOVIX_EFI_INITRD_MEDIA_GUID device path\n");
  return Status::SUCCESS;
}

}  // namespace stub
