// The test firmware's physical memory: host memory mapped at the very
// addresses the memory map describes, so that an address the firmware hands
// out is a valid host pointer and the stub can write to what it allocated.
#pragma once

#include <cstdint>
#include <vector>

namespace test_firmware {

class PhysicalMemory {
 public:
  struct Span {
    uint64_t start;  // page aligned
    uint64_t end;    // exclusive, page aligned
  };

  // Maps every span at its own address, lazily backed and zero-filled. Ends
  // the test run with a message when a span's addresses are taken in this
  // process.
  explicit PhysicalMemory(const std::vector<Span> &spans);
  ~PhysicalMemory();
  PhysicalMemory(const PhysicalMemory &) = delete;
  PhysicalMemory &operator=(const PhysicalMemory &) = delete;

  bool backs(uint64_t start, uint64_t end) const;

 private:
  std::vector<Span> mapped_;
};

}  // namespace test_firmware
