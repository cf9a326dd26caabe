// The test firmware's memory map and page allocator: AllocatePages,
// FreePages and GetMemoryMap as the UEFI specification describes them, over
// a map that splits and merges its descriptors as pages are allocated and
// freed, with a map key that changes with every change.
//
// A part of the test firmware that a test adds when it needs memory:
// constructing it puts the three services into the firmware's boot services,
// destroying it takes them out again. Every address range the map describes,
// except memory-mapped I/O, is host memory at that very address
// (PhysicalMemory). The map keeps its descriptors in map order, the order in
// which GetMemoryMap reports them, which need not be address order.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "stub/efi_types.h"
#include "tests/firmware/physical_memory.h"

namespace test_firmware {

class TestFirmware;

struct Region {
  efi::MemoryType type;
  uint64_t start;
  uint64_t pages;
  uint64_t attribute = efi::MEMORY_WB;

  uint64_t end() const { return start + pages * efi::PAGE_SIZE; }
  friend bool operator==(const Region &, const Region &) = default;
};

// The map that AAVMF (the firmware of QEMU's 32-bit virt machine) reports in
// its shell with 1 GiB of RAM at 0x40000000, as its "memmap" command lists it.
std::vector<Region> aavmf_virt_map();

class MemoryMap {
 public:
  // Larger than the descriptor record, as firmware may report: a walk in
  // steps of the record's size goes astray at once.
  static constexpr uint32_t DEFAULT_DESCRIPTOR_SIZE = 48;

  explicit MemoryMap(TestFirmware &firmware, std::vector<Region> seed = aavmf_virt_map(),
                     uint32_t descriptor_size = DEFAULT_DESCRIPTOR_SIZE);
  ~MemoryMap();
  MemoryMap(const MemoryMap &) = delete;
  MemoryMap &operator=(const MemoryMap &) = delete;

  static MemoryMap &current();

  // The descriptor size GetMemoryMap reports. Below the record's size it is
  // a broken firmware's: each descriptor holds only the record's first
  // bytes, and 0 reports an empty map of zero-sized descriptors.
  void set_descriptor_size(uint32_t size) { descriptor_size_ = size; }
  uint32_t descriptor_size() const { return descriptor_size_; }

  const std::vector<Region> &regions() const { return regions_; }
  efi::Uintn map_key() const { return map_key_; }
  uint64_t pages_of(efi::MemoryType type) const;
  // The type of the page at address, or RESERVED when the map lacks it.
  efi::MemoryType type_at(uint64_t address) const;

  // What AllocatePages handed out and FreePages has not taken back.
  uint64_t allocated_pages() const;
  // FreePages calls refused because the pages were not allocated: a caller
  // that frees twice, or frees what it never took.
  uint32_t refused_frees() const { return refused_frees_; }
  struct Allocation {
    uint64_t start;
    uint64_t end;
    friend bool operator==(const Allocation &, const Allocation &) = default;
  };
  std::vector<Allocation> allocations() const;

  // Services
  efi::Status allocate_pages(efi::AllocateType type, efi::MemoryType memory_type, efi::Uintn pages,
                             efi::PhysicalAddress *memory);
  efi::Status free_pages(efi::PhysicalAddress memory, efi::Uintn pages);
  efi::Status get_memory_map(efi::Uintn *memory_map_size, efi::MemoryDescriptor *memory_map, efi::Uintn *map_key,
                             efi::Uintn *descriptor_size, uint32_t *descriptor_version);

 private:
  bool all_of_type(uint64_t start, uint64_t end, efi::MemoryType type) const;
  bool find_top_down(uint64_t size, uint64_t end_limit, uint64_t *start) const;
  void convert(uint64_t start, uint64_t end, efi::MemoryType type);
  void merge_neighbours();

  TestFirmware &firmware_;
  std::vector<Region> regions_;
  PhysicalMemory memory_;
  uint32_t descriptor_size_;
  efi::Uintn map_key_ = 1;
  std::map<uint64_t, uint64_t> allocated_;  // start -> end, disjoint and merged

  uint32_t refused_frees_ = 0;
  static MemoryMap *current_;
};

}  // namespace test_firmware
