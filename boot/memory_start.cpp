// Finds the start of RAM from the device tree the boot loader passed.
//
// The start-up code guesses the start of RAM from its own running address and
// asks here whether the tree agrees. This runs before the caches are on,
// before the image has moved and before its pointers are fixed up, on a 4 KB
// stack: the tree is read in place, nothing is allocated or written, and no
// data holds an address.
#include <stdint.h>

#include <libfdt.h>

#include "boot/memory_start.h"
#include "lib/device_tree_check.h"
#include "lib/string.h"

namespace {

// The lowest base of a usable range so far; the same value as a range based
// at the very top of the 32-bit space, which therefore counts as no range.
constexpr uint32_t no_base_seen = 0xFFFFFFFF;

// The kernel's RAM starts on a 2 MiB boundary.
constexpr uint32_t ram_start_alignment = 0x200000;

// What the tree's root says about the width of addresses and sizes when it
// says nothing usable.
constexpr uint32_t default_cell_count = 1;

constexpr uint32_t cell_bytes = sizeof(fdt32_t);

// The numbers of cells in which the tree writes addresses and sizes.
struct cell_counts {
    uint32_t address;
    uint32_t size;

    // Wider or empty cells describe nothing this 32-bit check can use.
    constexpr bool supported() const { return is_one_or_two(address) && is_one_or_two(size); }
    constexpr uint32_t per_entry() const { return address + size; }

  private:
    static constexpr bool is_one_or_two(uint32_t count) { return count == 1 || count == 2; }
};

// One base and size of a memory node, as wide as the tree wrote them.
struct memory_range {
    uint64_t base;
    uint64_t size;

    // A range above 4 GiB is out of the image's reach.
    constexpr bool usable() const { return size != 0 && base <= UINT32_MAX; }

    // Measured from the base, so that no end needs to fit in 64 bits.
    constexpr bool contains(uint32_t address) const { return address >= base && address - base < size; }
};

static_assert(memory_range{0x80000000, 0x100000000}.contains(0xF8000000));
static_assert(!memory_range{0x80000000, 0x20000000}.contains(0xA0000000));
static_assert(memory_range{0x80000000, UINT64_MAX}.contains(0xFFFFFFFF));

// Rounds up to the next 2 MiB boundary in 32 bits: 0 stays 0, and a base
// above the last boundary below 4 GiB would wrap to 0.
constexpr uint32_t last_ram_start = 0u - ram_start_alignment;
constexpr uint32_t round_up_to_ram_start(uint32_t base) { return ((base - 1) | (ram_start_alignment - 1)) + 1; }

static_assert(round_up_to_ram_start(0) == 0);
static_assert(round_up_to_ram_start(0x80100000) == 0x80200000);
static_assert(round_up_to_ram_start(last_ram_start) == last_ram_start);

// Cells are big-endian and need not be aligned for a word load.
uint64_t read_cells(const fdt32_t *cells, uint32_t count) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < count; ++i) value = (value << 32) | fdt32_ld(&cells[i]);
    return value;
}

// The whole entries of a "reg"-style property, taken in order; cells after
// the last whole entry, and bytes after the last whole cell, belong to none.
class range_list {
  public:
    range_list() = default;
    range_list(const void *value, int length, cell_counts counts)
        : cells_{static_cast<const fdt32_t *>(value)},
          cells_left_{static_cast<uint32_t>(length) / cell_bytes},
          counts_{counts} {}

    // False when no whole entry is left.
    bool next(memory_range &range) {
        if (cells_left_ < counts_.per_entry()) return false;
        range = {read_cells(cells_, counts_.address), read_cells(cells_ + counts_.address, counts_.size)};
        cells_ += counts_.per_entry();
        cells_left_ -= counts_.per_entry();
        return true;
    }

  private:
    const fdt32_t *cells_ = nullptr;
    uint32_t cells_left_ = 0;
    cell_counts counts_{default_cell_count, default_cell_count};
};

// The first cell of one of the root's count properties.
uint32_t read_root_cell_count(const void *fdt, const char *name) {
    const int root = fdt_path_offset(fdt, "/");
    if (root < 0) return default_cell_count;

    int length = 0;
    const void *count = fdt_getprop(fdt, root, name, &length);
    if (count == nullptr || length < static_cast<int>(cell_bytes)) return default_cell_count;
    return fdt32_ld(static_cast<const fdt32_t *>(count));
}

// libfdt hands out a property's length word as it stands, negative or not,
// and a value shorter than it says may end the tree: values are read only
// within a length that is not negative. A text is compared within the
// property, NUL included: a shorter value cannot hold it, and reading on
// would leave the property.
template <size_t size>
bool holds_text(const void *value, int length, const char (&text)[size]) {
    return value != nullptr && length >= static_cast<int>(size) && memcmp(value, text, size) == 0;
}

// A memory node that is disabled (or failed, or reserved) describes no
// memory to use; one without "status" is enabled.
bool is_memory_node(const void *fdt, int node) {
    int length = 0;
    const void *type = fdt_getprop(fdt, node, "device_type", &length);
    if (!holds_text(type, length, "memory")) return false;
    const void *status = fdt_getprop(fdt, node, "status", &length);
    return status == nullptr || holds_text(status, length, "okay") || holds_text(status, length, "ok");
}

