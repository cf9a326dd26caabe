// The runtime virtual map's packing rules, on maps built in the test.
#include <cstring>
#include <vector>

#include "stub/efi.h"
#include "stub/virtual_map.h"
#include "tests/host/stub/stub_test.h"

namespace {

using stub_test::StubTest;

constexpr uint32_t DESCRIPTOR_SIZE = 56;  // larger than the record, as firmware may report
// The value runtime_virtual_base has when a test does not set it, so the expected addresses count
// from here.
constexpr uint64_t B = 0x20000000;
constexpr uint64_t KIB = 1024, MIB = 1024 * KIB;

struct Region {
  uint64_t start;
  uint64_t pages;
  bool runtime;
};

// A test calls make() to lay out a map and then build() to run the packing over it. build() writes
// to both buffers, so make() must be called again wherever a test needs an unused map.
class VirtualMap : public StubTest {
 protected:
  // The regions as a map, with a marker byte past each record.
  void make(const std::vector<Region> &regions) {
    map.assign(regions.size() * DESCRIPTOR_SIZE, 0);
    for (size_t i = 0; i < regions.size(); ++i) {
      // The virtual start 0x1234 is a marker: a record that still shows it was not assigned an
      // address.
      const efi::MemoryDescriptor d{efi::MemoryType::RUNTIME_SERVICES_DATA, efi::physical_address(regions[i].start),
                                    efi::VirtualAddress{0x1234}, regions[i].pages,
                                    efi::MEMORY_WB | (regions[i].runtime ? efi::MEMORY_RUNTIME : 0)};
      std::memcpy(&map[i * DESCRIPTOR_SIZE], &d, sizeof d);
      // The last byte of the stride names the source record: record 1 carries 0xc1, so a copy can
      // be traced to its origin.
      map[i * DESCRIPTOR_SIZE + DESCRIPTOR_SIZE - 1] = static_cast<uint8_t>(0xc0 + i);
    }
    // The output has room for every region, and its filler shows which bytes were written.
    output.assign(map.size(), 0xee);
  }

  uint32_t build() {
    // A start value no test expects, so the count must be stored even when it is 0.
    uint32_t count = 0xdead;
    stub::build_virtual_map(descriptor(map, 0), static_cast<uint32_t>(map.size()), DESCRIPTOR_SIZE,
                            descriptor(output, 0), &count);
    return count;
  }

  static efi::MemoryDescriptor *descriptor(std::vector<uint8_t> &bytes, size_t index) {
    return reinterpret_cast<efi::MemoryDescriptor *>(&bytes[index * DESCRIPTOR_SIZE]);
  }
  static uint64_t virtual_of(std::vector<uint8_t> &bytes, size_t index) {
    return efi::address_value(descriptor(bytes, index)->virtual_start);
  }

