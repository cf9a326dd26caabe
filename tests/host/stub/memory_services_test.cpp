// The stub's memory services against the test firmware's memory map.
#include <cstring>
#include <string>
#include <vector>

#include "stub/efi_guids.h"
#include "stub/memory_services.h"
#include "tests/host/stub/memory_test_support.h"

namespace {

using efi::MemoryType;
using efi::Status;
using stub_test::alternating_map;
using stub_test::MemoryTest;
using test_firmware::Injection;
using test_firmware::MemoryMap;
using test_firmware::Region;
using test_firmware::Service;

constexpr uint32_t UNTOUCHED = 0xdeadbeef;

// ---- get_memory_map_with_slack ----------------------------------------------------------

class MemoryMapFetch : public MemoryTest {
 protected:
  struct Result {
    Status status;
    efi::MemoryDescriptor *map = reinterpret_cast<efi::MemoryDescriptor *>(uintptr_t{UNTOUCHED});
    uint32_t map_size = UNTOUCHED, descriptor_size = UNTOUCHED, version = UNTOUCHED, key = UNTOUCHED,
             buffer_size = UNTOUCHED;
  };

  Result fetch() {
    Result r;
    r.status = stub::get_memory_map_with_slack(
        {&r.map, &r.map_size, &r.descriptor_size, &r.version, &r.key, &r.buffer_size});
    return r;
  }

  bool untouched(const Result &r) {
    return r.map == reinterpret_cast<efi::MemoryDescriptor *>(uintptr_t{UNTOUCHED}) && r.key == UNTOUCHED &&
           r.version == UNTOUCHED;
  }
};

TEST_F(MemoryMapFetch, AavmfMapGrowsOnceAndReadsBackInStepsOfTheDescriptorSize) {
  // 27 descriptors of 48 bytes do not fit the first 1280 bytes.
  const Result r = fetch();
  ASSERT_EQ(r.status, Status::SUCCESS);
  EXPECT_EQ(r.descriptor_size, 48u);
  EXPECT_EQ(r.map_size, 27u * 48);
  EXPECT_EQ(r.buffer_size, 27u * 48 + 8 * 48);
  EXPECT_EQ(r.version, efi::MEMORY_DESCRIPTOR_VERSION);
  EXPECT_EQ(r.key, map->map_key());
  EXPECT_EQ(calls(Service::ALLOCATE_POOL), 2u);
  EXPECT_EQ(calls(Service::GET_MEMORY_MAP), 2u);
  EXPECT_EQ(calls(Service::FREE_POOL), 1u);

  ASSERT_EQ(firmware.pool().live_blocks(), 1u);
  const auto block = firmware.pool().block(r.map);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->type, MemoryType::LOADER_DATA);
  EXPECT_EQ(block->size, r.buffer_size);

  const std::vector<Region> expected = test_firmware::aavmf_virt_map();
  for (uint32_t i = 0; i < r.map_size / r.descriptor_size; ++i) {
    const efi::MemoryDescriptor *d = stub::descriptor_at(r.map, i, r.descriptor_size);
    EXPECT_EQ(d->type, expected[i].type) << i;
    EXPECT_EQ(efi::address_value(d->physical_start), expected[i].start) << i;
    EXPECT_EQ(d->number_of_pages, expected[i].pages) << i;
  }
  firmware.system_table()->boot_services->free_pool(r.map);
}