// A node's usable memory when it says so, else all of its memory. A usable
// list too short for one entry leaves the node with none: "reg" would claim
// memory the boot loader has said is not for the kernel.
range_list ranges_of(const void *fdt, int node, cell_counts counts) {
    int length = 0;
    const void *value = fdt_getprop(fdt, node, "tovix,usable-memory", &length);
    if (value == nullptr) value = fdt_getprop(fdt, node, "reg", &length);
    if (value == nullptr || length < 0) return {};
    return {value, length, counts};
}

// The end of the 32-bit address space, where usable memory stops for the image.
constexpr uint64_t top_of_memory = uint64_t{1} << 32;

// What a walk over the usable ranges learns: whether one holds the guess,
// the lowest base, and how far the stretch of memory that reaches from a
// start without a gap grows (ranges that overlap or touch join into it).
struct ram_walk {
    uint32_t guess;
    uint64_t stretch_end;
    bool guess_in_ram = false;
    uint32_t lowest_base = no_base_seen;
    bool stretch_grew = false;
    // A walk that joins every range it sees leaves none for the next.
    bool range_left_out = false;

    void take(const memory_range &range) {
        if (range.contains(guess)) guess_in_ram = true;
        if (range.base < lowest_base) lowest_base = static_cast<uint32_t>(range.base);
        if (range.base <= stretch_end && stretch_end - range.base < range.size) {
            stretch_end = range.size >= top_of_memory - range.base ? top_of_memory : range.base + range.size;
            stretch_grew = true;
        } else {
            range_left_out = true;
        }
    }
};

// Every usable range of every memory node, in document order. A negative
// offset ends the walk, at the end of the tree or on damage; the ranges seen
// until then still count.
void walk_usable_ranges(const void *fdt, cell_counts counts, ram_walk &walk) {
    for (int node = fdt_next_node(fdt, -1, nullptr); node >= 0; node = fdt_next_node(fdt, node, nullptr)) {
        if (!is_memory_node(fdt, node)) continue;

        range_list ranges = ranges_of(fdt, node, counts);
        for (memory_range range{}; ranges.next(range);) {
            if (range.usable()) walk.take(range);
        }
    }
}

// Each walk joins every range that reaches the stretch's end so far, so a
// walk that joins none ends the stretch. A stretch that still grows after
// this many more walks (a chain of more ranges, in the worst order) is left
// unknown rather than cut short.
constexpr int joining_walks = 8;

// The bytes of usable memory from start on without a gap, up to 4 GiB (the
// whole 4 GiB as 0xFFFFFFFF), or 0 when no range holds start: the stretch
// grown on from where a first walk from start left it.
uint32_t usable_bytes_from(const void *fdt, cell_counts counts, ram_walk &walk, uint32_t start) {
    for (int walks = 0; walk.stretch_grew && walk.range_left_out && walk.stretch_end != top_of_memory; ++walks) {
        if (walks == joining_walks) return 0;
        walk.stretch_grew = walk.range_left_out = false;
        walk_usable_ranges(fdt, counts, walk);
    }
    const uint64_t bytes = walk.stretch_end - start;
    return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

// The check's two answers in r0 and r1, as the procedure-call rules return a
// 64-bit value.
constexpr uint64_t answer(uint32_t ram_start, uint32_t ram_bytes) { return uint64_t{ram_bytes} << 32 | ram_start; }

}  // namespace

bool boot::is_readable_tree(const void *fdt) {
    return device_tree::header_is_sound(fdt) && device_tree::tags_advance(fdt);
}

// r0 = the guess, r1 = whatever the boot loader passed in r2 (a tree, a tag
// list or nothing); returns the start of RAM, the guess when the tree tells
// nothing usable, and the bytes of usable memory from there. Ranges are
// tested one by one, neither sorted nor merged, so the order of nodes and
// entries does not matter.
extern "C" uint64_t check_memory_start(uintptr_t guess, const void *fdt) {
    const auto address = static_cast<uint32_t>(guess);
    if (!boot::is_readable_tree(fdt)) return answer(address, 0);

    const cell_counts counts{read_root_cell_count(fdt, "#address-cells"),
                             read_root_cell_count(fdt, "#size-cells")};
    if (!counts.supported()) return answer(address, 0);

    // The first walk also grows the stretch of memory from the guess.
    ram_walk walk{address, address};
    walk_usable_ranges(fdt, counts, walk);
    if (walk.guess_in_ram) return answer(address, usable_bytes_from(fdt, counts, walk, address));

    // Without a usable range, or without a 2 MiB boundary at or above the
    // lowest one, the tree offers no better start than the guess.
    if (walk.lowest_base == no_base_seen || walk.lowest_base > last_ram_start) return answer(address, 0);
    const uint32_t start = round_up_to_ram_start(walk.lowest_base);
    walk.stretch_end = start;
    walk.stretch_grew = walk.range_left_out = false;
    walk_usable_ranges(fdt, counts, walk);
    return answer(start, usable_bytes_from(fdt, counts, walk, start));
}