  std::vector<uint8_t> map, output;
};

TEST_F(VirtualMap, RegionsArePackedIn64KiBAnd2MiBSteps) {
  struct Case {
    const char *name;
    std::vector<Region> regions;
    std::vector<uint64_t> virtual_starts;  // of the copies, in order
  };
  // In the first case 4 pages take 16 KiB at the base. The next region rounds up to 64 KiB and
  // keeps its offset of 0x1000, giving 68 KiB. The last one has 512 pages, which is 2 MiB, and
  // starts on a 2 MiB boundary, so it moves up to the next 2 MiB step.
  const Case cases[] = {
      {"a 64 KiB boundary, 4 pages; 0x1000 past one, 1 page; a 2 MiB boundary, 512 pages",
       {{0x40010000, 4, true}, {0x40000000, 16, false}, {0x40021000, 1, true}, {0x40400000, 512, true}},
       {B, B + 68 * KIB, B + 2 * MIB}},
      {"a 2 MiB boundary with 256 pages is rounded to 64 KiB only",
       {{0x40010000, 4, true}, {0x40600000, 256, true}, {0x40a00000, 1, true}},
       {B, B + 64 * KIB, B + 64 * KIB + 1 * MIB}},
      {"a large region first keeps the base that is on a boundary already",
       {{0x40200000, 1024, true}, {0x40800000, 512, true}},
       {B, B + 4 * MIB}},
      {"a region off a 2 MiB boundary is not large, whatever its size",
       {{0x40210000, 1024, true}, {0x40001000, 1, true}},
       {B, B + 4 * MIB + 0x1000}},
  };
  for (const Case &c : cases) {
    make(c.regions);
    // Asserted, because the loop below reads that many copies.
    ASSERT_EQ(build(), c.virtual_starts.size()) << c.name;
    for (size_t i = 0; i < c.virtual_starts.size(); ++i)
      EXPECT_EQ(virtual_of(output, i), c.virtual_starts[i]) << c.name << ", copy " << i;
  }
  // The base is read, never written back.
  EXPECT_EQ(runtime_virtual_base, B);
}

TEST_F(VirtualMap, CopiesWholeDescriptorsBackToBackAndRecordsIdentityInTheMap) {
  // The two runtime regions touch in physical memory: 0x7fc17000 + 0x190 pages is 0x7fda7000.
  // Their virtual addresses do not, since the second one starts at a new 64 KiB step.
  make({{0x40000000, 1, false}, {0x7fc17000, 0x190, true}, {0x40001000, 1, false}, {0x7fda7000, 0x258, true}});
  runtime_virtual_base = 0x30000000;
  ASSERT_EQ(build(), 2u);
  // Each copy carries the map's record and the bytes past it.
  EXPECT_EQ(output[DESCRIPTOR_SIZE - 1], 0xc1);
  EXPECT_EQ(output[2 * DESCRIPTOR_SIZE - 1], 0xc3);
  EXPECT_EQ(efi::address_value(descriptor(output, 0)->physical_start), 0x7fc17000u);
  EXPECT_EQ(virtual_of(output, 0), 0x30007000u);
  // 0x30000000 + 0x197000, rounded up to 64 KiB, plus 0x7000.
  EXPECT_EQ(virtual_of(output, 1), 0x301a7000u);
  EXPECT_EQ(output[2 * DESCRIPTOR_SIZE], 0xee);  // nothing past the copies
  // The map itself records the same addresses; other regions are untouched.
  EXPECT_EQ(virtual_of(map, 0), 0x1234u);
  EXPECT_EQ(virtual_of(map, 1), 0x30007000u);
  EXPECT_EQ(virtual_of(map, 2), 0x1234u);
  EXPECT_EQ(virtual_of(map, 3), 0x301a7000u);
}

TEST_F(VirtualMap, IdentityAndNoVamap) {
  const std::vector<Region> regions = {{0x40010000, 4, true}, {0x40000000, 1, false}, {0x40400000, 512, true}};

  identity_virtual_map = 1;
  make(regions);
  ASSERT_EQ(build(), 2u);
  EXPECT_EQ(virtual_of(output, 0), 0x40010000u);
  EXPECT_EQ(virtual_of(output, 1), 0x40400000u);

  // Cleared so that the second half depends on no_vamap alone.
  identity_virtual_map = 0;
  no_vamap = 1;
  // The map is rebuilt because the first run left identity addresses in it, which would satisfy
  // the checks below by themselves.
  make(regions);
  EXPECT_EQ(build(), 0u);
  EXPECT_EQ(output, std::vector<uint8_t>(map.size(), 0xee));
  // Even with no copies made, the runtime regions in the map receive their physical addresses.
  EXPECT_EQ(virtual_of(map, 0), 0x40010000u);
  EXPECT_EQ(virtual_of(map, 1), 0x1234u);
  EXPECT_EQ(virtual_of(map, 2), 0x40400000u);
}

TEST_F(VirtualMap, EachRunStartsAgainFromTheFirstSlot) {
  make({{0x40010000, 4, true}, {0x40020000, 4, true}});
  ASSERT_EQ(build(), 2u);
  output.assign(output.size(), 0xee);  // what the second run leaves is its own
  // If the position carried over from the first run, the first copy would land at B + 128 KiB, the
  // next step after 64 KiB + 16 KiB.
  ASSERT_EQ(build(), 2u);
  EXPECT_EQ(virtual_of(output, 0), B);
  EXPECT_EQ(virtual_of(output, 1), B + 64 * KIB);
}

}  // namespace