TEST_F(MemoryMapFetch, KeepsAtLeastEightSpareDescriptors) {
  struct Case {
    uint32_t descriptors;
    uint32_t descriptor_size;
    uint32_t pool_allocations;
    uint32_t buffer_size;
  };
  const Case cases[] = {
      {24, 40, 1, 1280},              // 8 spare in the first buffer
      {25, 40, 2, 25 * 40 + 8 * 40},  // 7 spare: fetched again
      {32, 40, 2, 32 * 40 + 8 * 40},  // fits exactly, none spare
      {33, 40, 2, 33 * 40 + 8 * 40},  // too small
      {26, 48, 2, 26 * 48 + 8 * 48},  // fits, no whole descriptor spare
      {10, 64, 1, 1280},
      {14, 64, 2, 14 * 64 + 8 * 64},  // 6 spare
  };
  for (const Case &c : cases) {
    seed(alternating_map(c.descriptors), c.descriptor_size);
    const uint32_t before = calls(Service::ALLOCATE_POOL);
    const Result r = fetch();
    ASSERT_EQ(r.status, Status::SUCCESS) << c.descriptors << " x " << c.descriptor_size;
    EXPECT_EQ(calls(Service::ALLOCATE_POOL) - before, c.pool_allocations) << c.descriptors << " x " << c.descriptor_size;
    EXPECT_EQ(r.buffer_size, c.buffer_size) << c.descriptors << " x " << c.descriptor_size;
    EXPECT_EQ(r.map_size, c.descriptors * c.descriptor_size);
    EXPECT_EQ(firmware.pool().live_blocks(), 1u);
    firmware.system_table()->boot_services->free_pool(r.map);
  }
}

TEST_F(MemoryMapFetch, FailuresLeaveNothingAllocatedAndNoMapBehind) {
  struct Case {
    const char *name;
    Injection injection;
    Status expected;
  };
  const Case cases[] = {
      {"first pool allocation", {Service::ALLOCATE_POOL, Status::OUT_OF_RESOURCES}, Status::OUT_OF_RESOURCES},
      {"pool allocation after growing", {Service::ALLOCATE_POOL, Status::OUT_OF_RESOURCES, 2},
       Status::OUT_OF_RESOURCES},
      // An injected failure reports no descriptor size: the fetch gives up.
      {"first GetMemoryMap", {Service::GET_MEMORY_MAP, Status::DEVICE_ERROR}, Status::DEVICE_ERROR},
      {"second GetMemoryMap", {Service::GET_MEMORY_MAP, Status::DEVICE_ERROR, 2}, Status::DEVICE_ERROR},
  };
  for (const Case &c : cases) {
    seed(test_firmware::aavmf_virt_map());
    firmware.inject(c.injection);
    const Result r = fetch();
    EXPECT_EQ(r.status, c.expected) << c.name;
    EXPECT_TRUE(untouched(r)) << c.name;
    EXPECT_EQ(firmware.pool().live_blocks(), 0u) << c.name;
  }
}

// A firmware whose GetMemoryMap answers its first failures calls with the
// answer given while reporting a descriptor size: for BUFFER_TOO_SMALL a map
// one descriptor larger than the buffer offered, for SUCCESS a map that
// fills the buffer to its end. Then it answers as the test firmware's map
// does.
struct FailingMap {
  static inline Status answer;
  static inline uint32_t failures;
  static inline uint32_t calls;
  static Status get_memory_map(efi::Uintn *size, efi::MemoryDescriptor *map, efi::Uintn *key,
                               efi::Uintn *descriptor_size, uint32_t *version) {
    if (calls++ >= failures)
      return test_firmware::MemoryMap::current().get_memory_map(size, map, key, descriptor_size, version);
    *descriptor_size = 48;
    if (answer == Status::BUFFER_TOO_SMALL) *size += 48;
    return answer;
  }
};

