// The pointer_table: the ten absolute words at the start of .data through
// which the decompressor reaches its globals. The start-up code adds the load
// offset to each word once per boot, so these are run-time addresses by the
// time any C++ code reads them.
#pragma once

#include <stdint.h>

#include "image/layout.h"

namespace boot {

using halt_routine = void (*)(const char *message);

// An address held in one of the decompressor's globals: 32 bits in the image.
using address = uintptr_t;

struct pointer_table_layout {
    const uint8_t *payload_end;   // the byte after payload_length
    address *heap_next;           // 0 until the first block is handed out
    const uint8_t *payload_start; // first byte of the XZ stream
    int32_t *heap_live_blocks;
    uint32_t *crc32_table;        // 256 words
    address *heap_end;
    halt_routine halt_with_message;
    address *kernel_output;
    uint32_t *machine_number;
    address *heap_start;
};

// On the target every word is 32 bits; host builds use native pointers.
static_assert(sizeof(void *) != 4 ||
              sizeof(pointer_table_layout) == DATA_POINTER_TABLE_END - DATA_POINTER_TABLE);

}  // namespace boot

// Defined by the image's data section (or, in host tests, by the test).
extern "C" __attribute__((visibility("hidden"))) boot::pointer_table_layout pointer_table;
