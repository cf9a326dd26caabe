// Randomness from the firmware's random-number protocol: bytes on request,
// and a seed table for the kernel that carries over a seed an earlier boot
// stage published under the same GUID.
#pragma once

#include <stdint.h>

#include "stub/efi_types.h"

#pragma GCC visibility push(hidden)

namespace stub {

// The seed table's record: n, then n seed bytes.
struct random_seed_record {
  uint32_t size;
  uint8_t *seed() { return reinterpret_cast<uint8_t *>(this) + sizeof(*this); }
};
static_assert(sizeof(random_seed_record) == 4);

// The largest earlier seed that is carried over into the new record.
constexpr uint32_t RANDOM_SEED_CARRY_LIMIT = 512;
// Fresh bytes taken from the firmware for every record.
constexpr uint32_t RANDOM_SEED_FRESH_BYTES = 32;

// Fills size bytes at buffer with the protocol's default algorithm.
// LocateProtocol's status when there is no random-number protocol, else
// GetRNG's. Prints nothing.
efi::Status rng_get_bytes(uint32_t size, void *buffer);

// Installs a new random_seed_record (EfiACPIReclaimMemory pool) under
// TOVIX_EFI_RNG_SEED_GUID: 32 fresh bytes (the raw algorithm, or the default
// one when the raw one is unsupported) followed by the seed of an earlier
// record of at most 512 bytes, whose seed bytes are then zeroed and which is
// freed. Without the protocol nothing happens and nothing is printed; on any
// later failure the earlier table stays installed unchanged, a warning is
// printed and a new record is zeroed before it is freed.
efi::Status install_random_seed_table();

}  // namespace stub

#pragma GCC visibility pop