TEST_F(MemoryMapFetch, AFirmwareThatKeepsFailingEndsTheFetchWithItsStatus) {
  struct Case {
    const char *name;
    Status answer;
    uint32_t failures;
    Status expected;
    uint32_t reads;
  };
  const Case cases[] = {
      {"always too small", Status::BUFFER_TOO_SMALL, 10000, Status::BUFFER_TOO_SMALL, 5},
      {"always an invalid parameter", Status::INVALID_PARAMETER, 10000, Status::INVALID_PARAMETER, 5},
      {"four times too small, then the map", Status::BUFFER_TOO_SMALL, 4, Status::SUCCESS, 5},
      {"five times too small", Status::BUFFER_TOO_SMALL, 5, Status::BUFFER_TOO_SMALL, 5},
      // Successful reads count as well: the map never leaves room to spare.
      {"always a map without room to spare", Status::SUCCESS, 10000, Status::BUFFER_TOO_SMALL, 5},
      {"four maps without room, then one with it", Status::SUCCESS, 4, Status::SUCCESS, 5},
  };
  for (const Case &c : cases) {
    seed(test_firmware::aavmf_virt_map());
    FailingMap::answer = c.answer;
    FailingMap::failures = c.failures;
    FailingMap::calls = 0;
    firmware.boot_services()->get_memory_map = FailingMap::get_memory_map;
    firmware.reseal();
    const uint32_t allocations_before = calls(Service::ALLOCATE_POOL);
    const Result r = fetch();
    EXPECT_EQ(r.status, c.expected) << c.name;
    EXPECT_EQ(FailingMap::calls, c.reads) << c.name;
    EXPECT_EQ(calls(Service::ALLOCATE_POOL) - allocations_before, c.reads) << c.name;
    if (c.expected == Status::SUCCESS) {
      EXPECT_EQ(firmware.pool().live_blocks(), 1u) << c.name;
      firmware.system_table()->boot_services->free_pool(r.map);
    } else {
      EXPECT_TRUE(untouched(r)) << c.name;
      EXPECT_EQ(firmware.pool().live_blocks(), 0u) << c.name;
    }
  }
}

TEST_F(MemoryMapFetch, ADescriptorSizeWhoseSpareRoomOverflows32BitsEndsTheFetch) {
  // Eight descriptors of 0x20000000 bytes or more are 4 GiB or more: no
  // buffer can hold such a map with the room to spare. An empty map answers
  // the first read with success, a map of one descriptor with too small.
  for (const uint32_t size : {0x20000000u, 0x40000000u}) {
    for (const bool empty : {true, false}) {
      std::vector<Region> regions;
      if (!empty) regions.push_back({MemoryType::CONVENTIONAL, 0x40000000, 0x100});
      seed(regions, size);
      const uint32_t reads_before = calls(Service::GET_MEMORY_MAP);
      const Result r = fetch();
      const std::string name = std::to_string(size) + (empty ? ", empty map" : ", one descriptor");
      EXPECT_EQ(r.status, Status::BUFFER_TOO_SMALL) << name;
      EXPECT_TRUE(untouched(r)) << name;
      EXPECT_EQ(calls(Service::GET_MEMORY_MAP) - reads_before, 1u) << name;
      EXPECT_EQ(firmware.pool().live_blocks(), 0u) << name;
    }
  }
}

TEST_F(MemoryMapFetch, RefusesAMapOfZeroSizedDescriptors) {
  map->set_descriptor_size(0);
  const Result r = fetch();
  EXPECT_EQ(r.status, Status::UNSUPPORTED);
  EXPECT_TRUE(untouched(r));
  EXPECT_EQ(calls(Service::GET_MEMORY_MAP), 1u);
  EXPECT_EQ(firmware.pool().live_blocks(), 0u);
}

TEST_F(MemoryMapFetch, VersionAndKeyMayBeLeftOut) {
  efi::MemoryDescriptor *buffer = nullptr;
  uint32_t map_size, descriptor_size, buffer_size;
  ASSERT_EQ(stub::get_memory_map_with_slack({&buffer, &map_size, &descriptor_size, nullptr, nullptr, &buffer_size}),
            Status::SUCCESS);
  EXPECT_NE(buffer, nullptr);
  firmware.system_table()->boot_services->free_pool(buffer);
}

// ---- allocate_pages_below and free_pages_sized ----------------------------------------------

