#include "boot/heap.h"

#include "boot/pointer_table.h"

namespace {

constexpr boot::address round_up_to_word(boot::address a) { return (a + 3) & ~boot::address{3}; }

}  // namespace

extern "C" void *heap_alloc(int32_t size) {
    if (size < 0) return nullptr;
    const boot::address next = *pointer_table.heap_next;
    const boot::address base = next != 0 ? next : *pointer_table.heap_start;
    const boot::address block = round_up_to_word(base);
    // The new end is kept even when it does not fit: every later request then
    // fails too, until all live blocks are freed and the heap starts over.
    *pointer_table.heap_next = block + static_cast<boot::address>(size);
    if (*pointer_table.heap_next >= *pointer_table.heap_end) return nullptr;
    ++*pointer_table.heap_live_blocks;
    return reinterpret_cast<void *>(block);
}

extern "C" void heap_free(void *) {
    if (--*pointer_table.heap_live_blocks == 0) *pointer_table.heap_next = *pointer_table.heap_start;
}
