// Fuzzes the XZ index reader over payloads as the image carries them (an XZ
// stream, then four bytes of length word, which the reader never sees), with
// the stream in a heap block of exactly its size, so that a read beyond it
// is caught. XZ Embedded decodes the same stream: wherever it decodes a
// whole stream that fills the block, the reader must know the stream and
// agree with the decoder on its size.
#include <cstdint>
#include <memory>
#include <vector>

#include "boot/xz_index.h"
#include "image/layout.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/host/data_section_fixture.h"

extern "C" {
#include "xz.h"
}

namespace {

// Keeps every run's output, and with it the time a run takes, small.
constexpr size_t largest_output = 1u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const size_t stream_size = size - 4;
  std::unique_ptr<uint8_t[]> stream(new uint8_t[stream_size]);
  std::copy(data, data + stream_size, stream.get());
  const boot::recorded_size recorded = boot::xz_recorded_size(stream.get(), stream_size);

  static const std::unique_ptr<uint8_t[]> heap(new uint8_t[image::heap_size]);
  static std::vector<uint8_t> output(largest_output);
  test::reset_data_section();
  test::globals.heap_start = reinterpret_cast<uintptr_t>(heap.get());
  test::globals.heap_end = test::globals.heap_start + image::heap_size;
  xz_crc32_init();
  xz_dec *decoder = xz_dec_init(XZ_SINGLE, 0);
  FUZZ_CHECK(decoder != nullptr);
  xz_buf buffer{stream.get(), 0, stream_size, output.data(), 0, output.size()};
  const xz_ret result = xz_dec_run(decoder, &buffer);
  xz_dec_end(decoder);

  if (result == XZ_STREAM_END && buffer.in_pos == stream_size) {
    FUZZ_CHECK(recorded.known);
    FUZZ_CHECK(recorded.bytes == buffer.out_pos);
  }
  return 0;
}