class PagesBelow : public MemoryTest {
 protected:
  // Free memory from 0x40000000 to 0x48000000; the firmware allocates from
  // the top down, so a block ends at the limit it was given.
  PagesBelow() { seed({{MemoryType::CONVENTIONAL, 0x40000000, 0x8000}}); }
};

TEST_F(PagesBelow, EndsAtTheLastWholePageAtOrBelowTheHighestAddress) {
  struct Case {
    uint32_t size;
    uint32_t highest;
    uint32_t expected;
  };
  const Case cases[] = {
      {0x1000, 0x43ffffff, 0x43fff000},   // one below a page boundary: the limit itself
      {0x1000, 0x44000000, 0x43fff000},   // on a boundary: the page below
      {0x1000, 0x44000ffe, 0x43fff000},   // inside a page: that page is not whole
      {0x1000, 0x44000fff, 0x44000000},
      {0x1001, 0x43ffffff, 0x43ffe000},   // rounded up to two pages
      {1, 0x43ffffff, 0x43fff000},
      {0x2000, 0xffffffff, 0x47ffe000},   // no limit: the top of memory
  };
  for (const Case &c : cases) {
    seed({{MemoryType::CONVENTIONAL, 0x40000000, 0x8000}});
    uint32_t address = UNTOUCHED;
    ASSERT_EQ(stub::allocate_pages_below(c.size, &address, c.highest), Status::SUCCESS) << std::hex << c.highest;
    EXPECT_EQ(address, c.expected) << std::hex << c.highest;
    EXPECT_EQ(map->allocated_pages(), stub::pages_for(c.size));
    EXPECT_EQ(map->type_at(address), MemoryType::LOADER_DATA);
  }
}

TEST_F(PagesBelow, NoWholePageBelowTheHighestAddressFindsNothing) {
  for (uint32_t highest : {0u, 0x800u, 0xffeu}) {
    uint32_t address = UNTOUCHED;
    EXPECT_EQ(stub::allocate_pages_below(0x1000, &address, highest), Status::NOT_FOUND) << highest;
    EXPECT_EQ(address, UNTOUCHED);
  }
  EXPECT_EQ(calls(Service::ALLOCATE_PAGES), 0u);
}

TEST_F(PagesBelow, FailureWritesNoAddress) {
  uint32_t address = UNTOUCHED;
  // Below all of memory the firmware runs out of resources, as AAVMF and
  // U-Boot answer.
  EXPECT_EQ(stub::allocate_pages_below(0x1000, &address, 0x3fffffff), Status::OUT_OF_RESOURCES);
  firmware.inject({Service::ALLOCATE_PAGES, Status::OUT_OF_RESOURCES});
  EXPECT_EQ(stub::allocate_pages_below(0x1000, &address, 0xffffffff), Status::OUT_OF_RESOURCES);
  EXPECT_EQ(address, UNTOUCHED);
  EXPECT_EQ(map->allocated_pages(), 0u);
}

TEST_F(PagesBelow, FreeGivesBackWholePagesAndNothingForSizeZero) {
  uint32_t address;
  ASSERT_EQ(stub::allocate_pages_below(0x2800, &address, 0xffffffff), Status::SUCCESS);
  EXPECT_EQ(map->allocated_pages(), 3u);

  stub::free_pages_sized(0, address);
  EXPECT_EQ(calls(Service::FREE_PAGES), 0u);
  EXPECT_EQ(map->allocated_pages(), 3u);

  stub::free_pages_sized(0x2800, address);
  EXPECT_EQ(calls(Service::FREE_PAGES), 1u);
  EXPECT_EQ(map->allocated_pages(), 0u);
  EXPECT_EQ(map->regions(), (std::vector<Region>{{MemoryType::CONVENTIONAL, 0x40000000, 0x8000}}));
}

// ---- allocate_lowest_fit -------------------------------------------------------------------

