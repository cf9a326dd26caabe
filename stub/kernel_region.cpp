// Kernel region reservation.
#include "stub/kernel_region.h"

#include "image/layout.h"
#include "stub/console.h"
#include "stub/efi.h"
#include "stub/globals.h"
#include "stub/memory_services.h"

namespace stub {
namespace {

// From the reservation's start to the kernel's.
constexpr uint32_t KERNEL_HEAD = image::kernel_load_offset - KERNEL_RESERVE_OFFSET;

constexpr uint32_t offset_in_2mib(uint32_t address) { return address & (KERNEL_BASE_ALIGNMENT - 1); }

// The boundary below a block must not put the reservation, 0x3000 above it,
// before the block's start.
constexpr bool boundary_below_fits(uint32_t start) { return offset_in_2mib(start) <= KERNEL_RESERVE_OFFSET; }

// The 2 MiB boundary for a block at start: the one at or below it when it
// fits, else the next one.
constexpr uint32_t kernel_base_for(uint32_t start) {
  const uint32_t below = start - offset_in_2mib(start);
  return boundary_below_fits(start) ? below : below + KERNEL_BASE_ALIGNMENT;
}

static_assert(kernel_base_for(0x40000000) == 0x40000000);
static_assert(kernel_base_for(0x40003000) == 0x40000000);
static_assert(kernel_base_for(0x40004000) == 0x40200000);

}  // namespace

uint32_t kernel_reserve_size(uint32_t kernel_size) {
  const uint64_t needed = align_up(uint64_t{KERNEL_HEAD} + kernel_size, efi::PAGE_SIZE);
  // The block it is cut from is 2 MiB larger and must fit 32 bits too.
  if (needed > UINT32_MAX - KERNEL_BASE_ALIGNMENT) return 0;
  return needed > KERNEL_RESERVE_SIZE ? static_cast<uint32_t>(needed) : KERNEL_RESERVE_SIZE;
}

efi::Status reserve_kernel_region(uint32_t kernel_size, uint32_t *kernel_address, uint32_t *image_size,
                                  uint32_t *reserve_addr, uint32_t *reserve_size) {
  const uint32_t size = kernel_reserve_size(kernel_size);
  if (size == 0) {
    log_message("\x01" "3ERROR: Unable to allocate memory for uncompressed kernel.\n");
    return efi::Status::OUT_OF_RESOURCES;
  }
  // A 2 MiB boundary lies within the first 2 MiB of a block this large, and
  // the reservation fits after it.
  const uint32_t block_size = size + KERNEL_BASE_ALIGNMENT;
  uint32_t block;
  const efi::Status status = allocate_lowest_fit(block_size, efi::PAGE_SIZE, &block, 0);
  if (status != efi::Status::SUCCESS) {
    log_message("\x01" "3ERROR: Unable to allocate memory for uncompressed kernel.\n");
    return status;
  }

  const uint32_t kernel_base = kernel_base_for(block);
  if (!boundary_below_fits(block))
    log_message("\x01" "6Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n", block, kernel_base);

  // Keep the reservation, give back the head before it and the tail after it.
  const uint32_t reserve = kernel_base + KERNEL_RESERVE_OFFSET;
  const uint32_t reserve_end = reserve + size;
  free_pages_sized(reserve - block, block);
  free_pages_sized(block + block_size - reserve_end, reserve_end);

  *kernel_address = kernel_base + image::kernel_load_offset;
  *image_size = 0;
  *reserve_addr = reserve;
  *reserve_size = size;
  log_message("\x01" "7DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n", *kernel_address, reserve);
  return efi::Status::SUCCESS;
}

}  // namespace stub
