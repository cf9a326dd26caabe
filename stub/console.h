// The firmware path's text output: levelled messages and the UTF-8 to UTF-16
// console writer.
//
// A message may begin with the byte 0x01 and a level digit '0'-'7' (lower is
// more urgent: 3 errors, 4 warnings, 6 information, 7 debugging), or 0x01 and
// 'c' for the continuation of an earlier message. Write the prefix as its own
// literal, "\x01" "3ERROR: ...": "\x013" would be the single byte 0x13.
#pragma once

#include "stub/efi_types.h"

#pragma GCC visibility push(hidden)

namespace stub {

constexpr char LOG_PREFIX = '\x01';
constexpr char LOG_CONTINUATION = 'c';
constexpr uint32_t LOG_BUFFER_SIZE = 256;
constexpr uint32_t CONSOLE_BUFFER_UNITS = 128;

// Formats the message (stub/format.h) and shows it when its level is below
// log_threshold, after the lead-in "EFI stub: ". Returns 0 when nothing was
// shown, the formatted length when it was shown whole, -1 when it was cut to
// 255 bytes (and followed by "[Message truncated]\n").
int log_message(const char *format, ...);

// Converts UTF-8 text to UTF-16, line feeds to carriage return and line feed,
// and writes it to the firmware console in chunks. Bytes that are not valid
// UTF-8 are shown as the characters with their own values.
void console_write_utf8(const char *text);

// One OutputString call on the system table's console.
efi::Status console_write_utf16(const char16_t *text);

}  // namespace stub

#pragma GCC visibility pop
