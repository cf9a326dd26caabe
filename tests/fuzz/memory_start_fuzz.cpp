// Fuzzes the memory-start check over arbitrary blobs: the first four bytes
// are the guess, the rest is what the boot loader passed in r2. The blob ends
// where memory nobody may read begins, so a read beyond what the blob and
// its header own is caught.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <libfdt.h>

#include "boot/memory_start.h"
#include "lib/device_tree_check.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/host/guarded_blob.h"

namespace {

constexpr uint32_t ram_start_alignment = 0x200000;
// Longer inputs than libFuzzer's -max_len are never made.
constexpr size_t longest_blob = 0x10000;

size_t up_to_8(size_t size) { return (size + 7) & ~size_t{7}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static guarded_region region{longest_blob + device_tree::max_size};
  fuzz::Input input(data, size);
  const uint32_t low = input.u16();
  const uint32_t guess = low | static_cast<uint32_t>(input.u16()) << 16;
  const size_t input_size = std::min(size > 4 ? size - 4 : 0, longest_blob);
  // A blob shorter than a header is followed by zero bytes up to the
  // header's size, as memory would follow it.
  const size_t blob_size = up_to_8(std::max(input_size, sizeof(fdt_header)));
  std::vector<uint8_t> bytes(blob_size);
  std::memcpy(bytes.data(), data + (size - input_size), input_size);

  // A boot loader's tree lies wholly in memory. On most inputs (bit 0 of the
  // guess clear) a header that claims more than the blob is cut to the
  // blob. On the others the claim stands: memory up to it, within the bound
  // on a tree's size, follows the blob, and after that the guard. A claim
  // beyond the bound has the guard right after the blob: such a header lies.
  auto *header = reinterpret_cast<fdt_header *>(bytes.data());
  const uint32_t claimed = fdt32_to_cpu(header->totalsize);
  const bool keep_claim = (guess & 1) != 0;
  if (!keep_claim && claimed > blob_size) header->totalsize = cpu_to_fdt32(static_cast<uint32_t>(blob_size));
  const size_t extent = keep_claim && claimed <= device_tree::max_size ? std::max(blob_size, up_to_8(claimed))
                                                                       : blob_size;
  uint8_t *blob = region.place(bytes.data(), blob_size, extent);
  const std::vector<uint8_t> before(blob, blob + blob_size);

  const bool tree = fdt_check_header(blob) == 0;
  const uint64_t answer = check_memory_start(guess, input_size > 0 ? blob : nullptr);
  const uint32_t start = boot::ram_start_of(answer);
  const uint32_t ram_bytes = boot::ram_bytes_of(answer);

  // The tree is only read; a refused header, or one claiming more than any
  // tree, keeps the guess and says nothing of the memory; any other start
  // is a 2 MiB boundary, and the memory from it ends at 4 GiB at the latest.
  FUZZ_CHECK(std::memcmp(before.data(), blob, blob_size) == 0);
  if (!tree || fdt_totalsize(blob) > device_tree::max_size) FUZZ_CHECK(start == guess && ram_bytes == 0);
  FUZZ_CHECK(start == guess || start % ram_start_alignment == 0);
  FUZZ_CHECK(uint64_t{start} + ram_bytes <= uint64_t{1} << 32);
  return 0;
}
