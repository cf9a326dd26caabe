// Fuzzes console_write_utf8 with arbitrary bytes, through the test
// firmware's captured OutputString calls.
#include <string>

#include "stub/console.h"
#include "stub/globals.h"
#include "tests/firmware/test_firmware.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/host/stub/data_section.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto text = fuzz::c_string(data, size);
  const std::string input(text.get());

  stub_test::reset_data_section();
  test_firmware::TestFirmware firmware;
  system_table = firmware.system_table();
  stub::console_write_utf8(text.get());
  system_table = nullptr;

  const auto &calls = firmware.con_out().calls;
  FUZZ_CHECK(input.empty() == calls.empty());
  std::u16string all;
  for (const std::u16string &call : calls) {
    FUZZ_CHECK(!call.empty());
    FUZZ_CHECK(call.size() < stub::CONSOLE_BUFFER_UNITS);
    // A surrogate pair is never split between calls.
    FUZZ_CHECK(!(call.back() >= 0xd800 && call.back() <= 0xdbff));
    FUZZ_CHECK(!(call.front() >= 0xdc00 && call.front() <= 0xdfff));
    all += call;
  }

  // Every unit is a character of its own, a whole pair, or the carriage
  // return added before a line feed; at most two units per input byte.
  FUZZ_CHECK(all.size() <= 2 * input.size());
  size_t line_feeds = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const char16_t u = all[i];
    if (u >= 0xd800 && u <= 0xdbff) {
      FUZZ_CHECK(i + 1 < all.size() && all[i + 1] >= 0xdc00 && all[i + 1] <= 0xdfff);
      ++i;
    } else {
      FUZZ_CHECK(!(u >= 0xdc00 && u <= 0xdfff));
    }
    if (u == u'\n') {
      ++line_feeds;
      FUZZ_CHECK(i > 0 && all[i - 1] == u'\r');
    }
  }
  size_t input_line_feeds = 0;
  for (char c : input) input_line_feeds += c == '\n';
  FUZZ_CHECK(line_feeds == input_line_feeds);

  // Valid UTF-8 comes back unchanged, apart from the added carriage returns.
  if (fuzz::valid_utf8(input)) {
    std::string expected;
    for (char c : input) {
      if (c == '\n') expected += '\r';
      expected += c;
    }
    FUZZ_CHECK(test_firmware::utf16_to_utf8(all) == expected);
  } else {
    // Invalid bytes stand for themselves: never a NUL unit.
    for (char16_t u : all) FUZZ_CHECK(u != 0);
  }
  return 0;
}
