/*
 * Backs the boot code's globals with ordinary process memory, so a test can set the heap bounds or
 * read counters directly. State carries over from test to test until reset_data_section runs, and
 * that leaves put_char_fd alone.
 */
#include "data_section_fixture.h"

#include <unistd.h>

#include <cstring>

#include "boot/fatal.h"

boot::pointer_table_layout pointer_table;

namespace test {

decompressor_globals globals;
std::string put_char_output;
int put_char_fd = -1;

void reset_data_section(const std::vector<uint8_t> &payload, boot::halt_routine halt) {
    std::memset(&globals, 0, sizeof globals);
    put_char_output.clear();
    // The table keeps pointers into the payload's storage, so the caller's vector must outlive
    // their use and not reallocate.
    pointer_table = boot::pointer_table_layout{
        .payload_end = payload.data() + payload.size(),
        .heap_next = &globals.heap_next,
        .payload_start = payload.data(),
        .heap_live_blocks = &globals.heap_live_blocks,
        .crc32_table = globals.crc32_table,
        .heap_end = &globals.heap_end,
        .halt_with_message = halt,
        .kernel_output = &globals.kernel_output,
        .machine_number = &globals.machine_number,
        .heap_start = &globals.heap_start,
    };
}

}  // namespace test

// The raw path's hook discards; the tests record instead.
extern "C" void put_char(char c) {
    test::put_char_output.push_back(c);
    if (test::put_char_fd >= 0 && write(test::put_char_fd, &c, 1) != 1) _exit(3);
}
