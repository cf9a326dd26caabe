// The kernel region: where the 32 MiB reservation lands for blocks on, just
// above and well above a 2 MiB boundary, what is given back, and that a
// failure leaves nothing allocated.
#include <cstdio>
#include <string>
#include <vector>

#include "stub/globals.h"
#include "stub/kernel_region.h"
#include "tests/host/stub/memory_test_support.h"

namespace {

using efi::MemoryType;
using efi::Status;
using stub_test::MemoryTest;
using test_firmware::Injection;
using test_firmware::MemoryMap;
using test_firmware::Region;
using test_firmware::Service;

constexpr uint32_t UNTOUCHED = 0xdeadbeef;
constexpr uint32_t MIB = 0x100000;

class KernelRegion : public MemoryTest {
 protected:
  struct Outputs {
    uint32_t kernel_address = UNTOUCHED, image_size = UNTOUCHED, reserve_addr = UNTOUCHED,
             reserve_size = UNTOUCHED;
  };
  // A kernel that fits the 32 MiB minimum, unless a test gives its size.
  Status reserve(Outputs &o, uint32_t kernel_size = 8 * MIB) {
    return stub::reserve_kernel_region(kernel_size, &o.kernel_address, &o.image_size, &o.reserve_addr,
                                       &o.reserve_size);
  }
};

TEST_F(KernelRegion, PlacesTheReservationAtA2MibBoundaryAndGivesBackTheRest) {
  struct Case {
    const char *name;
    uint32_t start;        // of the free block
    uint32_t kernel_base;
    uint32_t head_pages;   // given back before reserve_addr
    uint32_t tail_pages;   // given back after the reservation
    bool moved;            // the "Free memory starts at" message
  };
  const Case cases[] = {
      {"on a boundary", 0x40200000, 0x40200000, 3, (2 * MIB - 0x3000) / 0x1000, false},
      {"one page above", 0x40201000, 0x40200000, 2, (2 * MIB - 0x2000) / 0x1000, false},
      {"0x3000 above", 0x40203000, 0x40200000, 0, 2 * MIB / 0x1000, false},
      {"0x4000 above", 0x40204000, 0x40400000, 511, 1, true},
      {"well above", 0x40280000, 0x40400000, (0x40403000 - 0x40280000) / 0x1000,
       (0x40280000 + 34 * MIB - 0x40403000 - 32 * MIB) / 0x1000, true},
      {"last page before the next boundary", 0x403ff000, 0x40400000, 4, (2 * MIB - 0x4000) / 0x1000, true},
  };
  for (const Case &c : cases) {
    seed({{MemoryType::BOOT_SERVICES_DATA, 0x40000000, (c.start - 0x40000000) / 0x1000},
          {MemoryType::CONVENTIONAL, c.start, 64 * MIB / 0x1000}});
    firmware.con_out().clear();
    const uint32_t frees_before = calls(Service::FREE_PAGES);

    Outputs o;
    ASSERT_EQ(reserve(o), Status::SUCCESS) << c.name;
    const uint32_t reserve_addr = c.kernel_base + 0x3000;
    EXPECT_EQ(o.kernel_address, c.kernel_base + 0x8000) << c.name;
    EXPECT_EQ(o.image_size, 0u) << c.name;
    EXPECT_EQ(o.reserve_addr, reserve_addr) << c.name;
    EXPECT_EQ(o.reserve_size, 32 * MIB) << c.name;
    EXPECT_GE(o.reserve_addr, c.start) << c.name;

    // Only the reservation stays allocated; the head and the tail are free
    // again and merged back into the free range around them.
    EXPECT_EQ(map->allocations(), (std::vector<MemoryMap::Allocation>{{reserve_addr, reserve_addr + 32ull * MIB}}))
        << c.name;
    EXPECT_EQ(calls(Service::FREE_PAGES) - frees_before, c.head_pages != 0 ? 2u : 1u) << c.name;
    EXPECT_EQ(map->type_at(reserve_addr), MemoryType::LOADER_DATA) << c.name;
    EXPECT_EQ(map->type_at(reserve_addr - 1), c.head_pages != 0 ? MemoryType::CONVENTIONAL
                                                                : MemoryType::BOOT_SERVICES_DATA)
        << c.name;
    const uint32_t tail = reserve_addr + 32 * MIB;
    EXPECT_EQ(map->type_at(tail), MemoryType::CONVENTIONAL) << c.name;
    EXPECT_EQ((c.start + 34 * MIB - tail) / 0x1000, c.tail_pages) << c.name;
    EXPECT_EQ(reserve_addr - c.start, c.head_pages * 0x1000) << c.name;
    EXPECT_EQ(map->pages_of(MemoryType::CONVENTIONAL), 32 * MIB / 0x1000) << c.name;

    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "EFI stub: Free memory starts at 0x%x, setting kernel_base to 0x%x\r\n", c.start, c.kernel_base);
    EXPECT_EQ(console(), c.moved ? std::string(expected) : std::string()) << c.name;
  }
}

