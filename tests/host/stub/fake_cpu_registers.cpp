#include "tests/host/stub/fake_cpu_registers.h"

#include "stub/cpu_registers.h"

namespace stub_test {
fake_cpu cpu_registers;
}

namespace stub::cpu {
uint32_t read_cpsr() { return stub_test::cpu_registers.cpsr; }
uint32_t read_sctlr() { return stub_test::cpu_registers.sctlr; }
uint32_t read_hsctlr() { return stub_test::cpu_registers.hsctlr; }
uint32_t read_id_mmfr0() { return stub_test::cpu_registers.id_mmfr0; }
}  // namespace stub::cpu
