// The stub's bounded text formatter: printf-style conversions into a
// caller's buffer, producing UTF-8 (UTF-16 arguments through %ls and %lc).
//
// Conversions c s d i u o x X p with the flags - + space # 0, a width and a
// precision (either may be '*') and the length modifiers hh h l ll. "l" means
// the 32-bit int of the image's platform; "ll" 64 bits. Any other conversion
// character ends the output as if the format ended there. Nothing is stored
// at or beyond size; when size is not 0 the text is NUL-terminated. The
// result is the length of the complete output. Decimal digits come from
// multiplications by reciprocals: the formatter never divides.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#pragma GCC visibility push(hidden)

namespace stub {

int vsnprintf(char *buffer, uint32_t size, const char *format, va_list arguments);
int snprintf(char *buffer, uint32_t size, const char *format, ...);

// The two halves of a UTF-16 surrogate pair.
constexpr bool is_high_surrogate(char16_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
constexpr bool is_low_surrogate(char16_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

// The pieces of the decimal method, exposed for their tests.
//
// Writes the four digits of x mod 10000 into the four bytes before end and
// returns x / 10000; exact for every x below 1,128,869,999, which covers
// every group the decimal method forms (at most 1,125,520,955).
uint32_t put_four_digits_div(char *end, uint32_t x);
// Writes the four digits of x (below 10000), leading zeros included, into the
// four bytes before end.
void put_four_digits(char *end, uint32_t x);

}  // namespace stub

#pragma GCC visibility pop
