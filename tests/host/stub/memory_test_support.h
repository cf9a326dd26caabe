// Helpers for the tests of the stub's memory services: a memory map of the
// test firmware in place, maps built from a few regions, and access to the
// physical memory behind an address.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/firmware/memory_map.h"
#include "tests/host/stub/stub_test.h"

namespace stub_test {

class MemoryTest : public StubTest {
 protected:
  MemoryTest() : map(std::make_unique<test_firmware::MemoryMap>(firmware)) {}

  void seed(std::vector<test_firmware::Region> regions,
            uint32_t descriptor_size = test_firmware::MemoryMap::DEFAULT_DESCRIPTOR_SIZE) {
    map.reset();
    map = std::make_unique<test_firmware::MemoryMap>(firmware, std::move(regions), descriptor_size);
  }

  uint32_t calls(test_firmware::Service service) const { return firmware.call_count(service); }

  static uint8_t *at(uint64_t address) { return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(address)); }

  std::unique_ptr<test_firmware::MemoryMap> map;
};

// n one-page regions from 0x40000000, free and firmware data in turn.
inline std::vector<test_firmware::Region> alternating_map(uint32_t n) {
  std::vector<test_firmware::Region> regions;
  for (uint32_t i = 0; i < n; ++i)
    regions.push_back({i % 2 == 0 ? efi::MemoryType::CONVENTIONAL : efi::MemoryType::BOOT_SERVICES_DATA,
                       0x40000000 + uint64_t{i} * efi::PAGE_SIZE, 1});
  return regions;
}

}  // namespace stub_test
