// Fuzzes the decompressor driver over payloads as the image carries them:
// an XZ stream followed by the kernel's length word. The kernel is written
// into a heap block of exactly that length and the decoder's heap is a block
// of the image's heap size, so a write past either is caught.
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "boot/decompressor.h"
#include "image/layout.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/host/data_section_fixture.h"

namespace {

// Keeps every run's output block, and with it the time a run takes, small;
// the word is rewritten in range.
constexpr uint32_t largest_length = 1u << 16;

const char *const known_messages[] = {
    "XZ decompressor ran out of memory",
    "Input is not in the XZ format (wrong magic bytes)",
    "Input was encoded with settings that are not supported by this XZ decoder",
    "XZ-compressed data is corrupt",
};

std::jmp_buf halted;
std::string halt_message;
int32_t live_blocks_at_halt;
bool heap_reset_at_halt;

// The image's halt routine never returns; this one leaves the run.
[[noreturn]] void halt(const char *message) {
  halt_message = message;
  live_blocks_at_halt = test::globals.heap_live_blocks;
  heap_reset_at_halt = test::globals.heap_next == test::globals.heap_start;
  std::longjmp(halted, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  std::vector<uint8_t> payload(data, data + size);
  uint8_t *word = payload.data() + size - 4;
  const uint32_t length = (word[0] | word[1] << 8 | word[2] << 16 | static_cast<uint32_t>(word[3]) << 24) %
                          (largest_length + 1);
  for (int i = 0; i < 4; ++i) word[i] = static_cast<uint8_t>(length >> (8 * i));

  std::unique_ptr<uint8_t[]> kernel(new uint8_t[length]);
  // Blocks are not cleared, so one heap serves every run.
  static const std::unique_ptr<uint8_t[]> heap(new uint8_t[image::heap_size]);
  test::reset_data_section(payload, halt);
  halt_message.clear();
  const auto heap_start = reinterpret_cast<uintptr_t>(heap.get());
  if (setjmp(halted) == 0) {
    FUZZ_CHECK(unpack_kernel(reinterpret_cast<uintptr_t>(kernel.get()), heap_start,
                             heap_start + image::heap_size, 0) == 0);
    FUZZ_CHECK(test::globals.heap_live_blocks == 0);
  } else {
    bool known = false;
    for (const char *m : known_messages) known = known || halt_message == m;
    FUZZ_CHECK(known);
    FUZZ_CHECK(live_blocks_at_halt == 0 && heap_reset_at_halt);
  }
  return 0;
}
