// The device tree the kernel receives on the firmware path: built from the
// chosen source in a new 2 MiB buffer, its "/chosen" node filled in, then the
// exit from boot services and the runtime virtual map. Also the firmware's
// own tree, one of the sources.
#pragma once

#include <stdint.h>

#include "stub/efi_types.h"

#pragma GCC visibility push(hidden)

namespace stub {

constexpr uint32_t NEW_DEVICE_TREE_SIZE = 0x200000;

// Builds the final tree from source_tree (a flattened tree, or null for a new
// empty one with two address and size cells at its root; source_size is the
// bytes available at it, or 0 when unknown; a source that libfdt could not
// walk without leaving it or looping is refused), drops its memory
// reservations and writes into "/chosen": "bootargs" (when command_line is
// neither null nor empty), "tovix,initrd-start" and "tovix,initrd-end" (when
// initrd_size is not 0; without an initrd a source's own are removed),
// "tovix,uefi-system-table" and placeholders for the final memory map. Then
// leaves boot services (the final map goes into the placeholders) and, unless
// no_vamap is set, hands the runtime services their virtual map.
//
// EFI_SUCCESS: boot services are gone and *new_tree holds the new tree's
// address; the tree, the final map and the virtual map stay allocated for the
// kernel. A failed first memory-map fetch returns its status; every later
// failure returns EFI_LOAD_ERROR after freeing the new tree and the virtual
// map. On failure *new_tree is not written. The source is never freed.
//
// When exit_called is given, it tells whether ExitBootServices was called.
// After a failure that came later than that call only the memory allocation
// services may be used (leave_boot_services): this prints nothing then, and
// neither may the caller.
efi::Status finalize_device_tree_and_exit(efi::Handle image_handle, uint32_t *new_tree, uint64_t initrd_address,
                                          uint64_t initrd_size, const char *command_line, const void *source_tree,
                                          uint32_t source_size, bool *exit_called = nullptr);

// The part of finalize_device_tree_and_exit before the exit: builds the final
// tree in the NEW_DEVICE_TREE_SIZE bytes at tree, from the source, with its
// memory reservations dropped, "/chosen" filled in and the tree packed.
// False, after the source's own message if it was refused, when the tree
// could not be built.
bool build_final_tree(void *tree, const void *source_tree, uint32_t source_size, uint64_t initrd_address,
                      uint64_t initrd_size, const char *command_line);

// The firmware's device-tree configuration table when its header is valid,
// with its total size written to *size; else null with *size untouched (and
// an error message when the table exists but its header is refused).
void *get_firmware_device_tree(uint32_t *size);

}  // namespace stub

#pragma GCC visibility pop
