// The reflected CRC-32 of IEEE 802.3 that the .xz format uses: the bit-level
// step from which the decoder's table is filled, and a CRC without a table
// for the few bytes the start-up road checks before that table exists.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace boot {

inline constexpr uint32_t crc32_polynomial = 0xEDB88320;

// The reflected register after eight bits of input: the table entry of a byte.
constexpr uint32_t crc32_eight_bits(uint32_t r) {
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1) != 0 ? crc32_polynomial : 0);
    return r;
}

constexpr uint32_t crc32_without_table(const uint8_t *bytes, size_t size) {
    uint32_t crc = ~uint32_t{0};
    for (size_t i = 0; i < size; ++i) crc = crc32_eight_bits(crc ^ bytes[i]);
    return ~crc;
}

}  // namespace boot