TEST_F(KernelRegion, ReservationCoversTheWholeKernelAndNeverLessThan32Mib) {
  struct Case {
    uint32_t kernel_size;
    uint32_t reserve_size;
  };
  const Case cases[] = {
      {0, 32 * MIB},
      {32 * MIB - 0x5000, 32 * MIB},              // ends exactly at the region's end
      {32 * MIB - 0x5000 + 1, 32 * MIB + 0x1000}, // one byte more takes a page more
      {36 * MIB, 36 * MIB + 0x5000},
      {36 * MIB + 1, 36 * MIB + 0x6000},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(stub::kernel_reserve_size(c.kernel_size), c.reserve_size) << c.kernel_size;
    seed(test_firmware::aavmf_virt_map());
    Outputs o;
    ASSERT_EQ(reserve(o, c.kernel_size), Status::SUCCESS) << c.kernel_size;
    EXPECT_EQ(o.reserve_size, c.reserve_size) << c.kernel_size;
    EXPECT_EQ(map->allocations(),
              (std::vector<MemoryMap::Allocation>{{o.reserve_addr, uint64_t{o.reserve_addr} + c.reserve_size}}))
        << c.kernel_size;
    // The kernel's last byte lies inside the reservation.
    EXPECT_LE(uint64_t{o.kernel_address} + c.kernel_size, uint64_t{o.reserve_addr} + o.reserve_size);
    EXPECT_EQ(map->type_at(uint64_t{o.kernel_address} + c.kernel_size - (c.kernel_size != 0)),
              MemoryType::LOADER_DATA);
  }
}

TEST_F(KernelRegion, ALargeKernelKeepsTheBaseRuleAndTheHeadAndTailFrees) {
  // 36 MiB from one page above a boundary: the base stays at that boundary.
  seed({{MemoryType::BOOT_SERVICES_DATA, 0x40000000, 0x201},
        {MemoryType::CONVENTIONAL, 0x40201000, 64 * MIB / 0x1000}});
  Outputs o;
  ASSERT_EQ(reserve(o, 36 * MIB), Status::SUCCESS);
  EXPECT_EQ(o.kernel_address, 0x40208000u);
  EXPECT_EQ(o.reserve_addr, 0x40203000u);
  EXPECT_EQ(map->allocations(), (std::vector<MemoryMap::Allocation>{{0x40203000, 0x40203000 + 36ull * MIB + 0x5000}}));
  EXPECT_EQ(map->type_at(0x40202000), MemoryType::CONVENTIONAL);
}

TEST_F(KernelRegion, AKernelTooLargeForTheMemoryIsRefused) {
  struct Case {
    const char *name;
    uint32_t kernel_size;
    Status expected;
  };
  const Case cases[] = {
      // The AAVMF map's largest free range is about 840 MiB.
      {"larger than any free range", 900 * MIB, Status::NOT_FOUND},
      {"beyond 32-bit memory", 0xfffff000u, Status::OUT_OF_RESOURCES},
      // From 0x5000 below the kernel to its end the reservation fits 32
      // bits, but not the block 2 MiB larger that it is cut from.
      {"its block beyond 32-bit memory", 0xffe00000u - 0x5000 + 1, Status::OUT_OF_RESOURCES},
  };
  for (const Case &c : cases) {
    seed(test_firmware::aavmf_virt_map());
    firmware.con_out().clear();
    Outputs o;
    EXPECT_EQ(reserve(o, c.kernel_size), c.expected) << c.name;
    EXPECT_EQ(o.reserve_addr, UNTOUCHED) << c.name;
    EXPECT_EQ(map->allocated_pages(), 0u) << c.name;
    EXPECT_EQ(console(), "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n") << c.name;
  }
  EXPECT_EQ(stub::kernel_reserve_size(0xfffff000u), 0u);
  // The largest kernel whose block still fits.
  EXPECT_EQ(stub::kernel_reserve_size(0xffe00000u - 0x6000), 0xffdff000u);
  EXPECT_EQ(stub::kernel_reserve_size(0xffe00000u - 0x6000 + 1), 0u);
}

