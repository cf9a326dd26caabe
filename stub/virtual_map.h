// The runtime services' virtual map: where each runtime region of the final
// memory map lies once the kernel maps it, and the hand-over of that map to
// the firmware.
#pragma once

#include <stdint.h>

#include "stub/efi_types.h"

#pragma GCC visibility push(hidden)

namespace stub {

constexpr uint32_t VIRTUAL_MAP_SMALL_STEP = 0x10000;   // 64 KiB
constexpr uint32_t VIRTUAL_MAP_LARGE_STEP = 0x200000;  // 2 MiB

// Walks the map_size bytes of map in steps of descriptor_size. Every
// descriptor with EFI_MEMORY_RUNTIME gets VirtualStart = PhysicalStart in the
// map itself; unless no_vamap is set it is then copied, whole, to the next
// descriptor_size slot of output (from its first byte) and counted in
// *count, which starts from 0 on every call. Unless identity_virtual_map is
// set, each copy's VirtualStart is assigned from a running base that starts
// at runtime_virtual_base: the region is taken from the 64 KiB boundary at
// or below its start, and the base is rounded up to 2 MiB for a region that
// starts on a 2 MiB boundary and spans at least 2 MiB, else to 64 KiB.
// output must have room for every runtime descriptor of the map. A
// descriptor_size smaller than the descriptor record walks nothing.
void build_virtual_map(efi::MemoryDescriptor *map, uint32_t map_size, uint32_t descriptor_size,
                       efi::MemoryDescriptor *output, uint32_t *count);

// The number of descriptors of the map that carry EFI_MEMORY_RUNTIME.
uint32_t count_runtime_descriptors(const efi::MemoryDescriptor *map, uint32_t map_size, uint32_t descriptor_size);

// Hands the count descriptors of virtual_map to SetVirtualAddressMap with
// the final map's descriptor size and version. When the firmware refuses
// them, every runtime descriptor of the final map (map_size bytes at map)
// gets VirtualStart 0: the kernel then knows the runtime services have no
// virtual mapping. Calls nothing but the runtime service.
void set_virtual_address_map(efi::MemoryDescriptor *virtual_map, uint32_t count, efi::MemoryDescriptor *map,
                             uint32_t map_size, uint32_t descriptor_size, uint32_t descriptor_version);

}  // namespace stub

#pragma GCC visibility pop
