// The zero-divisor hook of the ARM run-time division routines (libgcc's
// __aeabi_uidiv, __aeabi_idiv, their remainder forms and 64-bit variants).
#include "boot/fatal.h"

extern "C" {
int __aeabi_idiv0(int) { report_division_by_zero(); }
long long __aeabi_ldiv0(long long) { report_division_by_zero(); }
}
