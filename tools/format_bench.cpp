// Times the stub's vsnprintf against the host C library's snprintf on a
// fixed mix of the stub's own messages, in one run: several repetitions,
// alternating which formatter goes first, and the median of each.
// tools/bench prints its one line; nothing is asserted.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "stub/format.h"

namespace {

constexpr uint32_t BUFFER_SIZE = 256;  // the size of log_message's buffer
constexpr int LOOPS = 2000;            // passes over the mix per timing
constexpr int REPETITIONS = 15;

// Through volatile pointers, so that the compiler cannot turn a call with a
// constant format into a copy: both formatters really run.
int (*volatile stub_format)(char *, uint32_t, const char *, ...) = stub::snprintf;
int (*volatile host_format)(char *, size_t, const char *, ...) = std::snprintf;

// The mix: each message once per pass, with its arguments. %ls takes the
// host's wchar_t text on the host side; "l" is 32 bits in the stub and 64 on
// the host, which prints the same small values.
#define MESSAGES(X, WIDE)                                                                        \
  X("\x01" "3ERROR: Failed to relocate kernel\n")                                                \
  X("\x01" "3ERROR: Failed to allocate %d bytes for the command line\n", 1024)                  \
  X("\x01" "6Command line: %s\n", "console=serial0,115200 root=disk0p2 rw quiet efi=novamap") \
  X("\x01" "3ERROR: Command line is too long: truncated to %d bytes\n", 1019)                   \
  WIDE("\x01" "6Loading initrd from %ls\n", u"\\EFI\\tovix\\initrd.img", L"\\EFI\\tovix\\initrd.img") \
  X("\x01" "7Memory map: %u entries of %u bytes, key %x\n", 42u, 48u, 0x1a2bu)                   \
  X("\x01" "7Kernel at %p, %lu bytes\n", reinterpret_cast<void *>(0x40008000), 7340032ul)      \
  X("\x01" "7  [%2d] type %2u  %016llx-%016llx attr %llx\n", 17, 7u, 0x40000000ull, 0x7fffffffull, 0x800000000000000full) \
  X("\x01" "4WARNING: Failed to set the video mode %ux%u: status 0x%08x\n", 1920u, 1080u, 0x80000003u) \
  X("\x01" "3ERROR: Unknown pixel format %d (expected %-6s)\n", -3, "rgb")

#define STUB_CALL(format, ...) total += stub_format(buffer, BUFFER_SIZE, format __VA_OPT__(, ) __VA_ARGS__);
#define STUB_WIDE(format, wide, host_wide) total += stub_format(buffer, BUFFER_SIZE, format, wide);
#define HOST_CALL(format, ...) total += host_format(buffer, BUFFER_SIZE, format __VA_OPT__(, ) __VA_ARGS__);
#define HOST_WIDE(format, wide, host_wide) total += host_format(buffer, BUFFER_SIZE, format, host_wide);
#define COUNT(...) +1

constexpr int MESSAGE_COUNT = 0 MESSAGES(COUNT, COUNT);

char buffer[BUFFER_SIZE];
volatile long sink;

template <typename Pass>
double ns_per_message(Pass pass) {
  const auto start = std::chrono::steady_clock::now();
  long total = 0;
  for (int i = 0; i < LOOPS; ++i) total += pass();
  const auto end = std::chrono::steady_clock::now();
  sink = total;
  return std::chrono::duration<double, std::nano>(end - start).count() / (double{LOOPS} * MESSAGE_COUNT);
}

long stub_pass() {
  long total = 0;
  MESSAGES(STUB_CALL, STUB_WIDE)
  return total;
}

long host_pass() {
  long total = 0;
  MESSAGES(HOST_CALL, HOST_WIDE)
  return total;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  ns_per_message(stub_pass);  // warm-up
  ns_per_message(host_pass);
  std::vector<double> stub_times, host_times;
  for (int r = 0; r < REPETITIONS; ++r) {
    if (r % 2 == 0) {
      stub_times.push_back(ns_per_message(stub_pass));
      host_times.push_back(ns_per_message(host_pass));
    } else {
      host_times.push_back(ns_per_message(host_pass));
      stub_times.push_back(ns_per_message(stub_pass));
    }
  }
  const double x = median(stub_times);
  const double y = median(host_times);
  std::printf("formatter: %d messages, stub vsnprintf %.1f ns/message, host snprintf %.1f ns/message; ratio %.2f\n",
              MESSAGE_COUNT, x, y, x / y);
  return 0;
}
