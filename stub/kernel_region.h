// The kernel's region on the firmware path: at least 32 MiB from 0x3000
// above a 2 MiB boundary kernel_base, taken from the firmware and kept for
// the kernel. The kernel is decompressed and entered at kernel_base +
// 0x8000; the start-up code's page directory lies in the 16 KiB below that.
#pragma once

#include <stdint.h>

#include "stub/efi_types.h"

#pragma GCC visibility push(hidden)

namespace stub {

constexpr uint32_t KERNEL_BASE_ALIGNMENT = 0x200000;
constexpr uint32_t KERNEL_RESERVE_OFFSET = 0x3000;
constexpr uint32_t KERNEL_RESERVE_SIZE = 0x2000000;

// The bytes to reserve for a kernel of kernel_size bytes: from kernel_base
// + 0x3000 to the kernel's end in whole pages, and never less than 32 MiB;
// 0 when that cannot be addressed in 32 bits.
uint32_t kernel_reserve_size(uint32_t kernel_size);

// Reserves the region for a kernel of kernel_size bytes (the payload's
// length word). On success kernel_address = kernel_base + 0x8000,
// image_size = 0 (the kernel has no allocation of its own), reserve_addr =
// kernel_base + 0x3000 and reserve_size = kernel_reserve_size(kernel_size),
// which stay allocated for the kernel. On failure nothing is written and
// nothing stays allocated; a kernel too large for 32-bit memory is refused
// with EFI_OUT_OF_RESOURCES.
efi::Status reserve_kernel_region(uint32_t kernel_size, uint32_t *kernel_address, uint32_t *image_size,
                                  uint32_t *reserve_addr, uint32_t *reserve_size);

}  // namespace stub

#pragma GCC visibility pop
