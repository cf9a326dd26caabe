// Fuzzes build_command_line with arbitrary load options (any byte count,
// odd ones included) through the test firmware.
#include <cstring>
#include <string>
#include <vector>

#include "stub/command_line.h"
#include "stub/globals.h"
#include "stub/tokens.h"
#include "tests/firmware/test_firmware.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/host/stub/data_section.h"

namespace {

// The load options as UTF-8, up to the first NUL or line feed, with a lone
// high surrogate at the very end left out as the builder does; other
// unpaired surrogates are U+FFFD.
std::string reference(const std::vector<uint8_t> &bytes) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t u = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (u == 0 || u == u'\n') break;
    units += u;
  }
  if (units.size() == bytes.size() / 2 && !units.empty() && units.back() >= 0xd800 && units.back() <= 0xdbff)
    units.pop_back();
  return test_firmware::utf16_to_utf8(units);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  stub_test::reset_data_section();
  test_firmware::TestFirmware firmware;
  system_table = firmware.system_table();

  const std::vector<uint8_t> bytes(data, data + size);
  firmware.set_load_options_bytes(bytes);
  int32_t line_size = -7;
  char *line = stub::build_command_line(&firmware.loaded_image(), &line_size);
  FUZZ_CHECK(line != nullptr);

  // A loader-data block of exactly the size reported, at most 1024 bytes,
  // holding the text and its NUL and nothing more.
  const auto block = firmware.pool().block(line);
  FUZZ_CHECK(block.has_value());
  FUZZ_CHECK(block->type == efi::MemoryType::LOADER_DATA);
  FUZZ_CHECK(block->size == static_cast<size_t>(line_size));
  FUZZ_CHECK(line_size >= 1 && static_cast<uint32_t>(line_size) <= stub::COMMAND_LINE_MAX + 1);
  FUZZ_CHECK(std::memchr(line, 0, static_cast<size_t>(line_size)) == line + line_size - 1);
  const std::string text(line);

  // Valid UTF-8, a whole-character prefix of the converted options.
  FUZZ_CHECK(fuzz::valid_utf8(text));
  FUZZ_CHECK(text.find('\n') == std::string::npos);
  const std::string whole = reference(bytes);
  FUZZ_CHECK(whole.compare(0, text.size(), text) == 0);

  const std::string console = firmware.con_out().utf8();
  const bool cut = console.find("ERROR: Command line is too long") != std::string::npos;
  if (whole.size() <= stub::COMMAND_LINE_MAX) {
    FUZZ_CHECK(!cut);
    FUZZ_CHECK(console.empty());
  } else {
    FUZZ_CHECK(cut);
  }
  if (!cut) {
    // Uncut: everything, except a lone high surrogate at the end of the text,
    // which the formatter leaves out (and the block's size with it).
    const bool whole_text = text == whole;
    const bool lone_high_dropped = whole.size() == text.size() + 3 && whole.compare(text.size(), 3, "\xef\xbf\xbd") == 0;
    FUZZ_CHECK(whole_text || lone_high_dropped);
  } else if (!text.empty()) {
    // Cut before white space outside quotes (or three bytes before it, when
    // a lone high surrogate precedes it).
    const size_t at = whole.compare(text.size(), 3, "\xef\xbf\xbd") == 0 ? text.size() + 3 : text.size();
    FUZZ_CHECK(at < whole.size() && stub::is_white_space(whole[at]));
    size_t quotes = 0;
    for (size_t i = 0; i < at; ++i) quotes += whole[i] == '"';
    FUZZ_CHECK(quotes % 2 == 0);
  }

  firmware.boot_services()->free_pool(line);
  FUZZ_CHECK(firmware.pool().live_blocks() == 0);
  system_table = nullptr;
  return 0;
}
