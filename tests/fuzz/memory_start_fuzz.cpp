// Fuzzes the memory-start check over arbitrary blobs: the first four bytes
// are the guess, the rest is what the boot loader passed in r2, lying in a
// heap block of exactly its size so that a read beyond it is caught.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <libfdt.h>

#include "tests/fuzz/fuzz_support.h"

extern "C" uintptr_t check_memory_start(uintptr_t guess, const void *fdt);

namespace {

constexpr uint32_t ram_start_alignment = 0x200000;

// A boot loader's tree lies wholly in memory: a header that claims more than
// the blob holds is cut to the blob, so that memory past it, which this
// target does not own, is never the header's to name. A blob shorter than a
// header is followed by zero bytes up to the header's size, as memory would
// follow it.
void fit_total_size(uint8_t *blob, size_t size) {
  auto *header = reinterpret_cast<fdt_header *>(blob);
  if (fdt32_to_cpu(header->totalsize) > size) header->totalsize = cpu_to_fdt32(static_cast<uint32_t>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input input(data, size);
  const uint32_t low = input.u16();
  const uint32_t guess = low | static_cast<uint32_t>(input.u16()) << 16;
  const size_t input_size = size > 4 ? size - 4 : 0;
  const size_t blob_size = std::max(input_size, sizeof(fdt_header));
  std::unique_ptr<uint8_t[]> blob(new uint8_t[blob_size]());
  std::memcpy(blob.get(), data + (size - input_size), input_size);
  fit_total_size(blob.get(), blob_size);
  std::unique_ptr<uint8_t[]> before(new uint8_t[blob_size]);
  std::memcpy(before.get(), blob.get(), blob_size);

  const bool tree = fdt_check_header(blob.get()) == 0;
  const uintptr_t start = check_memory_start(guess, input_size > 0 ? blob.get() : nullptr);

  // The tree is only read; a refused header keeps the guess; any other
  // answer is a 2 MiB boundary.
  FUZZ_CHECK(std::memcmp(before.get(), blob.get(), blob_size) == 0);
  if (!tree) FUZZ_CHECK(start == guess);
  FUZZ_CHECK(start == guess || start % ram_start_alignment == 0);
  FUZZ_CHECK(start <= UINT32_MAX);
  return 0;
}
