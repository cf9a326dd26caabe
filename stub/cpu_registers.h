// The processor registers the stub reads. On the target each is one
// instruction (stub/cpu_registers_arm.cpp); host tests link a version whose
// values they set.
#pragma once

#include <stdint.h>

#pragma GCC visibility push(hidden)

namespace stub::cpu {

constexpr uint32_t MODE_MASK = 0x1f;
constexpr uint32_t MODE_HYP = 0x1a;
constexpr uint32_t SCTLR_M = 1u << 0;  // MMU on (also in HSCTLR)

uint32_t read_cpsr();
uint32_t read_sctlr();
uint32_t read_hsctlr();
uint32_t read_id_mmfr0();

constexpr bool is_hyp_mode(uint32_t cpsr) { return (cpsr & MODE_MASK) == MODE_HYP; }

// The system control register of the mode the processor is in.
inline uint32_t read_control_register(uint32_t cpsr) {
  return is_hyp_mode(cpsr) ? read_hsctlr() : read_sctlr();
}

}  // namespace stub::cpu

#pragma GCC visibility pop
