// The processor check at the start of the firmware path and the
// processor-state record it publishes for the kernel.
#pragma once

#include <stdint.h>

#include "stub/efi_types.h"

#pragma GCC visibility push(hidden)

// Installed as a configuration table under TOVIX_EFI_CPU_STATE_GUID.
struct cpu_state_record {
  uint32_t entry_cpsr;     // when the check began
  uint32_t entry_control;  // HSCTLR in HYP mode, else SCTLR, at the same moment
  uint32_t exit_cpsr;      // after the exit from boot services
  uint32_t exit_control;
};
static_assert(sizeof(cpu_state_record) == 16);

namespace stub {

// Reports the mode and MMU state, publishes the record and refuses a
// processor without long-descriptor translation (EFI_UNSUPPORTED).
efi::Status verify_cpu_and_save_state();

// Completes the record once boot services are gone; makes no firmware call.
void save_exit_cpu_state();

}  // namespace stub

#pragma GCC visibility pop
