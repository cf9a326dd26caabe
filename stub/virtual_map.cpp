// The runtime services' virtual map.
#include "stub/virtual_map.h"

#include "lib/string.h"
#include "stub/efi.h"
#include "stub/globals.h"
#include "stub/memory_services.h"

namespace stub {
namespace {

using efi::Status;

constexpr uint64_t REGION_ALIGNMENT_MASK = VIRTUAL_MAP_SMALL_STEP - 1;
constexpr uint64_t LARGE_STEP_MASK = VIRTUAL_MAP_LARGE_STEP - 1;

bool walkable(uint32_t descriptor_size) { return descriptor_size >= sizeof(efi::MemoryDescriptor); }

bool is_runtime(const efi::MemoryDescriptor &descriptor) {
  return (descriptor.attribute & efi::MEMORY_RUNTIME) != 0;
}


}  // namespace

void build_virtual_map(efi::MemoryDescriptor *map, uint32_t map_size, uint32_t descriptor_size,
                       efi::MemoryDescriptor *output, uint32_t *count) {
  *count = 0;
  if (!walkable(descriptor_size)) return;
  uint64_t base = runtime_virtual_base;
  auto *slot = reinterpret_cast<uint8_t *>(output);

  for (uint32_t i = 0; i < map_size / descriptor_size; ++i) {
    efi::MemoryDescriptor &descriptor = *descriptor_at(map, i, descriptor_size);
    if (!is_runtime(descriptor)) continue;
    descriptor.virtual_start = efi::VirtualAddress{efi::address_value(descriptor.physical_start)};
    if (no_vamap) continue;

    if (!identity_virtual_map) {
      const uint64_t start = efi::address_value(descriptor.physical_start);
      const uint64_t offset_in_step = start & REGION_ALIGNMENT_MASK;
      const uint64_t size = descriptor.number_of_pages * efi::PAGE_SIZE + offset_in_step;
      const bool large = (start & LARGE_STEP_MASK) == 0 && size >= VIRTUAL_MAP_LARGE_STEP;
      base = align_up(base, large ? VIRTUAL_MAP_LARGE_STEP : VIRTUAL_MAP_SMALL_STEP);
      descriptor.virtual_start = efi::VirtualAddress{base + offset_in_step};
      base += size;
    }

    memcpy(slot, &descriptor, descriptor_size);
    slot += descriptor_size;
    ++*count;
  }
}

uint32_t count_runtime_descriptors(const efi::MemoryDescriptor *map, uint32_t map_size, uint32_t descriptor_size) {
  if (!walkable(descriptor_size)) return 0;
  uint32_t count = 0;
  for (uint32_t i = 0; i < map_size / descriptor_size; ++i)
    if (is_runtime(*descriptor_at(const_cast<efi::MemoryDescriptor *>(map), i, descriptor_size))) ++count;
  return count;
}

void set_virtual_address_map(efi::MemoryDescriptor *virtual_map, uint32_t count, efi::MemoryDescriptor *map,
                             uint32_t map_size, uint32_t descriptor_size, uint32_t descriptor_version) {
  const Status status = system_table->runtime_services->set_virtual_address_map(
      static_cast<efi::Uintn>(count) * descriptor_size, descriptor_size, descriptor_version, virtual_map);
  if (status == Status::SUCCESS || !walkable(descriptor_size)) return;
  for (uint32_t i = 0; i < map_size / descriptor_size; ++i) {
    efi::MemoryDescriptor &descriptor = *descriptor_at(map, i, descriptor_size);
    if (is_runtime(descriptor)) descriptor.virtual_start = efi::VirtualAddress{0};
  }
}

}  // namespace stub
