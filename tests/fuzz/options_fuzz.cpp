// Fuzzes parse_stub_options over arbitrary NUL-terminated text, and checks
// that a failed pool allocation leaves every global as it was.
#include <cstring>
#include <string>

#include "stub/command_line.h"
#include "stub/globals.h"
#include "tests/firmware/test_firmware.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/host/stub/data_section.h"

namespace {

struct Globals {
  int32_t log_threshold;
  uint8_t flags[6];
  graphics_option_record graphics;

  static Globals current() {
    return {::log_threshold, {no_kaslr, efi_reset_flag, no_initrd, no_chunk, no_vamap, disable_pci_dma}, graphics_option};
  }
  bool operator==(const Globals &o) const {
    return log_threshold == o.log_threshold && std::memcmp(flags, o.flags, sizeof flags) == 0 &&
           fuzz::same_record(graphics, o.graphics);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const bool fail_allocation = data[0] == 0xff;
  const auto text = fuzz::c_string(data + 1, size - 1);
  const std::string before(text.get());

  stub_test::reset_data_section();
  test_firmware::TestFirmware firmware;
  system_table = firmware.system_table();
  if (fail_allocation)
    firmware.inject({.service = test_firmware::Service::ALLOCATE_POOL, .status = efi::Status::OUT_OF_RESOURCES});
  const Globals at_load = Globals::current();

  const efi::Status status = stub::parse_stub_options(text.get());
  const Globals after = Globals::current();

  FUZZ_CHECK(before == text.get());  // the text itself stays unchanged
  FUZZ_CHECK(firmware.pool().live_blocks() == 0);
  if (fail_allocation) {
    FUZZ_CHECK(status == efi::Status::OUT_OF_RESOURCES);
    FUZZ_CHECK(after == at_load);
  } else {
    FUZZ_CHECK(status == efi::Status::SUCCESS);
    FUZZ_CHECK(after.log_threshold == 4 || after.log_threshold == 7 || after.log_threshold == 10);
    for (uint8_t flag : after.flags) FUZZ_CHECK(flag <= 1);
    FUZZ_CHECK(no_kaslr == 1);  // 1 at load, and no option clears it
    FUZZ_CHECK(graphics_option.kind <= GRAPHICS_OPTION_LIST);
  }
  // Options only print through the graphics and efi words, which print
  // nothing.
  FUZZ_CHECK(firmware.con_out().calls.empty());
  system_table = nullptr;
  return 0;
}
