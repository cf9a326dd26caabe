// The memory-start check over trees compiled from the fixtures in trees/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "boot/memory_start.h"
#include "tree_fixture.h"

namespace {

uint32_t check(uint32_t guess, const tree &blob) {
    return boot::ram_start_of(check_memory_start(guess, blob.data()));
}

struct start_case {
    const char *name;
    const char *tree;
    uint32_t guess;
    uint32_t ram_start;
};

void PrintTo(const start_case &c, std::ostream *out) {
    *out << c.tree << " with guess 0x" << std::hex << c.guess;
}

class memory_start : public testing::TestWithParam<start_case> {};

TEST_P(memory_start, finds_the_start_of_ram) {
    const start_case &c = GetParam();
    EXPECT_EQ(check(c.guess, tree{c.tree}), c.ram_start) << std::hex << "guess 0x" << c.guess;
}

constexpr start_case start_cases[] = {
    // A guess inside a range stands, up to the range's last byte.
    {"guess_at_base", "one-node", 0x80000000, 0x80000000},
    {"guess_at_last_byte", "one-node", 0x9FFFFFFF, 0x9FFFFFFF},
    // Outside every range the start moves to the lowest base.
    {"guess_below", "one-node", 0x00000000, 0x80000000},
    {"guess_at_end", "one-node", 0xA0000000, 0x80000000},
    {"rounded_up_to_2mib", "off-boundary", 0x00000000, 0x80200000},
    {"base_0_stays_0", "ram-at-zero", 0x40000000, 0x00000000},
    // Neither node order nor which node holds the guess matters.
    {"high_node_first", "high-node-first", 0x00000000, 0x80000000},
    {"low_node_first", "low-node-first", 0x00000000, 0x80000000},
    {"first_node_holds_guess", "high-node-first", 0x98000000, 0x98000000},
    {"second_node_holds_guess", "high-node-first", 0x88000000, 0x88000000},
    // Only memory nodes count, nested ones too.
    {"only_memory_nodes", "device-types", 0x08000000, 0x80000000},
    // Usable memory before "reg".
    {"usable_memory_not_reg", "usable-memory", 0x80000000, 0x88000000},
    {"guess_in_usable_memory", "usable-memory", 0x90000000, 0x90000000},
    {"short_usable_memory_counts_for_nothing", "short-usable-memory", 0x80000000, 0x90000000},
    // Ranges that are no use.
    {"zero_size_ignored", "zero-size", 0x40000000, 0x80000000},
    {"high_address_cell_ignored", "high-address-cell", 0x40000000, 0x80000000},
    {"base_at_last_byte_is_no_range", "last-byte", 0x40000000, 0x40000000},
    {"no_boundary_above_base_keeps_guess", "past-last-boundary", 0x40000000, 0x40000000},
    // Two size cells reach past 4 GiB.
    {"range_past_4gib_holds_guess", "past-4gib", 0xF8000000, 0xF8000000},
    {"range_past_4gib_below_guess", "past-4gib", 0x40000000, 0x80000000},
    {"largest_size_holds_guess", "largest-size", 0xFFFFFFFF, 0xFFFFFFFF},
    // Cell counts.
    {"three_address_cells_keep_guess", "three-address-cells", 0x40000000, 0x40000000},
    {"zero_address_cells_keep_guess", "zero-address-cells", 0x40000000, 0x40000000},
    {"zero_size_cells_keep_guess", "zero-size-cells", 0x40000000, 0x40000000},
    {"short_size_cells_count_as_1", "short-size-cells", 0x40000000, 0x80000000},
    {"missing_counts_are_1", "no-cell-counts", 0x40000000, 0x80000000},
    // Left-over cells and bytes make no entry.
    {"left_over_cell_ignored", "left-over-cells", 0x40000000, 0x90000000},
    {"left_over_bytes_ignored", "left-over-cells", 0x50000000, 0x90000000},
    {"whole_entry_before_left_overs", "left-over-cells", 0xA8000000, 0xA8000000},
    // Memory that is disabled, failed or reserved is none to use; "status"
    // must be the whole text, and a node without it is enabled.
    {"disabled_memory_ignored", "memory-status", 0x00000000, 0x80000000},
    {"guess_in_disabled_memory_moves", "memory-status", 0x14000000, 0x80000000},
    {"guess_in_failed_memory_moves", "memory-status", 0x24000000, 0x80000000},
    {"guess_in_reserved_memory_moves", "memory-status", 0x34000000, 0x80000000},
    {"guess_in_memory_of_a_longer_status_moves", "memory-status", 0x44000000, 0x80000000},
    {"guess_in_okay_memory_stands", "memory-status", 0x84000000, 0x84000000},
    {"guess_in_ok_memory_stands", "memory-status", 0x94000000, 0x94000000},
    {"guess_in_memory_without_status_stands", "memory-status", 0xA4000000, 0xA4000000},
};

INSTANTIATE_TEST_SUITE_P(trees, memory_start, testing::ValuesIn(start_cases),
                         [](const testing::TestParamInfo<start_case> &info) { return std::string{info.param.name}; });

TEST(memory_start_blobs, no_tree_keeps_the_guess) { EXPECT_EQ(check_memory_start(0x60000000, nullptr), 0x60000000u); }

TEST(memory_start_blobs, tag_list_keeps_the_guess) {
    // ATAG_CORE, ATAG_MEM for 256 MiB at 0x80000000, ATAG_NONE.
    const uint32_t tags[] = {5, 0x54410001, 0, 0, 0, 4, 0x54410002, 0x10000000, 0x80000000, 0, 0};
    EXPECT_EQ(check_memory_start(0x60000000, tags), 0x60000000u);
}

TEST(memory_start_blobs, a_broken_magic_keeps_the_guess) {
    tree blob{"one-node"};
    ASSERT_EQ(check(0, blob), 0x80000000u);
    blob.bytes()[3] ^= 0x01;
    EXPECT_EQ(check(0, blob), 0u);
}

TEST(memory_start_blobs, the_walk_ends_at_damage_with_what_it_has_seen) {
    tree blob{"damaged-after-memory"};
    ASSERT_EQ(check(0, blob), 0x40000000u);

    // The start tag of the node "damaged" precedes its name.
    const std::string_view name{"damaged", sizeof "damaged"};
    unsigned char *end = blob.bytes() + blob.size();
    unsigned char *found = std::search(blob.bytes(), end, name.begin(), name.end());
    ASSERT_NE(found, end);
    std::memset(found - 4, 0xFF, 4);

    EXPECT_EQ(check(0, blob), 0x80000000u);
}

// Header words that lie about where the tree's blocks are: the walk would
// follow them through memory outside the tree. Each tree keeps the guess.
struct lying_header_case {
    const char *name;
    size_t word_offset;  // of the header word, in bytes
    uint32_t value;
};

void PrintTo(const lying_header_case &c, std::ostream *out) { *out << c.name; }

constexpr lying_header_case lying_header_cases[] = {
    {"total_size_near_4gib", 4, 0xFFFFFFF0},
    {"total_size_below_the_header", 4, 8},
    {"structure_block_far_outside", 8, 0x7FF00000},
    {"structure_block_off_a_word_boundary", 8, 0x3A},
    {"strings_block_far_outside", 12, 0x7FF00000},
    {"unsupported_version", 20, 1},
    {"structure_size_past_the_tree", 36, 0x7FFFFFF0},
};

class memory_start_lying_header : public testing::TestWithParam<lying_header_case> {};

TEST_P(memory_start_lying_header, keeps_the_guess) {
    const lying_header_case &c = GetParam();
    tree blob{"one-node"};
    ASSERT_EQ(check(0, blob), 0x80000000u);
    store_be32(blob.bytes() + c.word_offset, c.value);
    EXPECT_EQ(check(0, blob), 0u);
}

INSTANTIATE_TEST_SUITE_P(trees, memory_start_lying_header, testing::ValuesIn(lying_header_cases),
                         [](const auto &info) { return std::string{info.param.name}; });

// A property length of -12 makes libfdt's next tag the property itself.
TEST(memory_start_blobs, a_property_that_leads_back_to_itself_keeps_the_guess) {
    tree blob{"one-node"};
    ASSERT_EQ(check(0, blob), 0x80000000u);
    const unsigned char prop_tag[] = {0, 0, 0, 3};
    const size_t struct_at = load_be32(blob.bytes() + 8);
    unsigned char *end = blob.bytes() + blob.size();
    unsigned char *first_prop = std::search(blob.bytes() + struct_at, end, std::begin(prop_tag), std::end(prop_tag));
    ASSERT_NE(first_prop, end);
    store_be32(first_prop + 4, 0xFFFFFFF4);
    EXPECT_EQ(check(0, blob), 0u);
}

// libfdt returns a negative length word as the property's length.
TEST(memory_start_blobs, a_negative_reg_length_adds_no_range) {
    tree blob{"high-node-first"};
    ASSERT_EQ(check(0, blob), 0x80000000u);
    const unsigned char reg[] = {0x80, 0, 0, 0, 0x10, 0, 0, 0};
    unsigned char *end = blob.bytes() + blob.size();
    unsigned char *value = std::search(blob.bytes(), end, std::begin(reg), std::end(reg));
    ASSERT_NE(value, end);
    store_be32(value - 8, 0xFFFFFFF5);  // the length word precedes the name offset
    EXPECT_EQ(check(0, blob), 0x90000000u) << "the other node's range alone";
}

TEST(memory_start_blobs, a_tree_off_an_8_byte_boundary_keeps_the_guess) {
    const tree aligned{"one-node"};
    std::vector<uint64_t> words(aligned.size() / 8 + 2);
    auto *moved = reinterpret_cast<unsigned char *>(words.data()) + 4;
    std::memcpy(moved, aligned.data(), aligned.size());
    EXPECT_EQ(check_memory_start(0, moved), 0u);
}

}  // namespace
