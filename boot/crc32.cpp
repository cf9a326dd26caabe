// The reflected CRC-32 of IEEE 802.3 that the .xz format uses, for XZ
// Embedded. The table is computed at run time into zero-initialised data
// rather than stored in the image.
#include <stddef.h>
#include <stdint.h>

#include "boot/crc32.h"
#include "boot/pointer_table.h"

namespace {

using boot::crc32_polynomial;

// The CRC register as a polynomial over GF(2), reflected: bit 31 holds the
// coefficient of x^0, bit 0 that of x^31. A table step takes in a zero byte:
// it multiplies the register by x^8 modulo the polynomial.
inline uint32_t table_step(const uint32_t *table, uint32_t crc) { return table[crc & 0xff] ^ (crc >> 8); }

// a * b modulo the polynomial.
uint32_t multiply(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t term = 0x80000000; term != 0; term >>= 1) {  // x^0 upwards
        if ((a & term) != 0) product ^= b;
        b = (b >> 1) ^ ((b & 1) != 0 ? crc32_polynomial : 0);  // b * x
    }
    return product;
}

// x^(8 * bytes) modulo the polynomial: what the register is multiplied by
// while that many zero bytes go through it.
uint32_t zero_bytes_factor(size_t bytes) {
    uint32_t factor = 0x80000000;  // x^0
    for (uint32_t square = 0x00800000; bytes != 0; bytes >>= 1, square = multiply(square, square))  // x^8
        if ((bytes & 1) != 0) factor = multiply(factor, square);
    return factor;
}

// The register is reflected, so a little-endian word folds its four bytes in
// at once, first byte lowest, and four table steps then consume them in order.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words are folded in as little-endian");
using word_of_bytes [[gnu::may_alias]] = uint32_t;
constexpr size_t word = sizeof(uint32_t);

inline uint32_t word_step(const uint32_t *table, uint32_t crc, const uint8_t *at) {
    crc ^= *reinterpret_cast<const word_of_bytes *>(at);
    return table_step(table, table_step(table, table_step(table, table_step(table, crc))));
}

// Long inputs go as four lanes of equal length, each with a register of its
// own, so that four table look-ups are in flight rather than one after the
// other (on the host, the CRC of the decoder's output then takes a quarter
// of the time; on the guest, the shared loop control saves 0.4 % of a
// boot's instructions). The lanes are then joined: the CRC of A followed by
// B is the register after A, multiplied as if B's bytes were zeros, plus B's
// register from zero. Below this length the join costs more than it saves.
constexpr size_t lanes = 4;
constexpr size_t lanes_from = 64 * 1024;

uint32_t in_lanes(const uint32_t *table, const uint8_t *buf, size_t lane_length, uint32_t crc) {
    uint32_t lane[lanes] = {crc};
    for (size_t at = 0; at < lane_length; at += word) {
#pragma GCC unroll 4
        for (size_t k = 0; k < lanes; ++k) lane[k] = word_step(table, lane[k], buf + k * lane_length + at);
    }
    const uint32_t factor = zero_bytes_factor(lane_length);
    crc = lane[0];
    for (size_t k = 1; k < lanes; ++k) crc = multiply(crc, factor) ^ lane[k];
    return crc;
}

}  // namespace

extern "C" void xz_crc32_init() {
    uint32_t *table = pointer_table.crc32_table;
    for (uint32_t i = 0; i < 256; ++i) table[i] = boot::crc32_eight_bits(i);
}

// A word of input per table pass: one load and one fold for four bytes,
// where a byte per pass costs a load and a fold each (4 % of a boot's
// instructions). ARMv5TE loads words only from word boundaries, so the
// bytes up to the first one go singly, as does the tail.
extern "C" uint32_t xz_crc32(const uint8_t *buf, size_t size, uint32_t crc) {
    const uint32_t *table = pointer_table.crc32_table;
    crc = ~crc;
    for (; size != 0 && (reinterpret_cast<uintptr_t>(buf) & (word - 1)) != 0; --size, ++buf)
        crc = table_step(table, crc ^ *buf);
    if (size >= lanes_from) {
        const size_t lane_length = size / (lanes * word) * word;
        crc = in_lanes(table, buf, lane_length, crc);
        buf += lanes * lane_length;
        size -= lanes * lane_length;
    }
    for (; size >= word; size -= word, buf += word) crc = word_step(table, crc, buf);
    for (; size != 0; --size, ++buf) crc = table_step(table, crc ^ *buf);
    return ~crc;
}
