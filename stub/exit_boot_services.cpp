// Leaving the firmware's boot services.
#include "stub/exit_boot_services.h"

#include <libfdt.h>

#include "stub/efi.h"
#include "stub/globals.h"
#include "stub/pci.h"
#include "stub/virtual_map.h"

namespace stub {
namespace {

using efi::Status;

// GetMemoryMap into the buffer the request already holds, as large as its
// buffer_size; the request's sizes, key and version then describe the map.
Status read_map_again(const memory_map_request &request) {
  efi::BootServices &bs = boot_services();
  efi::Uintn map_size = *request.buffer_size;
  efi::Uintn key = 0;
  efi::Uintn descriptor_size = 0;
  uint32_t version = 0;
  const Status status = bs.get_memory_map(&map_size, *request.map, &key, &descriptor_size, &version);
  if (status != Status::SUCCESS) return status;
  // As the first fetch: descriptors smaller than the record (0 included)
  // cannot be walked, and would hand the kernel an empty map.
  if (descriptor_size < sizeof(efi::MemoryDescriptor)) return Status::UNSUPPORTED;
  *request.map_size = static_cast<uint32_t>(map_size);
  *request.descriptor_size = static_cast<uint32_t>(descriptor_size);
  *request.descriptor_version = version;
  *request.map_key = static_cast<uint32_t>(key);
  return Status::SUCCESS;
}

// ExitBootServices with the map's key. A stale key is retried once: the map
// is read again into the same buffer, the callback records it again and the
// exit gets the new key. From the first call on only the memory services
// may be used.
Status exit_with_one_retry(efi::Handle image_handle, const memory_map_request &request, void *context,
                           exit_boot_callback_fn callback, bool *exit_called) {
  efi::BootServices &bs = boot_services();
  *exit_called = true;
  Status status = bs.exit_boot_services(image_handle, *request.map_key);
  if (status != Status::INVALID_PARAMETER) return status;

  *request.map_size = *request.buffer_size;
  status = read_map_again(request);
  if (status != Status::SUCCESS) return status;
  status = callback(request, context);
  if (status != Status::SUCCESS) return status;
  return bs.exit_boot_services(image_handle, *request.map_key);
}

}  // namespace

Status leave_boot_services(efi::Handle image_handle, const memory_map_request &request, void *context,
                           exit_boot_callback_fn callback, bool *exit_called) {
  *exit_called = false;
  if (disable_pci_dma) disable_bridge_bus_masters();

  Status status = get_memory_map_with_slack(request);
  if (status != Status::SUCCESS) return status;
  status = callback(request, context);
  if (status == Status::SUCCESS) status = exit_with_one_retry(image_handle, request, context, callback, exit_called);
  // FreePool is one of the services that a failed exit leaves.
  if (status != Status::SUCCESS) boot_services().free_pool(*request.map);
  return status;
}

Status exit_boot_callback(const memory_map_request &request, void *context) {
  const auto &exit = *static_cast<const exit_boot_context *>(context);
  efi::MemoryDescriptor *map = *request.map;
  const uint32_t map_size = *request.map_size;
  const uint32_t descriptor_size = *request.descriptor_size;

  // The virtual map's buffer was sized for the first map; a final map that
  // has grown past it must not overrun it.
  if (!no_vamap && uint64_t{count_runtime_descriptors(map, map_size, descriptor_size)} * descriptor_size >
                       exit.virtual_map_capacity)
    return Status::BUFFER_TOO_SMALL;
  build_virtual_map(map, map_size, descriptor_size, exit.virtual_map, exit.count);

  const int chosen = fdt_path_offset(exit.tree, "/chosen");
  if (chosen < 0) return Status::LOAD_ERROR;
  const fdt64_t start = cpu_to_fdt64(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(map)));
  const fdt32_t size = cpu_to_fdt32(map_size);
  const fdt32_t desc_size = cpu_to_fdt32(descriptor_size);
  const fdt32_t desc_ver = cpu_to_fdt32(*request.descriptor_version);
  if (fdt_setprop_inplace(exit.tree, chosen, MMAP_START_PROPERTY, &start, sizeof start) != 0 ||
      fdt_setprop_inplace(exit.tree, chosen, MMAP_SIZE_PROPERTY, &size, sizeof size) != 0 ||
      fdt_setprop_inplace(exit.tree, chosen, MMAP_DESC_SIZE_PROPERTY, &desc_size, sizeof desc_size) != 0 ||
      fdt_setprop_inplace(exit.tree, chosen, MMAP_DESC_VER_PROPERTY, &desc_ver, sizeof desc_ver) != 0)
    return Status::LOAD_ERROR;
  return Status::SUCCESS;
}

}  // namespace stub
