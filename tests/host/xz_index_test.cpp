// The size an .xz stream's index records, read from the stream's end: over
// streams made by xz-utils (see CMakeLists.txt), damaged ones, and streams
// whose index is written here byte by byte.
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "boot/crc32.h"
#include "boot/xz_index.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes read_fixture(const std::string &name) {
    std::ifstream in(std::string(TOVIX_XZ_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

boot::recorded_size recorded(const bytes &stream) {
    // In a block of exactly the stream's size, so that a read past it is
    // caught by the address sanitizer where the tests run under it.
    std::vector<uint8_t> exact(stream);
    exact.shrink_to_fit();
    return boot::xz_recorded_size(exact.data(), exact.size());
}

void put_le32(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_le32(const uint8_t *at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

uint32_t crc32(const uint8_t *at, size_t size) { return boot::crc32_without_table(at, size); }

// The footer's backward-size word, with the footer's CRC made to match.
void set_backward_size(bytes &s, uint32_t word) {
    uint8_t *footer = s.data() + s.size() - 12;
    put_le32(footer + 4, word);
    put_le32(footer, crc32(footer + 4, 6));
}

uint32_t backward_size(const bytes &s) { return get_le32(s.data() + s.size() - 8); }

// The same flag bytes in the header and the footer, with both CRCs made to match.
void set_flags(bytes &s, uint8_t first, uint8_t second) {
    uint8_t *footer = s.data() + s.size() - 12;
    s[6] = footer[8] = first;
    s[7] = footer[9] = second;
    put_le32(s.data() + 8, crc32(s.data() + 6, 2));
    put_le32(footer, crc32(footer + 4, 6));
}

// A byte of the index changed, with the index's CRC made to match.
void set_index_byte(bytes &s, size_t offset, uint8_t value) {
    const size_t index_bytes = (size_t{backward_size(s)} + 1) * 4;
    uint8_t *index = s.data() + s.size() - 12 - index_bytes;
    index[offset] = value;
    put_le32(index + index_bytes - 4, crc32(index, index_bytes - 4));
}

// ---- streams made by xz-utils, intact and damaged ---------------------------

struct fixture_case {
    const char *name;
    const char *fixture;
    void (*change)(bytes &stream);
    bool known;
    uint32_t size;
};

constexpr uint64_t plain_size = 300000;  // plain.bin, see CMakeLists.txt

void PrintTo(const fixture_case &c, std::ostream *os) { *os << c.name; }

const fixture_case fixture_cases[] = {
    {"one_block", "good.xz", [](bytes &) {}, true, plain_size},
    {"no_integrity_check", "none.xz", [](bytes &) {}, true, plain_size},
    {"five_blocks", "blocks.xz", [](bytes &) {}, true, plain_size},
    {"no_blocks", "empty.xz", [](bytes &) {}, true, 0},
    {"truncated_by_a_byte", "good.xz", [](bytes &s) { s.pop_back(); }, false, 0},
    {"cut_in_half", "good.xz", [](bytes &s) { s.resize(s.size() / 2); }, false, 0},
    {"shorter_than_header_and_footer", "empty.xz", [](bytes &s) { s.resize(23); }, false, 0},
    {"nothing", "good.xz", [](bytes &s) { s.clear(); }, false, 0},
    {"stream_padding_after_the_footer", "good.xz", [](bytes &s) { s.insert(s.end(), 4, 0); }, false, 0},
    {"footer_magic", "good.xz", [](bytes &s) { s.back() = 'Y'; }, false, 0},
    {"footer_crc", "good.xz", [](bytes &s) { s[s.size() - 12] ^= 0x01; }, false, 0},
    {"footer_flags_differ_from_the_header", "good.xz",
     [](bytes &s) {
         s[s.size() - 3] = 0x00;  // check type none; the header says CRC32
         uint8_t *footer = s.data() + s.size() - 12;
         put_le32(footer, crc32(footer + 4, 6));
     },
     false, 0},
    {"check_type_none_in_both", "good.xz", [](bytes &s) { set_flags(s, 0x00, 0x00); }, true, plain_size},
    {"reserved_flag_bits", "good.xz", [](bytes &s) { set_flags(s, 0x00, 0x11); }, false, 0},
    {"reserved_flag_byte", "good.xz", [](bytes &s) { set_flags(s, 0x01, 0x01); }, false, 0},
    {"index_indicator", "good.xz", [](bytes &s) { set_index_byte(s, 0, 0x01); }, false, 0},
    {"header_magic", "good.xz", [](bytes &s) { s[1] = '8'; }, false, 0},
    {"header_crc", "good.xz", [](bytes &s) { s[8] ^= 0x01; }, false, 0},
    {"index_crc", "good.xz", [](bytes &s) { s[s.size() - 13] ^= 0x01; }, false, 0},
    {"backward_size_a_unit_longer", "good.xz", [](bytes &s) { set_backward_size(s, backward_size(s) + 1); }, false, 0},
    {"backward_size_a_unit_shorter", "blocks.xz", [](bytes &s) { set_backward_size(s, backward_size(s) - 1); },
     false, 0},
    {"backward_size_into_the_header", "good.xz",
     [](bytes &s) { set_backward_size(s, static_cast<uint32_t>((s.size() - 24) / 4)); }, false, 0},
    {"backward_size_largest", "good.xz", [](bytes &s) { set_backward_size(s, 0xffffffff); }, false, 0},
};

class RecordedSizeOfXzUtilsStreams : public testing::TestWithParam<fixture_case> {};

TEST_P(RecordedSizeOfXzUtilsStreams, IsTheIndexSumOrUnknown) {
    const fixture_case &c = GetParam();
    bytes stream = read_fixture(c.fixture);
    ASSERT_GE(stream.size(), 32u);
    c.change(stream);
    const boot::recorded_size r = recorded(stream);
    EXPECT_EQ(r.known, c.known);
    if (c.known) EXPECT_EQ(r.bytes, c.size);
}

INSTANTIATE_TEST_SUITE_P(Streams, RecordedSizeOfXzUtilsStreams, testing::ValuesIn(fixture_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- streams whose index is written here -------------------------------------

bytes vli(uint64_t value) {
    bytes out;
    do {
        out.push_back(static_cast<uint8_t>((value & 0x7f) | (value > 0x7f ? 0x80 : 0)));
        value >>= 7;
    } while (value != 0);
    return out;
}

bytes le32_bytes(uint32_t value) {
    bytes out(4);
    put_le32(out.data(), value);
    return out;
}

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A stream header (CRC32 check) and footer around blocks_bytes arbitrary bytes
// of blocks and an index: the indicator, then fields (the record count and
// the records), padding bytes of the given value to a multiple of 4, then
// the index's CRC.
bytes stream_with_index(size_t blocks_bytes, const bytes &fields, uint8_t padding = 0) {
    const bytes flags = {0x00, 0x01};
    bytes s = {0xfd, '7', 'z', 'X', 'Z', 0x00, flags[0], flags[1], 0, 0, 0, 0};
    put_le32(s.data() + 8, crc32(flags.data(), 2));
    s.insert(s.end(), blocks_bytes, 0x5a);
    const size_t index = s.size();
    s.push_back(0x00);
    s.insert(s.end(), fields.begin(), fields.end());
    while ((s.size() - index) % 4 != 0) s.push_back(padding);
    const uint32_t index_crc = crc32(s.data() + index, s.size() - index);
    s.insert(s.end(), 4, 0);
    put_le32(s.data() + s.size() - 4, index_crc);
    const size_t index_bytes = s.size() - index;
    s.insert(s.end(), 12, 0);
    uint8_t *footer = s.data() + s.size() - 12;
    put_le32(footer + 4, static_cast<uint32_t>(index_bytes / 4 - 1));
    footer[8] = flags[0];
    footer[9] = flags[1];
    footer[10] = 'Y';
    footer[11] = 'Z';
    put_le32(footer, crc32(footer + 4, 6));
    return s;
}

struct index_case {
    const char *name;
    size_t blocks_bytes;
    bytes fields;
    uint8_t padding;
    bool known;
    uint32_t size;
};

void PrintTo(const index_case &c, std::ostream *os) { *os << c.name; }

const index_case index_cases[] = {
    // Unpadded sizes 8, 11 and 5 take 8, 12 and 8 bytes of blocks.
    {"padded_record", 8, cat({vli(1), vli(8), vli(200)}), 0, true, 200},
    {"three_records", 28, cat({vli(3), vli(8), vli(10), vli(11), vli(20), vli(5), vli(30)}), 0, true, 60},
    {"largest_total", 16, cat({vli(2), vli(8), vli(0x80000000), vli(8), vli(0x7fffffff)}), 0, true, 0xffffffff},
    {"total_past_32_bits", 16, cat({vli(2), vli(8), vli(0x80000000), vli(8), vli(0x80000000)}), 0, false, 0},
    {"a_size_past_32_bits", 8, cat({vli(1), vli(8), vli(uint64_t{1} << 32)}), 0, false, 0},
    {"largest_size_the_format_allows", 8, cat({vli(1), vli(8), vli((uint64_t{1} << 63) - 1)}), 0, false, 0},
    {"ten_byte_integer", 8, cat({vli(1), vli(8), bytes(9, 0x80), bytes{0x01}}), 0, false, 0},
    {"integer_not_in_its_shortest_form", 8, cat({vli(1), vli(8), bytes{0x81, 0x00}}), 0, false, 0},
    {"integer_cut_by_the_index_end", 8, cat({vli(1), vli(8), bytes{0x80, 0x80, 0x80}}), 0x80, false, 0},
    {"unpadded_size_below_5", 4, cat({vli(1), vli(4), vli(10)}), 0, false, 0},
    {"unpadded_size_past_32_bits", 8, cat({vli(1), vli(uint64_t{1} << 32), vli(10)}), 0, false, 0},
    {"blocks_short_of_the_space", 32, cat({vli(1), vli(8), vli(10)}), 0, false, 0},
    {"blocks_past_the_space", 4, cat({vli(1), vli(8), vli(10)}), 0, false, 0},
    {"largest_unpadded_sizes_past_the_space", 8, cat({vli(2), vli(0xffffffff), vli(1), vli(0xffffffff), vli(1)}), 0,
     false, 0},
    {"more_records_than_the_index_holds", 8, cat({vli(1000), vli(8), vli(10)}), 0, false, 0},
    {"record_count_largest", 8, cat({vli(0xffffffff), vli(8), vli(10)}), 0, false, 0},
    {"padding_not_zero", 8, cat({vli(1), vli(8), vli(200)}), 0x01, false, 0},
    {"bytes_between_padding_and_crc", 8, cat({vli(1), vli(8), vli(10), bytes(4, 0)}), 0, false, 0},
    // What follows the records and padding must be the CRC itself, even when
    // those bytes happen to be a matching CRC with more bytes after them.
    {"crc_of_the_records_then_more_bytes", 8,
     cat({vli(1), vli(8), vli(10), le32_bytes(crc32(bytes{0x00, 1, 8, 10}.data(), 4))}), 0, false, 0},
};

class RecordedSizeOfWrittenIndexes : public testing::TestWithParam<index_case> {};

TEST_P(RecordedSizeOfWrittenIndexes, IsTheIndexSumOrUnknown) {
    const index_case &c = GetParam();
    const boot::recorded_size r = recorded(stream_with_index(c.blocks_bytes, c.fields, c.padding));
    EXPECT_EQ(r.known, c.known);
    if (c.known) EXPECT_EQ(r.bytes, c.size);
}

INSTANTIATE_TEST_SUITE_P(Indexes, RecordedSizeOfWrittenIndexes, testing::ValuesIn(index_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The builder above writes what xz-utils writes: its empty stream, byte for byte.
TEST(RecordedSize, TheIndexWriterMatchesXzUtils) { EXPECT_EQ(stream_with_index(0, vli(0)), read_fixture("empty.xz")); }

}  // namespace
