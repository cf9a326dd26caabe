// Stand-ins for the raw path's output, so that a report can end a death test.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "boot/fatal.h"
#include "report_doubles.h"

namespace {

constexpr std::string_view halted = "\n\n -- System halted";

}  // namespace

// The halt spins forever once its text is out: the test process ends here
// instead, with the text on stderr.
extern "C" void put_char(char c) {
    static std::string text;
    text += c;
    if (text.ends_with(halted)) {
        std::fputs(text.c_str(), stderr);
        _exit(halted_exit_code);
    }
}

// The report ignores the routine's name: show it, then report.
extern "C" [[noreturn]] void __real_report_buffer_overflow(const char *routine);
extern "C" [[noreturn]] void __wrap_report_buffer_overflow(const char *routine) {
    std::fprintf(stderr, "report_buffer_overflow(%s)\n", routine);
    __real_report_buffer_overflow(routine);
}
