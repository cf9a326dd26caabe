// The checks that make a blob from outside safe to hand to libfdt.
#include "lib/device_tree_check.h"

#include <libfdt.h>

namespace device_tree {
namespace {

// The alignments the format requires of a tree's address and of its
// memory-reservation block, whose entries libfdt reads as 64-bit words, and
// of its structure block, whose tags it reads as 32-bit words: off their
// boundaries such loads fault with the MMU off, and multiple-word loads
// fault always.
constexpr uintptr_t tree_alignment = 8;
constexpr uint32_t reservation_alignment = 8;
constexpr uint32_t structure_alignment = 4;

// Whether size bytes from address stay below the top of the address space,
// their end included: libfdt forms pointers to a block's end and compares
// them.
constexpr bool ends_below_top(uintptr_t address, uintptr_t size) { return size <= UINTPTR_MAX - address; }

static_assert(ends_below_top(0xFFFFF000u, 0xFFF));
static_assert(!ends_below_top(UINTPTR_MAX - 0xFFF, 0x1000));

// Whether a property's whole header (tag, length and name offset) lies
// inside the tree: fdt_next_tag checks the bytes up to the successor it
// finds, which for a negative length lies inside the header itself.
bool header_inside(const void *tree, int property) {
    return fdt_offset_ptr(tree, property, sizeof(struct fdt_property)) != nullptr;
}

}  // namespace

// fdt_check_header tests the magic first, so a tag list or other blob is not
// read on; it checks that the blocks lie inside the total size, but any
// total size up to 2 GiB passes it.
bool header_is_sound(const void *blob) {
    const auto address = reinterpret_cast<uintptr_t>(blob);
    if (blob == nullptr || address % tree_alignment != 0 || !ends_below_top(address, sizeof(fdt_header)))
        return false;
    if (fdt_check_header(blob) != 0 || fdt_off_dt_struct(blob) % structure_alignment != 0) return false;
    const uint32_t total = fdt_totalsize(blob);
    return total <= max_size && ends_below_top(address, total);
}

// libfdt's fdt_next_tag gives a property whose length word is -12 as its own
// successor, and for one whose header the tree's end cuts (its length word
// negative) checks only the bytes up to a successor inside that header: a
// lookup by name then reads the name offset from past the tree. One pass
// along the chain from the root, which every later walk follows, refuses a
// tree in which a tag does not advance or a property's header is cut;
// damage that ends the chain ends the later walks too.
bool tags_advance(const void *tree) {
    for (int offset = 0;;) {
        int next = 0;
        const uint32_t tag = fdt_next_tag(tree, offset, &next);
        if (tag == FDT_END) return true;
        if (next <= offset) return false;
        if (tag == FDT_PROP && !header_inside(tree, offset)) return false;
        offset = next;
    }
}

// fdt_num_mem_rsv counts up to the terminating entry and answers an error
// when the block runs to the tree's end without one.
bool reservations_readable(const void *tree) {
    return fdt_off_mem_rsvmap(tree) % reservation_alignment == 0 && fdt_num_mem_rsv(tree) >= 0;
}

}  // namespace device_tree