class LowestFit : public MemoryTest {
 protected:
  LowestFit() {
    seed({
        {MemoryType::BOOT_SERVICES_DATA, 0x40000000, 0x10},
        {MemoryType::CONVENTIONAL, 0x40010000, 0x8},   // 32 KiB, 64 KiB aligned
        {MemoryType::LOADER_CODE, 0x40018000, 0x9},
        {MemoryType::CONVENTIONAL, 0x40021000, 0x3f},  // to 0x40060000
        {MemoryType::RUNTIME_SERVICES_DATA, 0x40060000, 0xa0, efi::MEMORY_RUNTIME | efi::MEMORY_WB},
        {MemoryType::CONVENTIONAL, 0x40100000, 0x100},  // 1 MiB
        {MemoryType::CONVENTIONAL, 0x48000000, 0x8000},
    });
  }
};

TEST_F(LowestFit, TakesTheFirstRangeThatHoldsTheAlignedBlock) {
  struct Case {
    const char *name;
    uint32_t size;
    uint32_t alignment;
    uint32_t lowest;
    uint32_t expected;
  };
  const Case cases[] = {
      {"fills a range exactly", 0x8000, 0x1000, 0, 0x40010000},
      {"alignment 0 is a page", 0x8000, 0, 0, 0x40010000},
      {"alignment 1 is a page", 0x8000, 1, 0, 0x40010000},
      {"one page too many for the first", 0x8001, 0x1000, 0, 0x40021000},
      {"start already aligned", 0x8000, 0x10000, 0, 0x40010000},
      {"aligned past the first range", 0x8000, 0x20000, 0, 0x40040000},
      {"fits only before aligning", 0x3f000, 0x10000, 0, 0x40100000},
      {"lowest inside a range", 0x1000, 0x1000, 0x40012345, 0x40013000},
      {"lowest then aligned", 0x1000, 0x10000, 0x40012345, 0x40030000},
      {"lowest leaves too little", 0x100000, 0x1000, 0x40150000, 0x48000000},
      {"lowest between ranges", 0x1000, 0x1000, 0x40090000, 0x40100000},
  };
  for (const Case &c : cases) {
    uint32_t address = UNTOUCHED;
    ASSERT_EQ(stub::allocate_lowest_fit(c.size, c.alignment, &address, c.lowest), Status::SUCCESS) << c.name;
    EXPECT_EQ(address, c.expected) << c.name;
    EXPECT_EQ(map->allocations(),
              (std::vector<MemoryMap::Allocation>{{c.expected, c.expected + stub::pages_for(c.size) * 0x1000ull}}))
        << c.name;
    EXPECT_EQ(map->type_at(address), MemoryType::LOADER_DATA) << c.name;
    EXPECT_EQ(firmware.pool().live_blocks(), 0u) << c.name;
    stub::free_pages_sized(c.size, address);
  }
}

TEST_F(LowestFit, PassesOverARangeWhereTheFirmwareRefuses) {
  firmware.inject({Service::ALLOCATE_PAGES, Status::OUT_OF_RESOURCES});
  uint32_t address = UNTOUCHED;
  ASSERT_EQ(stub::allocate_lowest_fit(0x8000, 0x1000, &address, 0), Status::SUCCESS);
  EXPECT_EQ(address, 0x40021000u);
  EXPECT_EQ(calls(Service::ALLOCATE_PAGES), 2u);
  EXPECT_EQ(map->allocated_pages(), 8u);
}

TEST_F(LowestFit, NothingFitsIsNotFoundWithNothingAllocated) {
  uint32_t address = UNTOUCHED;
  EXPECT_EQ(stub::allocate_lowest_fit(0x10000000, 0x1000, &address, 0), Status::NOT_FOUND);
  // Every range refused by the firmware is as good as none.
  firmware.inject({Service::ALLOCATE_PAGES, Status::OUT_OF_RESOURCES, 1, 0});
  EXPECT_EQ(stub::allocate_lowest_fit(0x1000, 0x1000, &address, 0), Status::NOT_FOUND);
  EXPECT_EQ(calls(Service::ALLOCATE_PAGES), 4u);  // the four free ranges
  EXPECT_EQ(address, UNTOUCHED);
  EXPECT_EQ(map->allocated_pages(), 0u);
  EXPECT_EQ(firmware.pool().live_blocks(), 0u);
}

