// The reflected CRC-32 of IEEE 802.3 that the .xz format uses, for XZ
// Embedded. The table is computed at run time into zero-initialised data
// rather than stored in the image.
#include <stddef.h>
#include <stdint.h>

#include "boot/pointer_table.h"

namespace {

constexpr uint32_t crc32_polynomial = 0xEDB88320;

constexpr uint32_t table_entry(uint32_t index) {
    uint32_t r = index;
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1) != 0 ? crc32_polynomial : 0);
    return r;
}

}  // namespace

extern "C" void xz_crc32_init() {
    uint32_t *table = pointer_table.crc32_table;
    for (uint32_t i = 0; i < 256; ++i) table[i] = table_entry(i);
}

extern "C" uint32_t xz_crc32(const uint8_t *buf, size_t size, uint32_t crc) {
    const uint32_t *table = pointer_table.crc32_table;
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ buf[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}
