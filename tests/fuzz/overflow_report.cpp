// libfdt's bounded-string check reports through the image's fatal-report
// routine, which the fuzz targets do not link: here a report stops the run
// (libFuzzer then saves the input).
#include <cstdio>
#include <cstdlib>

extern "C" [[noreturn]] void report_buffer_overflow(const char *routine) {
  std::fprintf(stderr, "libfdt: buffer overflow detected in %s\n", routine);
  std::abort();
}
