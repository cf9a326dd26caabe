// The start-up road's check before it writes anything: that the payload's
// length word agrees with the stream, that the kernel, the page directory
// and a moved copy of the image fit in the address space and in the memory
// the tree gives, and that the device tree lies clear of all of them, else
// it is moved past them.
//
// Runs once, right after the memory-start check, with the caches off, on the
// loaded image's stack, before the image has moved or its pointer_table is
// fixed up: it reaches the image's parts through PC-relative references
// only, and reports through halt_with_message, which needs no pointer.
#include <stddef.h>
#include <stdint.h>

#include <libfdt.h>

#include "boot/fatal.h"
#include "boot/memory_start.h"
#include "boot/xz_index.h"
#include "image/layout.h"
#include "lib/string.h"

#pragma GCC visibility push(hidden)
extern "C" {
extern const uint8_t payload_start[], payload_length[];  // the XZ stream, then the length word
extern const uint8_t relocation_restart[], after_placement[];  // the road's join points (startup.S)
extern const uint8_t image_data_init_end[], stack_top[];  // the file's end in memory; the stack's top
}
#pragma GCC visibility pop

namespace {

using address = uintptr_t;

// Bytes [start, end), end computed without wrapping.
struct span {
    address start;
    address end;

    constexpr bool overlaps(span other) const { return start < other.end && other.start < end; }
};

// The sum, or false when it wraps past the top of the address space.
constexpr bool add(address a, address b, address &sum) { return !__builtin_add_overflow(a, b, &sum); }

constexpr address round_down(address a, address alignment) { return a & ~(alignment - 1); }

// What startup.S and the cache methods write, placed as they place it.
constexpr address page_directory_bytes = 0x4000;  // 16 KB below kernel_address, 16 KB aligned
constexpr address overlap_margin = 0x4000;        // the overlap test's 16 KB past the heap
constexpr address move_gap = 0x900;               // the copy goes to (kernel end + 0x900) & ~0xff
constexpr address move_alignment = 0x100;
constexpr address copy_line = 32;                 // the copy starts at relocation_restart & ~0x1f
constexpr address tree_alignment = 8;

address at(const uint8_t *symbol) { return reinterpret_cast<address>(symbol); }

// The ranges the road writes from here on. The image's part is its
// zero-initialised data, stack and heap where it runs, or, when the kernel
// would overlap it, its moved copy up to the copy's heap end.
struct road {
    span page_directory;
    span kernel;
    span image;
    bool moves;

    constexpr bool clear_of(span s) const {
        return !s.overlaps(page_directory) && !s.overlaps(kernel) && !s.overlaps(image);
    }
    constexpr address end() const { return kernel.end > image.end ? kernel.end : image.end; }
};

// The road as startup.S takes it, or false when a range it would write wraps
// past the top of the address space.
bool plan_road(address kernel_address, address length, road &r) {
    address kernel_end = 0;
    if (!add(kernel_address, length, kernel_end)) return false;
    const address directory = round_down(kernel_address - page_directory_bytes, page_directory_bytes);
    r.page_directory = {directory, directory + page_directory_bytes};
    r.kernel = {kernel_address, kernel_end};

    // The overlap test of relocation_restart, in the road's own arithmetic.
    const address heap_end = at(stack_top) + image::heap_size;
    r.moves = kernel_address < heap_end + overlap_margin && kernel_end > at(after_placement);
    if (!r.moves) {
        r.image = {at(image_data_init_end), heap_end};
        return true;
    }
    address destination = 0;
    address copy_end = 0;
    const address source = round_down(at(relocation_restart), copy_line);
    if (!add(kernel_end, move_gap, destination)) return false;
    destination = round_down(destination, move_alignment);
    if (!add(destination, heap_end - source, copy_end)) return false;
    r.image = {destination, copy_end};
    return true;
}

// The memory bank from the start of RAM, as far as the tree gives it.
struct bank {
    uint64_t end;
    bool known;

    constexpr bool holds(span s) const { return !known || s.end <= end; }
};

[[noreturn]] void halt_on_damaged_payload() { halt_with_message("XZ-compressed data is corrupt"); }

// The tree, or where it now lies: moved past everything the road writes,
// 8-byte aligned, when it lay in the way. Only a tree that the memory-start
// check reads is moved; anything else passes on untouched.
address keep_tree_clear(address tree, const road &r, bank ram) {
    // Past the road's end nothing can be in the way, and the tree need not
    // be walked again.
    const void *fdt = reinterpret_cast<const void *>(tree);
    if (tree >= r.end() || !boot::is_readable_tree(fdt)) return tree;
    const address size = fdt_totalsize(fdt);
    span from{tree, 0};
    if (!add(tree, size, from.end) || r.clear_of(from)) return tree;

    span to{0, 0};
    if (!add(r.end(), tree_alignment - 1, to.start)) halt_on_damaged_payload();
    to.start = round_down(to.start, tree_alignment);
    if (!add(to.start, size, to.end)) halt_on_damaged_payload();
    // Past an image that stays where the loader put it, the memory is the
    // loader's to give, as the image's own is; past the kernel or the moved
    // copy it must lie in the bank.
    const bool past_the_loaders_image = !r.moves && r.image.end > r.kernel.end;
    if (!past_the_loaders_image && !ram.holds(to)) halt_on_damaged_payload();
    memmove(reinterpret_cast<void *>(to.start), fdt, size);
    return to.start;
}

}  // namespace

// r0 = kernel_address, r1 = the device-tree pointer, r2 = the bytes of RAM
// from the start of RAM on (0: unknown), as check_memory_start gave them.
// Returns the device-tree pointer to hand to the kernel; halts instead when
// the payload's length word cannot be trusted or the road does not fit.
extern "C" address check_placement(address kernel_address, address tree, uint32_t ram_bytes) {
    const uint32_t length = image::read_length_word(payload_length);
    const boot::recorded_size recorded =
        boot::xz_recorded_size(payload_start, static_cast<size_t>(payload_length - payload_start));
    road r{};
    if (!recorded.known || recorded.bytes != length || !plan_road(kernel_address, length, r))
        halt_on_damaged_payload();

    const address ram_start = kernel_address - image::kernel_load_offset;
    const bank ram{uint64_t{ram_start} + ram_bytes, ram_bytes != 0};
    if (!ram.holds(r.kernel) || (r.moves && !ram.holds(r.image))) halt_on_damaged_payload();
    return keep_tree_clear(tree, r, ram);
}