TEST_F(KernelRegion, AavmfMapGivesTheStartOfRam) {
  Outputs o;
  ASSERT_EQ(reserve(o), Status::SUCCESS);
  EXPECT_EQ(o.kernel_address, 0x40008000u);
  EXPECT_EQ(o.reserve_addr, 0x40003000u);
  EXPECT_EQ(map->allocated_pages(), 32 * MIB / 0x1000);
}

TEST_F(KernelRegion, DebugMessageOnlyWithDebugThreshold) {
  Outputs o;
  ASSERT_EQ(reserve(o), Status::SUCCESS);
  EXPECT_EQ(console(), "");

  seed(test_firmware::aavmf_virt_map());
  log_threshold = 10;
  ASSERT_EQ(reserve(o), Status::SUCCESS);
  EXPECT_EQ(console(), "EFI stub: DEBUG: image addr == 0x40008000, reserve_addr == 0x40003000\r\n");
}

TEST_F(KernelRegion, FailureWritesNothingAndKeepsNothing) {
  struct Case {
    const char *name;
    std::vector<Region> map;
    std::vector<Injection> injections;
    Status expected;
  };
  const Case cases[] = {
      {"no range holds 34 MiB",
       {{MemoryType::CONVENTIONAL, 0x40000000, 34 * MIB / 0x1000 - 1},
        {MemoryType::BOOT_SERVICES_DATA, 0x42200000 - 0x1000, 1},
        {MemoryType::CONVENTIONAL, 0x42200000, 16 * MIB / 0x1000}},
       {},
       Status::NOT_FOUND},
      {"the firmware refuses every range", test_firmware::aavmf_virt_map(),
       {{Service::ALLOCATE_PAGES, Status::OUT_OF_RESOURCES, 1, 0}}, Status::NOT_FOUND},
      {"no map", test_firmware::aavmf_virt_map(), {{Service::GET_MEMORY_MAP, Status::DEVICE_ERROR}},
       Status::DEVICE_ERROR},
      {"no pool for the map", test_firmware::aavmf_virt_map(), {{Service::ALLOCATE_POOL, Status::OUT_OF_RESOURCES}},
       Status::OUT_OF_RESOURCES},
  };
  for (const Case &c : cases) {
    seed(c.map);
    for (const Injection &injection : c.injections) firmware.inject(injection);
    firmware.con_out().clear();
    Outputs o;
    EXPECT_EQ(reserve(o), c.expected) << c.name;
    EXPECT_EQ(o.kernel_address, UNTOUCHED) << c.name;
    EXPECT_EQ(o.image_size, UNTOUCHED) << c.name;
    EXPECT_EQ(o.reserve_addr, UNTOUCHED) << c.name;
    EXPECT_EQ(o.reserve_size, UNTOUCHED) << c.name;
    EXPECT_EQ(map->allocated_pages(), 0u) << c.name;
    EXPECT_EQ(firmware.pool().live_blocks(), 0u) << c.name;
    EXPECT_EQ(console(), "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n") << c.name;
  }
}

TEST_F(KernelRegion, FailedFreesLeaveTheReservationIntact) {
  firmware.inject({Service::FREE_PAGES, Status::DEVICE_ERROR, 1, 0});
  Outputs o;
  ASSERT_EQ(reserve(o), Status::SUCCESS);
  EXPECT_EQ(o.reserve_addr, 0x40003000u);
  EXPECT_EQ(map->allocations(), (std::vector<MemoryMap::Allocation>{{0x40000000, 0x40000000 + 34ull * MIB}}));
}

}  // namespace
