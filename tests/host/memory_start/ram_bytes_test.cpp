// The second answer of the memory-start check: how much usable memory the
// tree gives from the start of RAM on, without a gap.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "boot/memory_start.h"
#include "tree_fixture.h"

namespace {

struct bytes_case {
    const char *name;
    const char *tree;
    uint32_t guess;
    uint32_t ram_start;
    uint32_t ram_bytes;
};

void PrintTo(const bytes_case &c, std::ostream *out) { *out << c.tree << " with guess 0x" << std::hex << c.guess; }

class ram_bytes : public testing::TestWithParam<bytes_case> {};

TEST_P(ram_bytes, reach_from_the_start_to_the_end_of_its_memory) {
    const bytes_case &c = GetParam();
    const tree blob{c.tree};
    const uint64_t answer = check_memory_start(c.guess, blob.data());
    EXPECT_EQ(boot::ram_start_of(answer), c.ram_start);
    EXPECT_EQ(boot::ram_bytes_of(answer), c.ram_bytes) << std::hex << "0x" << boot::ram_bytes_of(answer);
}

constexpr bytes_case bytes_cases[] = {
    {"guess_at_base", "one-node", 0x80000000, 0x80000000, 0x20000000},
    {"guess_inside", "one-node", 0x90000000, 0x90000000, 0x10000000},
    {"guess_at_last_byte", "one-node", 0x9FFFFFFF, 0x9FFFFFFF, 1},
    {"start_moved_to_the_base", "one-node", 0x00000000, 0x80000000, 0x20000000},
    {"start_at_0", "ram-at-zero", 0x40000000, 0x00000000, 0x10000000},
    {"usable_memory_not_reg", "usable-memory", 0x80000000, 0x88000000, 0x38000000},
    // Ranges that touch join, in either order; a range that starts later is
    // counted from where the start lies.
    {"touching_nodes_lower_first", "low-node-first", 0x00000000, 0x80000000, 0x20000000},
    {"touching_nodes_higher_first", "high-node-first", 0x00000000, 0x80000000, 0x20000000},
    {"start_in_the_higher_node", "high-node-first", 0x98000000, 0x98000000, 0x08000000},
    {"overlapping_ranges_join_a_gap_ends_them", "joined-ranges", 0x80000000, 0x80000000, 0x30000000},
    {"chain_of_eight_in_the_worst_order", "chain-of-nine", 0x81000000, 0x81000000, 0x08000000},
    {"chain_of_nine_in_the_worst_order_is_unknown", "chain-of-nine", 0x80000000, 0x80000000, 0},
    // The start rounded up to 2 MiB past the only range: no memory known.
    {"start_past_its_range", "off-boundary", 0x00000000, 0x80200000, 0},
    // Memory ends at 4 GiB for the image; all of it does not fit in 32 bits.
    {"range_past_4gib", "past-4gib", 0x80000000, 0x80000000, 0x80000000},
    {"largest_size", "largest-size", 0xFFFFFFFF, 0xFFFFFFFF, 1},
    {"all_of_4gib_saturates", "all-of-4gib", 0x00000000, 0x00000000, 0xFFFFFFFF},
    {"all_of_4gib_from_the_guess", "all-of-4gib", 0x40000000, 0x40000000, 0xC0000000},
    // A tree that tells nothing usable says nothing of the memory either.
    {"no_usable_range", "last-byte", 0x40000000, 0x40000000, 0},
    {"unsupported_cell_count", "three-address-cells", 0x40000000, 0x40000000, 0},
};

INSTANTIATE_TEST_SUITE_P(trees, ram_bytes, testing::ValuesIn(bytes_cases),
                         [](const testing::TestParamInfo<bytes_case> &info) { return std::string{info.param.name}; });

TEST(ram_bytes_blobs, no_tree_says_nothing) { EXPECT_EQ(boot::ram_bytes_of(check_memory_start(0x60000000, nullptr)), 0u); }

}  // namespace
