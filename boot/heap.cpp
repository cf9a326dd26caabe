#include "boot/heap.h"

#include "boot/pointer_table.h"

namespace {

constexpr boot::address round_up_to_word(boot::address a) { return (a + 3) & ~boot::address{3}; }

}  // namespace

extern "C" void *heap_alloc(int32_t size) {
    if (size < 0) return nullptr;
    const boot::address start = *pointer_table.heap_start;
    const boot::address next = *pointer_table.heap_next;
    const boot::address base = next != 0 ? next : start;
    const boot::address end = *pointer_table.heap_end;
    const boot::address block = round_up_to_word(base);
    // Measured from heap_start, so that a heap near the top of the address
    // space cannot wrap block + size below heap_end, and a heap that ends at
    // the very top (heap_end wrapped to 0) still has its size. The block must
    // end before heap_end: the last byte is never handed out. A refused
    // request fills the heap, so every later request fails too, until all
    // live blocks are freed and the heap starts over.
    const boot::address heap_bytes = end - start;
    const boot::address used = base - start;
    const boot::address needed = (block - base) + static_cast<boot::address>(size);
    if (used >= heap_bytes || needed >= heap_bytes - used) {
        // Full: at heap_end, or at the last byte of a heap that ends at the
        // top, since a heap_next of 0 would start the heap over.
        *pointer_table.heap_next = end != 0 ? end : end - 1;
        return nullptr;
    }
    *pointer_table.heap_next = block + static_cast<boot::address>(size);
    ++*pointer_table.heap_live_blocks;
    return reinterpret_cast<void *>(block);
}

extern "C" void heap_free(void *) {
    if (--*pointer_table.heap_live_blocks == 0) *pointer_table.heap_next = *pointer_table.heap_start;
}
