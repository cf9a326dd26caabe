// Fuzzes parse_graphics_options over arbitrary NUL-terminated text. Besides
// running clean, each comma-separated item must act on its own: parsing the
// whole list gives the same record as parsing its items one after another.
#include <string>

#include "stub/globals.h"
#include "stub/graphics_option.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/host/stub/data_section.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto text = fuzz::c_string(data, size);
  const std::string list(text.get());

  stub_test::reset_data_section();
  stub::parse_graphics_options(text.get());
  const graphics_option_record whole = graphics_option;

  FUZZ_CHECK(list == text.get());
  FUZZ_CHECK(whole.kind <= GRAPHICS_OPTION_LIST);
  FUZZ_CHECK(whole.pixel_format == 0 || whole.pixel_format == 1 || whole.pixel_format == GRAPHICS_PIXEL_FORMAT_ANY);
  if (whole.kind == GRAPHICS_OPTION_NONE) {
    FUZZ_CHECK(fuzz::same_record(whole, graphics_option_record{}));
  }

  stub_test::reset_data_section();
  for (size_t start = 0;;) {
    const size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const auto copy = fuzz::c_string(reinterpret_cast<const uint8_t *>(item.data()), item.size());
    stub::parse_graphics_options(copy.get());
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  FUZZ_CHECK(fuzz::same_record(graphics_option, whole));
  return 0;
}
