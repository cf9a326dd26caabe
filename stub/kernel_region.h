// The kernel's region on the firmware path: 32 MiB from 0x3000 above a 2 MiB
// boundary kernel_base, taken from the firmware and kept for the kernel. The
// kernel is decompressed and entered at kernel_base + 0x8000; the start-up
// code's page directory lies in the 16 KiB below that.
#pragma once

#include <stdint.h>

#include "stub/efi_types.h"

#pragma GCC visibility push(hidden)

namespace stub {

constexpr uint32_t KERNEL_BASE_ALIGNMENT = 0x200000;
constexpr uint32_t KERNEL_RESERVE_OFFSET = 0x3000;
constexpr uint32_t KERNEL_RESERVE_SIZE = 0x2000000;

// Reserves the region. On success kernel_address = kernel_base + 0x8000,
// image_size = 0 (the kernel has no allocation of its own), reserve_addr =
// kernel_base + 0x3000 and reserve_size = 32 MiB, which stay allocated for
// the kernel. On failure nothing is written and nothing stays allocated.
efi::Status reserve_kernel_region(uint32_t *kernel_address, uint32_t *image_size, uint32_t *reserve_addr,
                                  uint32_t *reserve_size);

}  // namespace stub

#pragma GCC visibility pop
