#include "boot/fatal.h"

extern "C" void put_text(const char *text) {
    for (; *text != '\0'; ++text) put_char(*text);
}

extern "C" void halt_with_message(const char *message) {
    put_text("\n\n");
    put_text(message);
    put_text("\n\n -- System halted");
    for (;;) {
        // An empty asm keeps the loop a branch to itself the compiler may not remove.
        asm volatile("");
    }
}

extern "C" void report_division_by_zero() { halt_with_message("Attempting division by 0!"); }

extern "C" void report_stack_corruption() {
    halt_with_message("stack-protector: Kernel stack is corrupted\n");
}

extern "C" void report_buffer_overflow(const char *) { halt_with_message("detected buffer overflow"); }
