// Fuzzes the memory-start check over arbitrary blobs: the first four bytes
// are the guess, the rest is what the boot loader passed in r2, lying in a
// heap block of exactly its size so that a read beyond it is caught.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <libfdt.h>

#include "boot/memory_start.h"
#include "tests/fuzz/fuzz_support.h"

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
  const uint64_t answer = check_memory_start(guess, input_size > 0 ? blob.get() : nullptr);
  const uint32_t start = boot::ram_start_of(answer);
  const uint32_t ram_bytes = boot::ram_bytes_of(answer);

  // The tree is only read; a refused header keeps the guess and says nothing
  // of the memory; any other start is a 2 MiB boundary, and the memory from
  // it ends at 4 GiB at the latest.
  FUZZ_CHECK(std::memcmp(before.get(), blob.get(), blob_size) == 0);
  if (!tree) FUZZ_CHECK(start == guess && ram_bytes == 0);
  FUZZ_CHECK(start == guess || start % ram_start_alignment == 0);
  FUZZ_CHECK(uint64_t{start} + ram_bytes <= uint64_t{1} << 32);
  return 0;
}
