// Fuzzes the final device tree's construction over arbitrary source trees:
// opening the source, dropping its memory reservations and filling in
// "/chosen". The first byte chooses the source's size (unknown, its header's
// own total size as for the firmware's table, or the bytes there are as for
// a "dtb=" file), whether there is an initrd and a command line; four bytes
// give the initrd's address; the rest is the source. The source ends where
// memory nobody may read begins, so a read beyond what it owns is caught.
#include <libfdt.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/device_tree_check.h"
#include "stub/device_tree.h"
#include "stub/globals.h"
#include "tests/firmware/test_firmware.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/host/guarded_blob.h"
#include "tests/host/stub/data_section.h"

namespace {

constexpr size_t LONGEST_SOURCE = 0x10000;  // more than libFuzzer's -max_len
constexpr char COMMAND_LINE[] = "console=ttyAMA0 root=/dev/vda";

size_t up_to_8(size_t size) { return (size + 7) & ~size_t{7}; }

uint64_t chosen_number(const void *tree, const char *name, int expected_length) {
  const int chosen = fdt_path_offset(tree, "/chosen");
  int length = 0;
  const auto *value = static_cast<const uint8_t *>(fdt_getprop(tree, chosen, name, &length));
  FUZZ_CHECK(value != nullptr && length == expected_length);
  uint64_t number = 0;
  for (int i = 0; i < length; ++i) number = number << 8 | value[i];
  return number;
}

// Every node and property of the built tree, with a bound on the steps that
// no walk of a tree this size can need.
void walk_everything(const void *tree) {
  int steps = 0;
  const int most_steps = static_cast<int>(fdt_totalsize(tree) / 4);
  for (int node = fdt_next_node(tree, -1, nullptr); node >= 0; node = fdt_next_node(tree, node, nullptr)) {
    FUZZ_CHECK(++steps <= most_steps);
    for (int property = fdt_first_property_offset(tree, node); property >= 0;
         property = fdt_next_property_offset(tree, property))
      FUZZ_CHECK(++steps <= most_steps);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static guarded_region region{LONGEST_SOURCE + device_tree::max_size};
  static std::unique_ptr<uint64_t[]> new_tree(new uint64_t[stub::NEW_DEVICE_TREE_SIZE / 8]);
  fuzz::Input in(data, size);
  const uint8_t choice = in.byte();
  const uint32_t initrd_address = static_cast<uint32_t>(in.u16()) << 16 | in.u16();
  const size_t used = std::min<size_t>(size, 5);
  const size_t input_size = std::min(size - used, LONGEST_SOURCE);

  // The source, as long as a header at least and a multiple of 8, followed
  // up to its claimed total size (within the bound on a tree's size) by
  // memory that is its own unless it came from a file.
  const size_t blob_size = up_to_8(std::max(input_size, sizeof(fdt_header)));
  std::vector<uint8_t> bytes(blob_size);
  std::memcpy(bytes.data(), data + used, input_size);
  const uint32_t claimed = fdt32_to_cpu(reinterpret_cast<const fdt_header *>(bytes.data())->totalsize);
  const uint32_t size_mode = choice % 4;
  const bool from_file = size_mode >= 2;
  const uint32_t source_size = size_mode == 0 ? 0 : from_file ? static_cast<uint32_t>(blob_size) : claimed;
  const size_t extent = !from_file && claimed <= device_tree::max_size ? std::max(blob_size, up_to_8(claimed))
                                                                       : blob_size;
  const uint8_t *source = region.place(bytes.data(), blob_size, extent);

  const uint64_t initrd_size = (choice & 4) != 0 ? (choice >> 5) * 0x1000 + 1 : 0;
  const uint32_t line_mode = (choice >> 3) % 4;
  const char *command_line = line_mode == 0 ? nullptr : line_mode == 1 ? "" : COMMAND_LINE;

  stub_test::reset_data_section();
  test_firmware::TestFirmware firmware;
  system_table = firmware.system_table();
  void *tree = new_tree.get();
  const bool built = stub::build_final_tree(tree, source, source_size, initrd_address, initrd_size, command_line);
  const std::string console = firmware.con_out().utf8();
  system_table = nullptr;

  FUZZ_CHECK(std::memcmp(source, bytes.data(), blob_size) == 0);
  // A header that libfdt refuses, or that claims more than any tree, is no
  // source.
  if (fdt_check_header(source) != 0 || claimed > device_tree::max_size) {
    FUZZ_CHECK(!built);
    FUZZ_CHECK(console == "EFI stub: ERROR: Device Tree header not valid!\r\n");
    return 0;
  }
  if (!built) return 0;

  FUZZ_CHECK(fdt_check_header(tree) == 0);
  FUZZ_CHECK(fdt_totalsize(tree) <= stub::NEW_DEVICE_TREE_SIZE);
  FUZZ_CHECK(fdt_num_mem_rsv(tree) == 0);
  walk_everything(tree);
  if (command_line == COMMAND_LINE) {
    int length = 0;
    const char *bootargs =
        static_cast<const char *>(fdt_getprop(tree, fdt_path_offset(tree, "/chosen"), "bootargs", &length));
    FUZZ_CHECK(bootargs != nullptr && length == sizeof COMMAND_LINE &&
               std::memcmp(bootargs, COMMAND_LINE, sizeof COMMAND_LINE) == 0);
  }
  if (initrd_size != 0) {
    FUZZ_CHECK(chosen_number(tree, "tovix,initrd-start", 8) == initrd_address);
    FUZZ_CHECK(chosen_number(tree, "tovix,initrd-end", 8) == initrd_address + initrd_size);
  } else {
    const int chosen = fdt_path_offset(tree, "/chosen");
    FUZZ_CHECK(fdt_getprop(tree, chosen, "tovix,initrd-start", nullptr) == nullptr);
    FUZZ_CHECK(fdt_getprop(tree, chosen, "tovix,initrd-end", nullptr) == nullptr);
  }
  FUZZ_CHECK(chosen_number(tree, "tovix,uefi-system-table", 8) == reinterpret_cast<uintptr_t>(firmware.system_table()));
  FUZZ_CHECK(chosen_number(tree, "tovix,uefi-mmap-start", 8) == ~uint64_t{0});
  FUZZ_CHECK(chosen_number(tree, "tovix,uefi-mmap-size", 4) == 0xffffffff);
  FUZZ_CHECK(chosen_number(tree, "tovix,uefi-mmap-desc-size", 4) == 0xffffffff);
  FUZZ_CHECK(chosen_number(tree, "tovix,uefi-mmap-desc-ver", 4) == 0xffffffff);
  return 0;
}
