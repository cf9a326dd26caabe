// The kernel command line made from the load options, and the stub's own
// options read from it.
#pragma once

#include <stdint.h>

#include "stub/efi_protocols.h"

#pragma GCC visibility push(hidden)

namespace stub {

// The longest command line the kernel takes, without its NUL.
constexpr uint32_t COMMAND_LINE_MAX = 1023;

// Converts the image's UTF-16 load options, up to the first NUL or line feed,
// into UTF-8 in a new EfiLoaderData pool block of exactly its length + 1
// bytes, and stores that size through size. A line longer than
// COMMAND_LINE_MAX bytes is cut at its last white space outside double
// quotes, with an error message. Returns null (size untouched) when the pool
// allocation fails.
char *build_command_line(const efi::LoadedImageProtocol *image, int32_t *size);

// Sets log_threshold and the option flags from the options in text (a null
// text changes nothing). The text itself stays unchanged. Returns SUCCESS or
// the status of a failed pool allocation, which leaves every global as it was.
efi::Status parse_stub_options(const char *text);

// The hook through which the load options may be replaced before the
// "dtb=" search; this system keeps them as they are.
void adjust_load_options(const char16_t **options, uint32_t *size);

// 1 when efi_reset_flag is 0, 0 when it is 1.
int efi_reset_flag_clear();

}  // namespace stub

#pragma GCC visibility pop
