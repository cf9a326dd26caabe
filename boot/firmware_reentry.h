// The start-up road's entry for the firmware stub (boot/startup.S): the
// stub's one call into the start-up code.
#pragma once

#include <stdint.h>

// r0 = kernel_address, r1 = the final device tree, r2 = its total size.
// Neither returns nor keeps the caller's stack.
extern "C" [[noreturn]] __attribute__((visibility("hidden"))) void firmware_reentry(uint32_t kernel_address,
                                                                                  const void *tree,
                                                                                  uint32_t tree_size);
