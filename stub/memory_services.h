// The stub's layer over the firmware's memory services and its configuration
// tables: memory-map fetches with room to spare, page allocations below a
// limit or at the lowest fitting free range, and table lookups by GUID.
//
// The stub keeps physical addresses in 32 bits. They are widened with a high
// word of 0 for the firmware, and only the low word of an address the
// firmware returns is kept; every allocation made here lies below 4 GiB.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "stub/efi_types.h"

#pragma GCC visibility push(hidden)

namespace stub {

// Whole pages for a size in bytes, rounded up without overflowing.
constexpr uint32_t pages_for(uint32_t size) {
  return (size >> efi::PAGE_SHIFT) + ((size & (efi::PAGE_SIZE - 1)) != 0 ? 1 : 0);
}

// An address the stub keeps, as a pointer: memory is mapped one to one while
// boot services run.
inline void *pointer_to(uint32_t address) { return reinterpret_cast<void *>(static_cast<uintptr_t>(address)); }

// Up to a multiple of step (a power of two); a value on such a boundary stays.
constexpr uint64_t align_up(uint64_t value, uint64_t step) { return ((value - 1) | (step - 1)) + 1; }

constexpr efi::PhysicalAddress widen(uint32_t address) { return efi::physical_address(address); }
constexpr uint32_t low_word(efi::PhysicalAddress address) {
  return static_cast<uint32_t>(efi::address_value(address));
}

// The six variables a memory-map fetch fills, owned by the caller.
// descriptor_version and map_key may be null; the others may not.
struct memory_map_request {
  efi::MemoryDescriptor **map;  // receives the pool buffer (EfiLoaderData)
  uint32_t *map_size;           // bytes of map in the buffer
  uint32_t *descriptor_size;    // distance from one descriptor to the next
  uint32_t *descriptor_version;
  uint32_t *map_key;
  uint32_t *buffer_size;        // bytes allocated for the buffer
};

// Descriptor number index of a map whose descriptors lie descriptor_size
// bytes apart, which may be more than the descriptor record's own size.
inline efi::MemoryDescriptor *descriptor_at(efi::MemoryDescriptor *map, uint32_t index, uint32_t descriptor_size) {
  return reinterpret_cast<efi::MemoryDescriptor *>(reinterpret_cast<uint8_t *>(map) +
                                                   static_cast<size_t>(index) * descriptor_size);
}

// Fetches the memory map into a new pool buffer that holds at least 8 more
// descriptors than the map, so that a map grown by a few entries can be read
// again into the same buffer. On success the buffer belongs to the caller
// (FreePool). On failure nothing stays allocated and map_key,
// descriptor_version and map are not written. A map whose descriptors are
// smaller than the descriptor record cannot be walked: it is refused with
// UNSUPPORTED. The map is read at most five times: when the last read, or a
// read whose buffer could not grow within 32 bits, failed, its status is
// returned, and when it succeeded without the room to spare,
// BUFFER_TOO_SMALL.
efi::Status get_memory_map_with_slack(const memory_map_request &request);

// Allocates whole EfiLoaderData pages that end at or below the last whole
// page at or below highest (inclusive). The address is written only on
// success; NOT_FOUND when not one whole page lies at or below highest.
efi::Status allocate_pages_below(uint32_t size, uint32_t *address, uint32_t highest);

// Gives back the pages of size bytes at address; a size of 0 gives back
// nothing. The firmware's status is not reported.
void free_pages_sized(uint32_t size, uint32_t address);

// Allocates whole EfiLoaderData pages at the start, rounded up to alignment
// (at least a page, a power of two) and not below lowest, of the first free
// range in memory-map order that holds them below 4 GiB. The address is
// written only on success; NOT_FOUND when no range yields an allocation, or
// the status of a failed map fetch.
efi::Status allocate_lowest_fit(uint32_t size, uint32_t alignment, uint32_t *address, uint32_t lowest);

// Copies image_size bytes of the image at *image_address to a new allocation
// of allocation_size bytes: at preferred when the firmware grants it there,
// else as allocate_lowest_fit places it. The old image stays allocated.
efi::Status move_image(uint32_t *image_address, uint32_t image_size, uint32_t allocation_size,
                       uint32_t preferred, uint32_t alignment, uint32_t lowest);

// The table of the first configuration-table entry with this GUID, or null.
void *find_config_table(efi::Guid guid);

}  // namespace stub

#pragma GCC visibility pop
