// The processor registers as host tests set them.
#pragma once

#include <stdint.h>

namespace stub_test {

struct fake_cpu {
  uint32_t cpsr = 0x600001d3;  // SVC mode, IRQ and FIQ masked
  uint32_t sctlr = 0x00c5187d; // MMU, caches on, as the firmware leaves them
  uint32_t hsctlr = 0x30c51878;
  uint32_t id_mmfr0 = 0x10201105;  // a Cortex-A15: long descriptors
};

extern fake_cpu cpu_registers;

}  // namespace stub_test
