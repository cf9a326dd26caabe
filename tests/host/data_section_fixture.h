// The host tests' stand-in for the image's data section: storage for the
// decompressor's globals and a pointer_table that points at it, as the
// start-up code leaves them after the pointer fix-up and the zero fill.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "boot/pointer_table.h"

namespace test {

struct decompressor_globals {
    boot::address heap_end, heap_start, kernel_output;
    uint32_t machine_number;
    uint32_t crc32_table[256];
    int32_t heap_live_blocks;
    boot::address heap_next;
};

extern decompressor_globals globals;

// Zeroes the globals and points the pointer_table at them, at the given
// payload and with the given halt routine.
void reset_data_section(const std::vector<uint8_t> &payload = {},
                        boot::halt_routine halt = nullptr);

// The bytes the character-output hook has received since the last reset.
extern std::string put_char_output;
// When not negative, the hook also writes each byte to this descriptor.
extern int put_char_fd;

}  // namespace test
