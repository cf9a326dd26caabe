// Trees whose walk would leave the blob the boot loader passed. Each blob
// lies right before memory that faults when read, so a check that reads past
// the blob ends its test at once instead of reading on.
#include <gtest/gtest.h>

#include <libfdt.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/device_tree_check.h"
#include "tests/host/guarded_blob.h"
#include "tree_fixture.h"

extern "C" uintptr_t check_memory_start(uintptr_t guess, const void *fdt);

namespace {

// one-node's memory starts above a guess of 0, so a tree that is read moves
// the start there and one that is refused keeps 0.
constexpr uint32_t tree_read = 0x80000000;
constexpr uint32_t guess_kept = 0;

uint32_t check(const std::vector<uint8_t> &bytes) {
    guarded_blob blob{bytes};
    return static_cast<uint32_t>(check_memory_start(0, blob.data()));
}

struct header_word {
    size_t offset;
    uint32_t value;
};

void store_words(std::vector<uint8_t> &bytes, const std::vector<header_word> &words) {
    for (const header_word &word : words) store_be32(bytes.data() + word.offset, word.value);
}

// one-node without its last two tags (the root's end and the tree's end) and
// the strings block behind them.
std::vector<uint8_t> cut_before_end_tags(std::vector<uint8_t> bytes) {
    const uint32_t structure_end = load_be32(bytes.data() + offsetof(fdt_header, off_dt_struct)) +
                                   load_be32(bytes.data() + offsetof(fdt_header, size_dt_struct));
    bytes.resize(structure_end - 8);
    return bytes;
}

// Header words that each pass libfdt's header check, combined so that the
// check's walk would go far outside the blob: any total size up to 2 GiB
// passes libfdt, with the blocks anywhere inside it.
constexpr uint32_t lying_total_size = 0x7FFFFFF0;
constexpr uint32_t far_outside = 0x7FF00000;

struct lying_header_case {
    const char *name;
    std::vector<header_word> words;
    bool cut;
};

void PrintTo(const lying_header_case &c, std::ostream *out) { *out << c.name; }

class memory_start_lying_header_before_a_guard : public testing::TestWithParam<lying_header_case> {};

TEST_P(memory_start_lying_header_before_a_guard, keeps_the_guess_without_reading_past_the_blob) {
    const lying_header_case &c = GetParam();
    std::vector<uint8_t> bytes = tree{"one-node"}.copy();
    ASSERT_EQ(check(bytes), tree_read);
    if (c.cut) bytes = cut_before_end_tags(bytes);
    store_words(bytes, c.words);
    EXPECT_EQ(check(bytes), guess_kept);
}

const lying_header_case lying_header_cases[] = {
    {"structure_block_far_outside",
     {{offsetof(fdt_header, totalsize), lying_total_size}, {offsetof(fdt_header, off_dt_struct), far_outside}},
     false},
    {"strings_block_far_outside",
     {{offsetof(fdt_header, totalsize), lying_total_size}, {offsetof(fdt_header, off_dt_strings), far_outside}},
     false},
    // The tags run on past the blob's end.
    {"structure_block_running_on_past_a_cut_tree",
     {{offsetof(fdt_header, totalsize), lying_total_size}, {offsetof(fdt_header, size_dt_struct), far_outside}},
     true},
    // Version 16 has no structure size: only the total size bounds the tags.
    {"version_16_tree_cut_short",
     {{offsetof(fdt_header, totalsize), lying_total_size}, {offsetof(fdt_header, version), 16}},
     true},
};

INSTANTIATE_TEST_SUITE_P(trees, memory_start_lying_header_before_a_guard, testing::ValuesIn(lying_header_cases),
                         [](const auto &info) { return std::string{info.param.name}; });

// A padded tree is read up to the bound on a tree's size, and refused past it.
TEST(memory_start_walk_bounds, a_tree_of_the_largest_size_is_read_and_a_larger_one_refused) {
    std::vector<uint8_t> bytes = tree{"one-node"}.copy();
    for (const uint32_t total : {device_tree::max_size, device_tree::max_size + 8}) {
        bytes.resize(total);
        store_be32(bytes.data() + offsetof(fdt_header, totalsize), total);
        EXPECT_EQ(check(bytes), total <= device_tree::max_size ? tree_read : guess_kept) << total;
    }
}

// The format puts a tree on an 8-byte boundary; one that is not is not read
// at all, not even its magic, which would here cross into the guard.
TEST(memory_start_walk_bounds, a_pointer_off_an_8_byte_boundary_is_not_read) {
    std::vector<uint8_t> magic(8);
    store_words(magic, {{0, FDT_MAGIC}, {4, FDT_MAGIC}});
    guarded_blob blob{magic};
    for (const size_t before_end : {1, 2, 3}) {
        const uint8_t *pointer = blob.end() - before_end;
        EXPECT_EQ(check_memory_start(0x40000000, pointer), 0x40000000u) << before_end;
    }
}

// A valid tree whose structure block starts 2 bytes off a word boundary: the
// walk could read it here, but with the MMU off its word loads would fault.
TEST(memory_start_walk_bounds, a_structure_block_off_a_word_boundary_is_not_walked) {
    const std::vector<uint8_t> aligned = tree{"one-node"}.copy();
    ASSERT_EQ(check(aligned), tree_read);
    EXPECT_EQ(check(with_gap_before(aligned, offsetof(fdt_header, off_dt_struct), 2)), guess_kept);
}

// A tree laid out with its strings before its structure block and cut right
// after its last property, a memory node's, so that the property's value
// ends the blob. The value's length is a multiple of 4, and an FDT_NOP tag
// brings the blob to a multiple of 8 bytes.
std::vector<uint8_t> tree_ending_in(const std::string &name, std::string_view value) {
    std::vector<uint8_t> structure;
    std::string strings;
    auto word = [&structure](uint32_t value) {
        structure.resize(structure.size() + 4);
        store_be32(structure.data() + structure.size() - 4, value);
    };
    auto property = [&](const std::string &property_name, std::string_view bytes) {
        word(FDT_PROP);
        word(static_cast<uint32_t>(bytes.size()));
        word(static_cast<uint32_t>(strings.size()));
        strings += property_name + '\0';
        structure.insert(structure.end(), bytes.begin(), bytes.end());
        structure.resize((structure.size() + 3) & ~size_t{3});
    };
    word(FDT_BEGIN_NODE);
    word(0);  // the root's empty name
    word(FDT_BEGIN_NODE);
    for (const char c : std::string_view{"memory\0\0", 8}) structure.push_back(static_cast<uint8_t>(c));
    property("reg", std::string_view{"\x80\0\0\0\x20\0\0\0", 8});
    if (name != "device_type") property("device_type", std::string_view{"memory", sizeof "memory"});

    const size_t strings_at = sizeof(fdt_header) + sizeof(fdt_reserve_entry);
    const size_t structure_at = strings_at + ((strings.size() + name.size() + 1 + 3) & ~size_t{3});
    if ((structure_at + structure.size() + 12 + value.size()) % 8 != 0) word(FDT_NOP);
    property(name, value);

    std::vector<uint8_t> bytes(structure_at + structure.size());
    EXPECT_EQ(bytes.size() % 8, 0u);
    std::copy(strings.begin(), strings.end(), bytes.begin() + strings_at);
    std::copy(structure.begin(), structure.end(), bytes.begin() + structure_at);
    store_words(bytes, {
        {offsetof(fdt_header, magic), FDT_MAGIC},
        {offsetof(fdt_header, totalsize), static_cast<uint32_t>(bytes.size())},
        {offsetof(fdt_header, off_dt_struct), static_cast<uint32_t>(structure_at)},
        {offsetof(fdt_header, off_dt_strings), static_cast<uint32_t>(strings_at)},
        {offsetof(fdt_header, off_mem_rsvmap), sizeof(fdt_header)},
        {offsetof(fdt_header, version), 17},
        {offsetof(fdt_header, last_comp_version), 16},
        {offsetof(fdt_header, size_dt_strings), static_cast<uint32_t>(strings.size())},
        {offsetof(fdt_header, size_dt_struct), static_cast<uint32_t>(structure.size())},
    });
    return bytes;
}

struct last_value_case {
    const char *name;
    const char *property;
    std::string_view value;
    uint32_t ram_start;
};

void PrintTo(const last_value_case &c, std::ostream *out) { *out << c.name; }

class memory_start_last_value : public testing::TestWithParam<last_value_case> {};

// The texts are compared within the property: a value that is only the
// start of the text ends the blob where a C-string comparison reads on.
TEST_P(memory_start_last_value, is_compared_within_the_property) {
    const last_value_case &c = GetParam();
    const std::vector<uint8_t> bytes = tree_ending_in(c.property, c.value);
    EXPECT_EQ(check(bytes), c.ram_start);
}

using namespace std::string_view_literals;
const last_value_case last_value_cases[] = {
    {"device_type_shorter_than_memory", "device_type", "memo"sv, guess_kept},
    {"device_type_memory", "device_type", "memory\0\0"sv, tree_read},
    {"status_okay_without_its_nul", "status", "okay"sv, guess_kept},
    {"status_ok", "status", "ok\0\0"sv, tree_read},
};

INSTANTIATE_TEST_SUITE_P(trees, memory_start_last_value, testing::ValuesIn(last_value_cases),
                         [](const auto &info) { return std::string{info.param.name}; });

// A last property whose length word is -8 and whose header the blob's end
// cuts after that word: libfdt's tag walk checks only the 4 bytes it moves
// on by, so looking for a property by name would read the name offset from
// past the blob.
TEST(memory_start_walk_bounds, a_property_whose_length_is_negative_is_not_walked) {
    std::vector<uint8_t> bytes = tree_ending_in("model", "tovx"sv);
    ASSERT_EQ(check(bytes), tree_read);
    bytes.resize(bytes.size() - 8);  // the name offset and the value
    store_be32(bytes.data() + bytes.size() - 4, static_cast<uint32_t>(-8));
    store_words(bytes, {
        {offsetof(fdt_header, totalsize), static_cast<uint32_t>(bytes.size())},
        {offsetof(fdt_header, size_dt_struct), load_be32(bytes.data() + offsetof(fdt_header, size_dt_struct)) - 8},
    });
    ASSERT_EQ(fdt_check_header(bytes.data()), 0);
    EXPECT_EQ(check(bytes), guess_kept);
}

}  // namespace
