// The processor registers, read on the target.
#include "stub/cpu_registers.h"

namespace stub::cpu {

uint32_t read_cpsr() {
  uint32_t value;
  asm volatile("mrs %0, cpsr" : "=r"(value));
  return value;
}

uint32_t read_sctlr() {
  uint32_t value;
  asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(value));
  return value;
}

// Only read in HYP mode, where it exists.
uint32_t read_hsctlr() {
  uint32_t value;
  asm volatile("mrc p15, 4, %0, c1, c0, 0" : "=r"(value));
  return value;
}

uint32_t read_id_mmfr0() {
  uint32_t value;
  asm volatile("mrc p15, 0, %0, c0, c1, 4" : "=r"(value));
  return value;
}

}  // namespace stub::cpu
