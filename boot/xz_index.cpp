// The .xz container around the blocks: a 12-byte stream header (magic, two
// flag bytes, their CRC-32), the blocks, the index (indicator 0, the number
// of records, each record's unpadded and uncompressed size as variable-length
// integers, zero padding to a multiple of 4, a CRC-32) and a 12-byte footer
// (CRC-32, the index's size in 4-byte units less one, the flags again, "YZ").
#include "boot/xz_index.h"

#include "boot/crc32.h"
#include "lib/string.h"

namespace boot {
namespace {

constexpr size_t crc_bytes = 4;
constexpr size_t flags_bytes = 2;

constexpr uint8_t header_magic[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
constexpr size_t header_flags_at = sizeof header_magic;
constexpr size_t header_crc_at = header_flags_at + flags_bytes;
constexpr size_t header_bytes = header_crc_at + crc_bytes;

constexpr size_t footer_crc_at = 0;
constexpr size_t footer_index_units_at = footer_crc_at + crc_bytes;
constexpr size_t footer_flags_at = footer_index_units_at + 4;
constexpr size_t footer_magic_at = footer_flags_at + flags_bytes;
constexpr uint8_t footer_magic[] = {'Y', 'Z'};
constexpr size_t footer_bytes = footer_magic_at + sizeof footer_magic;

static_assert(header_bytes == 12 && footer_bytes == 12);

constexpr uint8_t index_indicator = 0x00;

// Variable-length integers: 7 bits a byte, lowest first, in their shortest
// form. The format allows 63 bits; 32 are taken, and a larger value is
// refused from its fifth byte on, so at most five bytes are read.
constexpr size_t vli32_max_bytes = 5;
constexpr uint8_t vli32_last_byte_bits = 0x0f;  // bits 28-31
// A block's size without its padding: the format allows no less than 5. No
// upper bound is needed: the blocks must fit between header and index.
constexpr uint32_t unpadded_min = 5;

constexpr uint8_t crc_check_input[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(crc32_without_table(crc_check_input, sizeof crc_check_input) == 0xcbf43926);

uint32_t le32(const uint8_t *p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Whether the CRC-32 stored at crc is that of the field.
bool crc_matches(const uint8_t *field, size_t size, const uint8_t *crc) {
    return crc32_without_table(field, size) == le32(crc);
}

// Stream flags: a zero byte, then the check type in the low four bits.
bool flags_valid(const uint8_t *flags) { return flags[0] == 0 && (flags[1] & 0xf0) == 0; }

// Reads forward through [at, end); a read past end fails.
class byte_reader {
  public:
    byte_reader(const uint8_t *at, const uint8_t *end) : at_{at}, end_{end} {}

    const uint8_t *at() const { return at_; }

    bool byte(uint8_t &value) {
        if (at_ == end_) return false;
        value = *at_++;
        return true;
    }

    // Shortest form only: a last byte of 0 after the first is refused.
    bool vli32(uint32_t &value) {
        value = 0;
        for (size_t i = 0; i < vli32_max_bytes; ++i) {
            uint8_t b = 0;
            if (!byte(b) || (i != 0 && b == 0)) return false;
            if (i == vli32_max_bytes - 1 && (b & ~vli32_last_byte_bits) != 0) return false;
            value |= uint32_t{b & 0x7fu} << (7 * i);
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }

  private:
    const uint8_t *at_;
    const uint8_t *end_;
};

// Adds a value to a running sum that must stay at or below a limit.
bool add_within(uint32_t &sum, uint32_t value, uint32_t limit) {
    if (value > limit - sum) return false;
    sum += value;
    return true;
}

// The index's records: the blocks they describe must fill the space between
// the stream header and the index exactly.
recorded_size read_index(const uint8_t *index, const uint8_t *index_end, size_t blocks_bytes) {
    constexpr recorded_size damaged{false, 0};
    // Room below the top of 32 bits, so that no size rounded up to a multiple
    // of 4 from within it can wrap.
    if (blocks_bytes > UINT32_MAX - 3) return damaged;
    const auto room = static_cast<uint32_t>(blocks_bytes);
    byte_reader in{index, index_end - crc_bytes};
    uint8_t indicator = 0;
    uint32_t records = 0;
    if (!in.byte(indicator) || indicator != index_indicator || !in.vli32(records)) return damaged;

    // Each record takes at least two bytes, so the count cannot run the loop
    // past the index: a read fails first.
    uint32_t blocks = 0;
    uint32_t total = 0;
    for (uint32_t i = 0; i < records; ++i) {
        uint32_t unpadded = 0;
        uint32_t uncompressed = 0;
        if (!in.vli32(unpadded) || !in.vli32(uncompressed)) return damaged;
        if (unpadded < unpadded_min || unpadded > room) return damaged;
        if (!add_within(blocks, (unpadded + 3) & ~uint32_t{3}, room)) return damaged;
        if (!add_within(total, uncompressed, UINT32_MAX)) return damaged;
    }
    if (blocks != blocks_bytes) return damaged;

    while ((in.at() - index) % 4 != 0) {
        uint8_t padding = 0;
        if (!in.byte(padding) || padding != 0) return damaged;
    }
    if (in.at() != index_end - crc_bytes) return damaged;
    if (!crc_matches(index, static_cast<size_t>(in.at() - index), in.at())) return damaged;
    return {true, total};
}

}  // namespace

recorded_size xz_recorded_size(const uint8_t *stream, size_t size) {
    constexpr recorded_size damaged{false, 0};
    if (stream == nullptr || size < header_bytes + footer_bytes) return damaged;

    const uint8_t *header_flags = stream + header_flags_at;
    if (memcmp(stream, header_magic, sizeof header_magic) != 0 || !flags_valid(header_flags) ||
        !crc_matches(header_flags, flags_bytes, stream + header_crc_at))
        return damaged;

    // The footer's CRC covers the index size and the flags, which must be
    // the header's.
    const uint8_t *footer = stream + size - footer_bytes;
    if (memcmp(footer + footer_magic_at, footer_magic, sizeof footer_magic) != 0 ||
        !crc_matches(footer + footer_index_units_at, footer_magic_at - footer_index_units_at, footer + footer_crc_at) ||
        memcmp(footer + footer_flags_at, header_flags, flags_bytes) != 0)
        return damaged;

    // The index lies between the header and the footer; its size in 4-byte
    // units less one is compared in units, so that it cannot wrap.
    const size_t between = size - header_bytes - footer_bytes;
    const uint32_t index_units = le32(footer + footer_index_units_at);
    if (index_units >= between / 4) return damaged;
    const size_t index_bytes = (size_t{index_units} + 1) * 4;
    return read_index(footer - index_bytes, footer, between - index_bytes);
}

}  // namespace boot
