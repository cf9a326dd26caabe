#include "stub/cpu_state.h"

#include "stub/console.h"
#include "stub/cpu_registers.h"
#include "stub/efi_services.h"
#include "stub/globals.h"

namespace stub {
namespace {

// The VMSA field of ID_MMFR0 is a signed 4-bit number; long descriptors
// (the Large Physical Address Extension) start at 5.
constexpr int32_t VMSA_LONG_DESCRIPTORS = 5;

constexpr int32_t vmsa_support(uint32_t id_mmfr0) {
  const int32_t field = static_cast<int32_t>(id_mmfr0 & 0xf);
  return field >= 8 ? field - 16 : field;
}

static_assert(vmsa_support(4) < VMSA_LONG_DESCRIPTORS && vmsa_support(5) >= VMSA_LONG_DESCRIPTORS);
static_assert(vmsa_support(0xf) == -1);

}  // namespace

efi::Status verify_cpu_and_save_state() {
  const uint32_t cpsr = cpu::read_cpsr();
  const uint32_t control = cpu::read_control_register(cpsr);
  log_message("\x01" "6Entering in %s mode with MMU %sabled\n", cpu::is_hyp_mode(cpsr) ? "HYP" : "SVC",
              (control & cpu::SCTLR_M) != 0 ? "en" : "dis");

  void *block = nullptr;
  efi::Status status = boot_services().allocate_pool(efi::MemoryType::LOADER_DATA, sizeof(cpu_state_record), &block);
  cpu_state = static_cast<cpu_state_record *>(block);
  if (efi::is_error(status)) {
    log_message("\x01" "3ERROR: allocate_pool() failed\n");
    return status;
  }
  // The exit words are written only once boot services are gone; until then
  // (and for good when a later step fails, with the table still installed)
  // they read as 0, not as whatever the pool held.
  *cpu_state = {cpsr, control, 0, 0};

  status = boot_services().install_configuration_table(&TOVIX_EFI_CPU_STATE_GUID, cpu_state);
  if (efi::is_error(status)) {
    log_message("\x01" "3ERROR: install_configuration_table() failed\n");
    boot_services().free_pool(cpu_state);
    return status;
  }

  if (vmsa_support(cpu::read_id_mmfr0()) < VMSA_LONG_DESCRIPTORS) {
    log_message("\x01" "3ERROR: This LPAE kernel is not supported by your CPU\n");
    boot_services().install_configuration_table(&TOVIX_EFI_CPU_STATE_GUID, nullptr);
    boot_services().free_pool(cpu_state);
    return efi::Status::UNSUPPORTED;
  }
  return efi::Status::SUCCESS;
}

void save_exit_cpu_state() {
  const uint32_t cpsr = cpu::read_cpsr();
  cpu_state->exit_cpsr = cpsr;
  cpu_state->exit_control = cpu::read_control_register(cpsr);
}

}  // namespace stub
