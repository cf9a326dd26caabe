// The test firmware's memory map behaves as UEFI firmware does, so that the
// stub's tests stand on it.
#include <vector>

#include "tests/host/stub/memory_test_support.h"

namespace {

using efi::AllocateType;
using efi::MemoryType;
using efi::Status;
using stub_test::MemoryTest;
using test_firmware::MemoryMap;
using test_firmware::Region;

class FirmwareMemory : public MemoryTest {
 protected:
  // Each region is a type, a start and a number of 4 KiB pages. The 0x100 free pages end at
  // 0x40100000, exactly where the runtime data begins, so the tests can run into a used neighbour.
  FirmwareMemory() { seed({{MemoryType::CONVENTIONAL, 0x40000000, 0x100}, {MemoryType::RUNTIME_SERVICES_DATA, 0x40100000, 0x10}}); }
  // address is the wanted address for ADDRESS and the upper limit for MAX_ADDRESS; the ANY_PAGES
  // callers pass 0.
  Status allocate(AllocateType type, uint64_t address, uint64_t pages, uint64_t *result = nullptr,
                  MemoryType memory_type = MemoryType::LOADER_DATA) {
    efi::PhysicalAddress memory = efi::physical_address(address);
    const Status status = map->allocate_pages(type, memory_type, pages, &memory);
    // Written whatever the status, so a caller must check for success before using it.
    if (result != nullptr) *result = efi::address_value(memory);
    return status;
  }
};

TEST_F(FirmwareMemory, AllocationSplitsAndFreeingMergesWithANewKeyEachTime) {
  const efi::Uintn key = map->map_key();
  ASSERT_EQ(allocate(AllocateType::ADDRESS, 0x40010000, 0x10), Status::SUCCESS);
  // The block covers 0x10 pages from 0x40010000 to 0x4001ffff. That leaves 0x10 free pages below
  // it and 0x100 - 0x10 - 0x10 = 0xe0 above.
  EXPECT_EQ(map->regions(), (std::vector<Region>{{MemoryType::CONVENTIONAL, 0x40000000, 0x10},
                                                 {MemoryType::LOADER_DATA, 0x40010000, 0x10},
                                                 {MemoryType::CONVENTIONAL, 0x40020000, 0xe0},
                                                 {MemoryType::RUNTIME_SERVICES_DATA, 0x40100000, 0x10}}));
  // ExitBootServices takes the map key to prove that the caller's map is current, so every change
  // to the map has to produce a new one.
  EXPECT_NE(map->map_key(), key);

  // The head of the block goes back on its own, then the rest.
  const efi::Uintn split_key = map->map_key();
  ASSERT_EQ(map->free_pages(efi::physical_address(0x40010000), 4), Status::SUCCESS);
  EXPECT_NE(map->map_key(), split_key);
  // Four of the 0x10 pages went back, so 0xc remain, starting 4 * 0x1000 further on at 0x40014000.
  EXPECT_EQ(map->allocated_pages(), 0xcu);
  ASSERT_EQ(map->free_pages(efi::physical_address(0x40014000), 0xc), Status::SUCCESS);
  // The freed pages join the free memory on both sides into the original 0x100, but not the
  // runtime data that touches them, as its type differs.
  EXPECT_EQ(map->regions(), (std::vector<Region>{{MemoryType::CONVENTIONAL, 0x40000000, 0x100},
                                                 {MemoryType::RUNTIME_SERVICES_DATA, 0x40100000, 0x10}}));
  EXPECT_EQ(map->allocated_pages(), 0u);
}

TEST_F(FirmwareMemory, RefusesWhatTheSpecificationRefuses) {
  struct Case {
    const char *name;
    AllocateType type;
    uint64_t address;
    uint64_t pages;
    MemoryType memory_type;
    Status expected;
  };
  // The addresses sit right at the edges. 0x400ff000 is the last free page, so two pages from
  // there reach into the runtime data; 0x3fffffff is one byte below the first free address; 0x101
  // pages are one more than exist.
  const Case cases[] = {
      {"address in use", AllocateType::ADDRESS, 0x400ff000, 2, MemoryType::LOADER_DATA, Status::NOT_FOUND},
      {"address not on a page", AllocateType::ADDRESS, 0x40000800, 1, MemoryType::LOADER_DATA, Status::NOT_FOUND},
      {"limit below memory", AllocateType::MAX_ADDRESS, 0x3fffffff, 1, MemoryType::LOADER_DATA,
       Status::OUT_OF_RESOURCES},
      {"more than there is", AllocateType::ANY_PAGES, 0, 0x101, MemoryType::LOADER_DATA, Status::OUT_OF_RESOURCES},
      {"free memory as the type", AllocateType::ANY_PAGES, 0, 1, MemoryType::CONVENTIONAL, Status::INVALID_PARAMETER},
      {"type past the defined ones", AllocateType::ANY_PAGES, 0, 1, static_cast<MemoryType>(0x100),
       Status::INVALID_PARAMETER},
      {"persistent memory", AllocateType::ANY_PAGES, 0, 1, MemoryType::PERSISTENT, Status::INVALID_PARAMETER},
      {"allocation type", static_cast<AllocateType>(3), 0, 1, MemoryType::LOADER_DATA, Status::INVALID_PARAMETER},
  };
  for (const Case &c : cases) EXPECT_EQ(allocate(c.type, c.address, c.pages, nullptr, c.memory_type), c.expected) << c.name;
  // UEFI leaves types from 0x80000000 up to OS loaders, so this one is accepted where 0x100 is
  // not. The page it takes is the topmost free one, 0x400ff000, and it stays allocated for the
  // checks below.
  EXPECT_EQ(allocate(AllocateType::ANY_PAGES, 0, 1, nullptr, static_cast<MemoryType>(0x80000001)), Status::SUCCESS);

  // Only pages that AllocatePages handed out can be freed.
  EXPECT_EQ(map->free_pages(efi::physical_address(0x40000000), 1), Status::NOT_FOUND);
  // The runtime data is in use but was seeded, not allocated, and so is refused just like free
  // memory.
  EXPECT_EQ(map->free_pages(efi::physical_address(0x40100000), 1), Status::NOT_FOUND);
  // This lies in the middle of the page allocated above, so it is the misalignment that is
  // refused, with a different status.
  EXPECT_EQ(map->free_pages(efi::physical_address(0x400ff800), 1), Status::INVALID_PARAMETER);
}

TEST_F(FirmwareMemory, AllocatesFromTheTopBelowTheLimit) {
  uint64_t address;
  ASSERT_EQ(allocate(AllocateType::ANY_PAGES, 0, 2, &address), Status::SUCCESS);
  // Two pages down from the end of free memory: 0x40100000 - 0x2000.
  EXPECT_EQ(address, 0x400fe000u);
  // The limit is the last byte the block may use, so the pages end at 0x40007fff and start at
  // 0x40008000 - 0x2000 = 0x40006000.
  ASSERT_EQ(allocate(AllocateType::MAX_ADDRESS, 0x40007fff, 2, &address), Status::SUCCESS);
  EXPECT_EQ(address, 0x40006000u);
  // Memory the firmware hands out is host memory at that address.
  *at(address) = 0x5a;
  EXPECT_EQ(*at(address), 0x5a);
}

TEST_F(FirmwareMemory, ReportsDescriptorsLargerThanTheRecord) {
  efi::Uintn size = 0, key = 0, descriptor_size = 0;
  uint32_t version = 0;
  // A size of 0 with no buffer asks how much room the map needs, here one descriptor for each of
  // the two seeded regions.
  EXPECT_EQ(map->get_memory_map(&size, nullptr, &key, &descriptor_size, &version), Status::BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2u * MemoryMap::DEFAULT_DESCRIPTOR_SIZE);
  EXPECT_EQ(descriptor_size, MemoryMap::DEFAULT_DESCRIPTOR_SIZE);

  // The vector comes from the host's heap, not from this map, so getting the buffer adds no region
  // and the reported size still suffices.
  std::vector<uint8_t> buffer(size);
  ASSERT_EQ(map->get_memory_map(&size, reinterpret_cast<efi::MemoryDescriptor *>(buffer.data()), &key,
                                &descriptor_size, &version),
            Status::SUCCESS);
  EXPECT_EQ(key, map->map_key());
  EXPECT_EQ(version, 1u);
  // Entries lie descriptor_size apart, which is more than the size of the struct, so stepping a
  // MemoryDescriptor pointer by one would land inside the first entry.
  const auto *second = reinterpret_cast<const efi::MemoryDescriptor *>(buffer.data() + descriptor_size);
  EXPECT_EQ(second->type, MemoryType::RUNTIME_SERVICES_DATA);
  EXPECT_EQ(second->attribute, efi::MEMORY_WB);
}

}  // namespace
