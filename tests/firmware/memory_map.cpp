#include "tests/firmware/memory_map.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/firmware/test_firmware.h"
#include "tests/firmware/unimplemented.h"

namespace test_firmware {

MemoryMap *MemoryMap::current_ = nullptr;

namespace {

using efi::MemoryType;
using efi::Status;

constexpr uint64_t PAGE = efi::PAGE_SIZE;
constexpr uint64_t RUNTIME_WB = efi::MEMORY_RUNTIME | efi::MEMORY_WB;
constexpr std::byte DESCRIPTOR_FILL{0xa5};

bool is_io(MemoryType type) {
  return type == MemoryType::MEMORY_MAPPED_IO || type == MemoryType::MEMORY_MAPPED_IO_PORT_SPACE;
}

// The RAM of the map, merged into contiguous spans for the host mapping.
std::vector<PhysicalMemory::Span> ram_spans(std::vector<Region> regions) {
  std::erase_if(regions, [](const Region &r) { return is_io(r.type) || r.pages == 0; });
  std::sort(regions.begin(), regions.end(), [](const Region &a, const Region &b) { return a.start < b.start; });
  std::vector<PhysicalMemory::Span> spans;
  for (const Region &r : regions) {
    if (!spans.empty() && spans.back().end >= r.start)
      spans.back().end = std::max(spans.back().end, r.end());
    else
      spans.push_back({r.start, r.end()});
  }
  return spans;
}

const std::vector<Region> &checked(const std::vector<Region> &regions) {
  for (const Region &r : regions) {
    if (r.start % PAGE != 0 || r.pages == 0) {
      std::fprintf(stderr, "test firmware: memory map seed 0x%llx (%llu pages) is not whole pages\n",
                   static_cast<unsigned long long>(r.start), static_cast<unsigned long long>(r.pages));
      std::abort();
    }
  }
  return regions;
}

// The memory types that a caller may allocate: the defined types up to the
// last one, less free, persistent and unaccepted memory, and the OEM and
// operating-system ranges.
bool allocatable(MemoryType type) {
  const auto value = static_cast<uint32_t>(type);
  if (type == MemoryType::CONVENTIONAL || type == MemoryType::PERSISTENT || type == MemoryType::UNACCEPTED)
    return false;
  return value < static_cast<uint32_t>(MemoryType::MAX) || value >= static_cast<uint32_t>(MemoryType::OEM_FIRST);
}

// ---- Services ---------------------------------------------------------------------

efi::Status allocate_pages(efi::AllocateType type, efi::MemoryType memory_type, efi::Uintn pages,
                           efi::PhysicalAddress *memory) {
  if (auto injected = TestFirmware::current().calls().enter(Service::ALLOCATE_PAGES)) return *injected;
  return MemoryMap::current().allocate_pages(type, memory_type, pages, memory);
}

efi::Status free_pages(efi::PhysicalAddress memory, efi::Uintn pages) {
  if (auto injected = TestFirmware::current().calls().enter(Service::FREE_PAGES)) return *injected;
  return MemoryMap::current().free_pages(memory, pages);
}

efi::Status get_memory_map(efi::Uintn *memory_map_size, efi::MemoryDescriptor *memory_map, efi::Uintn *map_key,
                           efi::Uintn *descriptor_size, uint32_t *descriptor_version) {
  if (auto injected = TestFirmware::current().calls().enter(Service::GET_MEMORY_MAP)) return *injected;
  return MemoryMap::current().get_memory_map(memory_map_size, memory_map, map_key, descriptor_size,
                                             descriptor_version);
}

}  // namespace

std::vector<Region> aavmf_virt_map() {
  using enum MemoryType;
  // Read from the UEFI shell of AAVMF32 under "qemu-system-arm -M virt
  // -cpu cortex-a15 -m 1G"; LOADER_CODE is the shell itself.
  return {
      {CONVENTIONAL, 0x40000000, 0x4000},
      {BOOT_SERVICES_DATA, 0x44000000, 0x20},
      {CONVENTIONAL, 0x44020000, 0x3968},
      {BOOT_SERVICES_DATA, 0x47988000, 0x21},
      {BOOT_SERVICES_CODE, 0x479a9000, 0x2d},
      {BOOT_SERVICES_DATA, 0x479d6000, 0x519},
      {BOOT_SERVICES_CODE, 0x47eef000, 0x4},
      {BOOT_SERVICES_DATA, 0x47ef3000, 0x101},
      {BOOT_SERVICES_CODE, 0x47ff4000, 0x3},
      {BOOT_SERVICES_DATA, 0x47ff7000, 0x5},
      {CONVENTIONAL, 0x47ffc000, 0x3468c},
      {LOADER_CODE, 0x7c688000, 0xbf},
      {CONVENTIONAL, 0x7c747000, 0x277c},
      {BOOT_SERVICES_DATA, 0x7eec3000, 0x2},
      {CONVENTIONAL, 0x7eec5000, 0x39},
      {BOOT_SERVICES_DATA, 0x7eefe000, 0x1e},
      {CONVENTIONAL, 0x7ef1c000, 0xb},
      {BOOT_SERVICES_DATA, 0x7ef27000, 0x20},
      {CONVENTIONAL, 0x7ef47000, 0x3},
      {BOOT_SERVICES_DATA, 0x7ef4a000, 0x6f1},
      {CONVENTIONAL, 0x7f63b000, 0x27d},
      {BOOT_SERVICES_CODE, 0x7f8b8000, 0x35f},
      {RUNTIME_SERVICES_CODE, 0x7fc17000, 0x190, RUNTIME_WB},
      {RUNTIME_SERVICES_DATA, 0x7fda7000, 0x258, RUNTIME_WB},
      {BOOT_SERVICES_DATA, 0x7ffff000, 0x1},
      {MEMORY_MAPPED_IO, 0x04000000, 0x4000, efi::MEMORY_RUNTIME | efi::MEMORY_WC},
      {MEMORY_MAPPED_IO, 0x09010000, 0x1, efi::MEMORY_RUNTIME | efi::MEMORY_UC},
  };
}

MemoryMap::MemoryMap(TestFirmware &firmware, std::vector<Region> seed, uint32_t descriptor_size)
    : firmware_(firmware), regions_(std::move(seed)), memory_(ram_spans(checked(regions_))) {
  if (current_ != nullptr) {
    std::fprintf(stderr, "test firmware: only one memory map may exist at a time\n");
    std::abort();
  }
  set_descriptor_size(descriptor_size);
  current_ = this;
  efi::BootServices &bs = *firmware_.boot_services();
  bs.allocate_pages = test_firmware::allocate_pages;
  bs.free_pages = test_firmware::free_pages;
  bs.get_memory_map = test_firmware::get_memory_map;
  firmware_.reseal();
}

MemoryMap::~MemoryMap() {
  efi::BootServices &bs = *firmware_.boot_services();
  leave_unimplemented<Service::ALLOCATE_PAGES>(bs.allocate_pages);
  leave_unimplemented<Service::FREE_PAGES>(bs.free_pages);
  leave_unimplemented<Service::GET_MEMORY_MAP>(bs.get_memory_map);
  firmware_.reseal();
  current_ = nullptr;
}

MemoryMap &MemoryMap::current() {
  if (current_ == nullptr) {
    std::fprintf(stderr, "test firmware: a memory service was called with no memory map in place\n");
    std::abort();
  }
  return *current_;
}

uint64_t MemoryMap::pages_of(MemoryType type) const {
  uint64_t pages = 0;
  for (const Region &r : regions_)
    if (r.type == type) pages += r.pages;
  return pages;
}

MemoryType MemoryMap::type_at(uint64_t address) const {
  for (const Region &r : regions_)
    if (address >= r.start && address < r.end()) return r.type;
  return MemoryType::RESERVED;
}

uint64_t MemoryMap::allocated_pages() const {
  uint64_t pages = 0;
  for (const auto &[start, end] : allocated_) pages += (end - start) / PAGE;
  return pages;
}

std::vector<MemoryMap::Allocation> MemoryMap::allocations() const {
  std::vector<Allocation> result;
  for (const auto &[start, end] : allocated_) result.push_back({start, end});
  return result;
}

bool MemoryMap::all_of_type(uint64_t start, uint64_t end, MemoryType type) const {
  // The regions are disjoint: the range is covered when the pieces of it
  // that lie in regions of the type add up to its length.
  uint64_t covered = 0;
  for (const Region &r : regions_)
    if (r.type == type && r.start < end && r.end() > start)
      covered += std::min(end, r.end()) - std::max(start, r.start);
  return covered == end - start;
}

// The highest free block of size bytes that ends at or below end_limit,
// as firmware allocates from the top of memory down.
bool MemoryMap::find_top_down(uint64_t size, uint64_t end_limit, uint64_t *start) const {
  bool found = false;
  for (const Region &r : regions_) {
    if (r.type != MemoryType::CONVENTIONAL) continue;
    const uint64_t end = std::min(r.end(), end_limit);
    if (end < r.start || end - r.start < size) continue;
    if (!found || end - size > *start) *start = end - size;
    found = true;
  }
  return found;
}

void MemoryMap::convert(uint64_t start, uint64_t end, MemoryType type) {
  std::vector<Region> result;
  for (const Region &r : regions_) {
    if (r.end() <= start || r.start >= end) {
      result.push_back(r);
      continue;
    }
    // Split the region into the part before, the part inside and the part
    // after the range, in place, so that map order stays.
    const uint64_t inner_start = std::max(r.start, start);
    const uint64_t inner_end = std::min(r.end(), end);
    if (r.start < inner_start) result.push_back({r.type, r.start, (inner_start - r.start) / PAGE, r.attribute});
    result.push_back({type, inner_start, (inner_end - inner_start) / PAGE, r.attribute});
    if (inner_end < r.end()) result.push_back({r.type, inner_end, (r.end() - inner_end) / PAGE, r.attribute});
  }
  regions_ = std::move(result);
  merge_neighbours();
  ++map_key_;
}

void MemoryMap::merge_neighbours() {
  std::vector<Region> result;
  for (const Region &r : regions_) {
    if (!result.empty()) {
      Region &last = result.back();
      if (last.type == r.type && last.attribute == r.attribute && last.end() == r.start) {
        last.pages += r.pages;
        continue;
      }
    }
    result.push_back(r);
  }
  regions_ = std::move(result);
}

Status MemoryMap::allocate_pages(efi::AllocateType type, MemoryType memory_type, efi::Uintn pages,
                                 efi::PhysicalAddress *memory) {
  if (memory == nullptr || !allocatable(memory_type)) return Status::INVALID_PARAMETER;
  // The specification leaves a request for no pages open; refusing it shows
  // a caller that asks for nothing.
  if (pages == 0) return Status::INVALID_PARAMETER;
  const uint64_t size = uint64_t{pages} * PAGE;

  uint64_t start;
  switch (type) {
    case efi::AllocateType::ANY_PAGES:
      // A 32-bit firmware hands out only what its callers can address.
      if (!find_top_down(size, uint64_t{1} << 32, &start)) return Status::OUT_OF_RESOURCES;
      break;
    case efi::AllocateType::MAX_ADDRESS: {
      const uint64_t limit = efi::address_value(*memory);
      // The block's last byte may be the limit itself.
      const uint64_t end_limit = limit >= UINT64_MAX - PAGE ? UINT64_MAX & ~(PAGE - 1) : (limit + 1) & ~(PAGE - 1);
      // As AAVMF and U-Boot answer when no free range below the limit holds
      // the pages.
      if (!find_top_down(size, end_limit, &start)) return Status::OUT_OF_RESOURCES;
      break;
    }
    case efi::AllocateType::ADDRESS:
      start = efi::address_value(*memory);
      if (start % PAGE != 0 || start + size < start || !all_of_type(start, start + size, MemoryType::CONVENTIONAL))
        return Status::NOT_FOUND;
      break;
    default:
      return Status::INVALID_PARAMETER;
  }

  convert(start, start + size, memory_type);
  allocated_[start] = start + size;
  // Merge with allocations that touch it, so that frees of any piece work.
  auto it = allocated_.find(start);
  if (it != allocated_.begin()) {
    auto before = std::prev(it);
    if (before->second == start) {
      before->second = it->second;
      allocated_.erase(it);
      it = before;
    }
  }
  auto after = std::next(it);
  if (after != allocated_.end() && after->first == it->second) {
    it->second = after->second;
    allocated_.erase(after);
  }
  *memory = efi::physical_address(start);
  return Status::SUCCESS;
}

Status MemoryMap::free_pages(efi::PhysicalAddress memory, efi::Uintn pages) {
  const uint64_t start = efi::address_value(memory);
  if (start % PAGE != 0 || pages == 0) return Status::INVALID_PARAMETER;
  const uint64_t end = start + uint64_t{pages} * PAGE;

  // Only pages that AllocatePages handed out can be freed, but any run of
  // them: a caller may give back the head or the tail of a block.
  auto it = allocated_.upper_bound(start);
  if (it == allocated_.begin()) {
    ++refused_frees_;
    return Status::NOT_FOUND;
  }
  --it;
  const uint64_t block_start = it->first;
  const uint64_t block_end = it->second;
  if (end > block_end || end <= start) {
    ++refused_frees_;
    return Status::NOT_FOUND;
  }

  allocated_.erase(it);
  if (block_start < start) allocated_[block_start] = start;
  if (end < block_end) allocated_[end] = block_end;
  convert(start, end, MemoryType::CONVENTIONAL);
  return Status::SUCCESS;
}

Status MemoryMap::get_memory_map(efi::Uintn *memory_map_size, efi::MemoryDescriptor *memory_map, efi::Uintn *map_key,
                                 efi::Uintn *descriptor_size, uint32_t *descriptor_version) {
  if (memory_map_size == nullptr) return Status::INVALID_PARAMETER;
  const efi::Uintn needed = regions_.size() * descriptor_size_;
  if (descriptor_size != nullptr) *descriptor_size = descriptor_size_;
  if (descriptor_version != nullptr) *descriptor_version = efi::MEMORY_DESCRIPTOR_VERSION;
  if (*memory_map_size < needed) {
    *memory_map_size = needed;
    return Status::BUFFER_TOO_SMALL;
  }
  if (memory_map == nullptr || map_key == nullptr || descriptor_size == nullptr || descriptor_version == nullptr)
    return Status::INVALID_PARAMETER;

  auto *bytes = reinterpret_cast<std::byte *>(memory_map);
  if (descriptor_size_ != 0) {
    for (size_t i = 0; i < regions_.size(); ++i) {
      std::byte *slot = bytes + i * descriptor_size_;
      // What lies past the record in a larger descriptor is not defined.
      std::fill_n(slot, descriptor_size_, DESCRIPTOR_FILL);
      const Region &r = regions_[i];
      const efi::MemoryDescriptor descriptor{r.type, efi::physical_address(r.start), efi::VirtualAddress{0}, r.pages,
                                             r.attribute};
      std::memcpy(slot, &descriptor, std::min<size_t>(sizeof descriptor, descriptor_size_));
    }
  }
  *memory_map_size = needed;
  *map_key = map_key_;
  return Status::SUCCESS;
}

}  // namespace test_firmware