TEST_F(LowestFit, MapFetchFailureIsReturned) {
  firmware.inject({Service::ALLOCATE_POOL, Status::OUT_OF_RESOURCES});
  uint32_t address = UNTOUCHED;
  EXPECT_EQ(stub::allocate_lowest_fit(0x1000, 0x1000, &address, 0), Status::OUT_OF_RESOURCES);
  map->set_descriptor_size(0);
  EXPECT_EQ(stub::allocate_lowest_fit(0x1000, 0x1000, &address, 0), Status::UNSUPPORTED);
  EXPECT_EQ(address, UNTOUCHED);
  EXPECT_EQ(calls(Service::ALLOCATE_PAGES), 0u);
  EXPECT_EQ(firmware.pool().live_blocks(), 0u);
}

TEST_F(LowestFit, FollowsMapOrderNotAddressOrder) {
  seed({{MemoryType::CONVENTIONAL, 0x50000000, 0x100}, {MemoryType::CONVENTIONAL, 0x40000000, 0x100}});
  uint32_t address = UNTOUCHED;
  ASSERT_EQ(stub::allocate_lowest_fit(0x1000, 0x1000, &address, 0), Status::SUCCESS);
  EXPECT_EQ(address, 0x50000000u);
}

TEST_F(LowestFit, StaysBelowFourGib) {
  struct Case {
    const char *name;
    uint32_t size;
    Status status;
    uint32_t expected;
  };
  const Case cases[] = {
      {"the part below 4 GiB holds it", 0x10000, Status::SUCCESS, 0xfffe0000},
      {"only the part above 4 GiB would", 0x21000, Status::NOT_FOUND, UNTOUCHED},
  };
  for (const Case &c : cases) {
    // Free memory above 4 GiB comes first in the map; a range that straddles
    // 4 GiB follows.
    seed({{MemoryType::CONVENTIONAL, 0x100100000, 0x100}, {MemoryType::CONVENTIONAL, 0xfffe0000, 0x40}});
    uint32_t address = UNTOUCHED;
    EXPECT_EQ(stub::allocate_lowest_fit(c.size, 0x1000, &address, 0), c.status) << c.name;
    EXPECT_EQ(address, c.expected) << c.name;
    for (const auto &allocation : map->allocations()) EXPECT_LE(allocation.end, 0x100000000ull) << c.name;
  }
}

// ---- move_image --------------------------------------------------------------------------------

