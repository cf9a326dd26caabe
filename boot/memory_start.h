// The start of RAM from the device tree the boot loader passed.
#pragma once

#include <stdint.h>

extern "C" {
// Returns, as the procedure-call rules return a 64-bit value, the start of
// RAM in r0 (the guess when the tree tells nothing usable) and in r1 the
// bytes of usable memory from that start on without a gap (0xFFFFFFFF for
// all of 4 GiB), 0 when the tree does not say.
uint64_t check_memory_start(uintptr_t guess, const void *fdt);
}

namespace boot {

constexpr uint32_t ram_start_of(uint64_t answer) { return static_cast<uint32_t>(answer); }
constexpr uint32_t ram_bytes_of(uint64_t answer) { return static_cast<uint32_t>(answer >> 32); }

// Whether the check reads the blob as a device tree: it is one, its header
// holds, and its walks end.
bool is_readable_tree(const void *fdt);

}  // namespace boot
