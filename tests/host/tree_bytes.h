// Byte-level edits of flattened trees for the tests: big-endian words, and
// a block moved off its boundary.
#pragma once

#include <libfdt.h>

#include <cstddef>
#include <cstdint>
#include <vector>

inline uint32_t load_be32(const uint8_t *at) {
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

inline void store_be32(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The tree with count zero bytes inserted where the block that the header
// word at block_word names begins: that block and every block behind it
// move up by count, and the total size grows with them.
inline std::vector<uint8_t> with_gap_before(std::vector<uint8_t> tree, size_t block_word, uint32_t count) {
    const uint32_t gap_at = load_be32(tree.data() + block_word);
    tree.insert(tree.begin() + gap_at, count, 0);
    for (const size_t word : {offsetof(fdt_header, off_mem_rsvmap), offsetof(fdt_header, off_dt_struct),
                              offsetof(fdt_header, off_dt_strings)})
        if (const uint32_t offset = load_be32(tree.data() + word); offset >= gap_at)
            store_be32(tree.data() + word, offset + count);
    store_be32(tree.data() + offsetof(fdt_header, totalsize), static_cast<uint32_t>(tree.size()));
    return tree;
}
