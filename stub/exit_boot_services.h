// Leaving the firmware's boot services: the final memory map fetch, a
// callback that records it while nothing may allocate, and ExitBootServices
// with one retry on a stale map key.
#pragma once

#include <stdint.h>

#include "stub/efi_types.h"
#include "stub/memory_services.h"

#pragma GCC visibility push(hidden)

namespace stub {

// Runs between the final map fetch and ExitBootServices; must neither
// allocate nor free firmware memory. EFI_SUCCESS lets the exit go on.
using exit_boot_callback_fn = efi::Status (*)(const memory_map_request &request, void *context);

// What exit_boot_callback works on, owned by finalize_device_tree_and_exit.
struct exit_boot_context {
  efi::MemoryDescriptor *virtual_map;  // receives the runtime descriptors
  uint32_t *count;                     // how many it holds
  void *tree;                          // the new device tree with its placeholders
  uint32_t virtual_map_capacity;       // bytes of room at virtual_map
};

// With disable_pci_dma set, stops PCI bus masters first. Then fetches the
// memory map into a new buffer (request: all six references present, and
// *request.map receives the buffer), runs the callback and calls
// ExitBootServices with the map key. A stale key (EFI_INVALID_PARAMETER) is
// retried once: the map is read again into the same buffer, the callback runs
// again and ExitBootServices gets the new key; a map read again with
// descriptors smaller than the record (0 included) gives EFI_UNSUPPORTED, as
// the first fetch does. Returns the status of the step that failed, else
// that of ExitBootServices; on a failure the buffer has been freed.
//
// *exit_called tells whether ExitBootServices was called. The firmware may
// shut its boot services down partly during a failed call, so from then on
// the caller may use only the memory allocation services (AllocatePages,
// FreePages, GetMemoryMap, AllocatePool, FreePool): no console, no tables.
efi::Status leave_boot_services(efi::Handle image_handle, const memory_map_request &request, void *context,
                                exit_boot_callback_fn callback, bool *exit_called);

// The "/chosen" properties that describe the final memory map: written as
// placeholders with the final tree, overwritten in place by the callback.
constexpr char MMAP_START_PROPERTY[] = "tovix,uefi-mmap-start";
constexpr char MMAP_SIZE_PROPERTY[] = "tovix,uefi-mmap-size";
constexpr char MMAP_DESC_SIZE_PROPERTY[] = "tovix,uefi-mmap-desc-size";
constexpr char MMAP_DESC_VER_PROPERTY[] = "tovix,uefi-mmap-desc-ver";

// The callback for an exit_boot_context: rebuilds the virtual map from the
// final map (build_virtual_map) and overwrites the four memory-map
// placeholders of the tree's "/chosen" in place. EFI_LOAD_ERROR when
// "/chosen" is missing or a placeholder cannot be overwritten in place;
// EFI_BUFFER_TOO_SMALL, before anything is written, when the final map holds
// more runtime descriptors than the virtual map has room for.
efi::Status exit_boot_callback(const memory_map_request &request, void *context);

}  // namespace stub

#pragma GCC visibility pop