class MoveImage : public MemoryTest {
 protected:
  // An image of 0x1800 bytes in two allocated pages at 0x40000000.
  MoveImage() {
    seed({{MemoryType::CONVENTIONAL, 0x40000000, 0x1000}});
    efi::PhysicalAddress memory = efi::physical_address(0x40000000);
    EXPECT_EQ(map->allocate_pages(efi::AllocateType::ADDRESS, MemoryType::LOADER_CODE, 2, &memory), Status::SUCCESS);
    for (uint32_t i = 0; i < IMAGE_SIZE; ++i) at(0x40000000)[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  static constexpr uint32_t IMAGE_SIZE = 0x1800;

  bool copied_to(uint32_t address) { return std::memcmp(at(address), at(0x40000000), IMAGE_SIZE) == 0; }
};

TEST_F(MoveImage, BadArgumentsAllocateNothing) {
  uint32_t address = 0x40000000;
  struct Case {
    uint32_t *image;
    uint32_t image_size;
    uint32_t allocation_size;
  };
  const Case cases[] = {{nullptr, 0x1000, 0x1000}, {&address, 0, 0x1000}, {&address, 0x1000, 0}, {&address, 0x1001, 0x1000}};
  for (const Case &c : cases)
    EXPECT_EQ(stub::move_image(c.image, c.image_size, c.allocation_size, 0x40100000, 0x1000, 0),
              Status::INVALID_PARAMETER);
  EXPECT_EQ(calls(Service::ALLOCATE_PAGES), 0u);
  EXPECT_EQ(address, 0x40000000u);
}

TEST_F(MoveImage, ToThePreferredAddress) {
  uint32_t address = 0x40000000;
  ASSERT_EQ(stub::move_image(&address, IMAGE_SIZE, 0x3000, 0x40100000, 0x200000, 0), Status::SUCCESS);
  EXPECT_EQ(address, 0x40100000u);
  EXPECT_TRUE(copied_to(address));
  // The old image stays allocated.
  EXPECT_EQ(map->allocations(),
            (std::vector<MemoryMap::Allocation>{{0x40000000, 0x40002000}, {0x40100000, 0x40103000}}));
}

TEST_F(MoveImage, ToTheLowestFitWhenThePreferredAddressIsTaken) {
  uint32_t address = 0x40000000;
  ASSERT_EQ(stub::move_image(&address, IMAGE_SIZE, 0x3000, 0x40001000, 0x10000, 0x40004000), Status::SUCCESS);
  EXPECT_EQ(address, 0x40010000u);
  EXPECT_TRUE(copied_to(address));
}

TEST_F(MoveImage, NeverAtAPreferredAddressWhoseBlockPassesFourGib) {
  uint32_t address = 0x40000000;
  ASSERT_EQ(stub::move_image(&address, IMAGE_SIZE, 0x3000, 0xffffe000, 0x1000, 0), Status::SUCCESS);
  EXPECT_EQ(address, 0x40002000u);
  EXPECT_EQ(calls(Service::ALLOCATE_PAGES), 1u);
}

TEST_F(MoveImage, NowhereToGoIsReported) {
  uint32_t address = 0x40000000;
  EXPECT_EQ(stub::move_image(&address, IMAGE_SIZE, 0x10000000, 0x40100000, 0x1000, 0), Status::NOT_FOUND);
  EXPECT_EQ(address, 0x40000000u);
  EXPECT_EQ(map->allocated_pages(), 2u);
  EXPECT_EQ(firmware.pool().live_blocks(), 0u);
  EXPECT_EQ(console(), "EFI stub: ERROR: Failed to allocate usable memory for kernel.\r\n");
}

// ---- find_config_table -------------------------------------------------------------------------

class ConfigTables : public stub_test::StubTest {
 protected:
  void install(std::vector<efi::ConfigurationTable> tables) {
    tables_ = std::move(tables);
    firmware.system_table()->number_of_table_entries = tables_.size();
    firmware.system_table()->configuration_table = tables_.empty() ? nullptr : tables_.data();
  }
  std::vector<efi::ConfigurationTable> tables_;
  int first = 1, second = 2, third = 3;
};

TEST_F(ConfigTables, NoTablesGiveNull) {
  install({});
  EXPECT_EQ(stub::find_config_table(EFI_DTB_TABLE_GUID), nullptr);
}

TEST_F(ConfigTables, FirstEntryWithTheWholeGuidWins) {
  efi::Guid near_miss = EFI_DTB_TABLE_GUID;
  near_miss.data4[7] ^= 1;
  install({{near_miss, &first}, {EFI_PROPERTIES_TABLE_GUID, &second}, {EFI_DTB_TABLE_GUID, &second},
           {EFI_DTB_TABLE_GUID, &third}});
  EXPECT_EQ(stub::find_config_table(EFI_DTB_TABLE_GUID), &second);
  EXPECT_EQ(stub::find_config_table(near_miss), &first);
  EXPECT_EQ(stub::find_config_table(EFI_RT_PROPERTIES_TABLE_GUID), nullptr);
}

}  // namespace
