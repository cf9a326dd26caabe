// The secure-boot state from the firmware's variables.
#include "stub/secure_boot.h"

#include "stub/console.h"
#include "stub/efi.h"
#include "stub/globals.h"

namespace stub {
namespace {

using efi::Status;

// One byte of a variable; attributes may be null when they are not wanted.
Status read_byte_variable(const char16_t *name, const efi::Guid &vendor, uint32_t *attributes, uint8_t *value) {
  efi::Uintn size = 1;
  return system_table->runtime_services->get_variable(name, &vendor, attributes, &size, value);
}

}  // namespace

secure_boot_mode get_secure_boot_mode() {
  uint8_t secure_boot = 0;
  const Status status = read_byte_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
  if (status == Status::NOT_FOUND) return SECURE_BOOT_DISABLED;
  if (status != Status::SUCCESS) {
    log_message("\x01" "3ERROR: Could not determine UEFI Secure Boot status.\n");
    return SECURE_BOOT_UNDETERMINED;
  }

  // A failed read leaves the byte at 0: user mode.
  uint8_t setup_mode = 0;
  read_byte_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, nullptr, &setup_mode);
  if (secure_boot == 0 || setup_mode == 1) return SECURE_BOOT_DISABLED;

  // The first-stage loader's switch counts only while it lives in volatile
  // storage, where nothing from an earlier boot can have left it.
  uint8_t mok_state = 0;
  uint32_t attributes = 0;
  if (read_byte_variable(u"MokSBStateRT", MOK_STATE_VARIABLE_GUID, &attributes, &mok_state) == Status::SUCCESS &&
      (attributes & efi::VARIABLE_NON_VOLATILE) == 0 && mok_state == 1)
    return SECURE_BOOT_DISABLED;

  log_message("\x01" "6UEFI Secure Boot is enabled.\n");
  return SECURE_BOOT_ENABLED;
}

}  // namespace stub
