// Levelled messages and the console writer.
#include "stub/console.h"

#include <stdarg.h>

#include "stub/efi_services.h"
#include "stub/format.h"
#include "stub/globals.h"

namespace stub {
namespace {

constexpr bool is_continuation(uint8_t byte) { return (byte & 0xc0) == 0x80; }

constexpr uint32_t leading_ones(uint8_t byte) {
  uint32_t k = 0;
  while (k < 8 && (byte & (0x80 >> k)) != 0) ++k;
  return k;
}

// Decodes the k-byte sequence led by text[0] (k from 2 to 4). Returns the
// code point, or -1 unless the sequence is complete, in the shortest form,
// and neither a surrogate nor beyond U+10FFFF. The terminating NUL is not a
// continuation byte, so this never reads past the text.
int32_t decode_sequence(const uint8_t *text, uint32_t k) {
  uint32_t code_point = text[0] & (0xffu >> k);
  for (uint32_t i = 1; i < k; ++i) {
    if (!is_continuation(text[i])) return -1;
    code_point = (code_point << 6) | (text[i] & 0x3f);
  }
  const uint32_t bounds_reached = (code_point >= 0x80) + (code_point >= 0x800) + (code_point >= 0x10000);
  if (code_point >= 0x110000 || (code_point >= 0xd800 && code_point <= 0xdfff) || bounds_reached != k - 1)
    return -1;
  return static_cast<int32_t>(code_point);
}

}  // namespace

efi::Status console_write_utf16(const char16_t *text) {
  efi::SimpleTextOutputProtocol *con_out = system_table->con_out;
  // A headless firmware may offer no console at all; its text is lost.
  if (con_out == nullptr) return efi::Status::UNSUPPORTED;
  return con_out->output_string(con_out, text);
}

void console_write_utf8(const char *text) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(text);
  char16_t units[CONSOLE_BUFFER_UNITS];
  uint32_t n = 0;

  while (*bytes != 0) {
    if (*bytes == '\n') units[n++] = u'\r';

    const uint32_t k = leading_ones(*bytes);
    const int32_t code_point = k >= 2 && k <= 4 ? decode_sequence(bytes, k) : -1;
    if (code_point < 0) {
      units[n++] = *bytes++;
    } else if (code_point < 0x10000) {
      units[n++] = static_cast<char16_t>(code_point);
      bytes += k;
    } else {
      units[n++] = static_cast<char16_t>(0xd7c0 + (code_point >> 10));
      units[n++] = static_cast<char16_t>(0xdc00 + (code_point & 0x3ff));
      bytes += k;
    }

    // One character adds at most two units, so a chunk never exceeds 127
    // units and a pair is never split between two calls.
    if (n >= CONSOLE_BUFFER_UNITS - 2 || *bytes == 0) {
      units[n] = 0;
      console_write_utf16(units);
      n = 0;
    }
  }
}

int log_message(const char *format, ...) {
  const int32_t threshold = log_threshold;
  const char *text = format;

  if (text[0] == LOG_PREFIX && text[1] >= '0' && text[1] <= '7') {
    if (threshold <= text[1] - '0') return 0;
    console_write_utf8("EFI stub: ");
    text += 2;
  } else {
    if (threshold < 0) return 0;
    if (text[0] == LOG_PREFIX && text[1] == LOG_CONTINUATION) text += 2;
  }

  char buffer[LOG_BUFFER_SIZE];
  va_list arguments;
  va_start(arguments, format);
  const int length = vsnprintf(buffer, sizeof buffer, text, arguments);
  va_end(arguments);

  console_write_utf8(buffer);
  if (static_cast<uint32_t>(length) < LOG_BUFFER_SIZE) return length;
  console_write_utf8("[Message truncated]\n");
  return -1;
}

}  // namespace stub
