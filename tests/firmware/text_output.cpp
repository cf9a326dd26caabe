/*
 * Joins the captured console text and converts it to UTF-8 for comparison in tests.
 */
#include "tests/firmware/text_output.h"

#include <cstddef>

namespace test_firmware {

// TextOutput::of casts the protocol pointer straight to the capture, which holds only at offset 0.
static_assert(offsetof(TextOutput, protocol) == 0);

std::u16string TextOutput::text() const {
  std::u16string all;
  // Joined without separators before any conversion, so a surrogate pair split over two calls
  // still becomes one character.
  for (const std::u16string &call : calls) all += call;
  return all;
}

std::string TextOutput::utf8() const { return utf16_to_utf8(text()); }

std::string utf16_to_utf8(const std::u16string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
      // The increment consumes the low surrogate as well. The pair d83d de00 gives 0x10000 +
      // 0xf400 + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xd800) << 10) + (text[++i] - 0xdc00);
    } else if (c >= 0xd800 && c <= 0xdfff) {
      c = 0xfffd;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: U+20AC becomes e2 82 ac.
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

}  // namespace test_firmware
