// Whether the firmware enforces secure boot, read from its variables. The
// answer decides one thing: only with secure boot disabled may the load
// options name device-tree files to load.
#pragma once

#include <stdint.h>

#pragma GCC visibility push(hidden)

namespace stub {

enum secure_boot_mode : uint32_t {
  SECURE_BOOT_UNDETERMINED = 1,  // "SecureBoot" could not be read, though it exists
  SECURE_BOOT_DISABLED = 2,      // off, in setup mode, or switched off by the first-stage loader
  SECURE_BOOT_ENABLED = 3,       // in force
};

// Reads "SecureBoot" and "SetupMode" (global namespace) and "MokSBStateRT"
// (the first-stage loader's namespace) through GetVariable, one byte each;
// nothing is written. Secure boot counts as disabled when "SecureBoot" is
// absent or 0, when "SetupMode" is 1, or when "MokSBStateRT" is 1 and
// volatile. Prints an error when it is undetermined and a notice when it is
// enabled; never fails as such.
secure_boot_mode get_secure_boot_mode();

}  // namespace stub

#pragma GCC visibility pop
