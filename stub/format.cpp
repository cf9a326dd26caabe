// The stub's bounded formatter. See format.h for the language.
#include "stub/format.h"

#include <stddef.h>

#include "lib/string.h"

namespace stub {
namespace {

constexpr uint32_t no_limit = 0x7fffffff;

// The output cursor. The position counts every byte of the complete output;
// bytes are stored only below size. The position saturates instead of
// wrapping, so that a gigantic width can never bring it back into the buffer.
struct output {
  char *buffer;
  uint32_t size;
  uint32_t position = 0;

  void advance(uint32_t count) {
    position = count > UINT32_MAX - position ? UINT32_MAX : position + count;
  }

  void put(char c) {
    if (position < size) buffer[position] = c;
    advance(1);
  }

  // How many of count bytes from the position land in the buffer.
  uint32_t room_for(uint32_t count) const {
    if (position >= size) return 0;
    return count < size - position ? count : size - position;
  }

  void put_bytes(const char *bytes, uint32_t count) {
    if (const uint32_t stored = room_for(count); stored != 0) memcpy(buffer + position, bytes, stored);
    advance(count);
  }

  // Padding and zero runs can be as long as a width of 2^31; only the part
  // that lands in the buffer is written.
  void repeat(char c, uint32_t count) {
    if (const uint32_t stored = room_for(count); stored != 0) memset(buffer + position, c, stored);
    advance(count);
  }

  // A multi-byte UTF-8 sequence is stored whole or not at all: whole when its
  // last byte lies before the terminator's last possible place, else a NUL
  // at its first byte so that the stored text ends before the character.
  void put_sequence(const char *bytes, uint32_t count) {
    if (position < size && count < size - position) {
      for (uint32_t i = 0; i < count; ++i) buffer[position + i] = bytes[i];
    } else if (position < size) {
      buffer[position] = 0;
    }
    advance(count);
  }

  void terminate() {
    if (size != 0) buffer[position < size - 1 ? position : size - 1] = 0;
  }
};

enum class length_modifier { none, hh, h, l, ll };

struct specification {
  bool left = false;       // '-'
  bool plus = false;       // '+'
  bool space = false;      // ' '
  bool alternate = false;  // '#'
  bool zero = false;       // '0'
  uint32_t width = 0;
  bool has_precision = false;
  uint32_t precision = 0;
  length_modifier length = length_modifier::none;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits give their value (wrapping, like the image's int arithmetic), '*'
// takes the next int argument, anything else gives 0.
int read_width_or_precision(const char *&cursor, va_list &arguments) {
  if (*cursor == '*') {
    ++cursor;
    return va_arg(arguments, int);
  }
  uint32_t value = 0;
  while (is_digit(*cursor)) value = value * 10 + static_cast<uint32_t>(*cursor++ - '0');
  return static_cast<int>(value);
}

// Reads flags, width, precision and length modifier; leaves the cursor on
// the conversion character.
specification read_specification(const char *&cursor, va_list &arguments) {
  specification spec;
  for (;; ++cursor) {
    switch (*cursor) {
      case '-': spec.left = true; continue;
      case '+': spec.plus = true; continue;
      case ' ': spec.space = true; continue;
      case '#': spec.alternate = true; continue;
      case '0': spec.zero = true; continue;
    }
    break;
  }

  int width = read_width_or_precision(cursor, arguments);
  if (width < 0) {
    spec.left = true;
    spec.width = 0u - static_cast<uint32_t>(width);
  } else {
    spec.width = static_cast<uint32_t>(width);
  }

  if (*cursor == '.') {
    ++cursor;
    int precision = read_width_or_precision(cursor, arguments);
    if (precision >= 0) {
      spec.has_precision = true;
      spec.precision = static_cast<uint32_t>(precision);
    }
  }
  if (spec.left || spec.has_precision) spec.zero = false;

  if (*cursor == 'h') {
    ++cursor;
    spec.length = length_modifier::h;
    if (*cursor == 'h') {
      ++cursor;
      spec.length = length_modifier::hh;
    }
  } else if (*cursor == 'l') {
    ++cursor;
    spec.length = length_modifier::l;
    if (*cursor == 'l') {
      ++cursor;
      spec.length = length_modifier::ll;
    }
  }
  return spec;
}

// ---- Digits -------------------------------------------------------------------

constexpr uint32_t decimal_digits_max = 20;  // 2^64 - 1
constexpr uint32_t scratch_size = 22;        // 2^64 - 1 in octal

// Writes the 20 decimal digits of v (leading zeros included) into the bytes
// before end. v is split into 16-bit limbs whose weights 2^16, 2^32 and 2^48
// are written in base 10000; each group of four digits then collects the
// limb products of its weight, plus the carry of the group to its right.
void put_decimal_20(char *end, uint64_t v) {
  const uint32_t d0 = static_cast<uint32_t>(v) & 0xffff;
  const uint32_t d1 = static_cast<uint32_t>(v >> 16) & 0xffff;
  const uint32_t d2 = static_cast<uint32_t>(v >> 32) & 0xffff;
  const uint32_t d3 = static_cast<uint32_t>(v >> 48) & 0xffff;

  uint32_t carry = put_four_digits_div(end, d0 + 5536 * d1 + 7296 * d2 + 656 * d3);
  carry = put_four_digits_div(end - 4, 6 * d1 + 9496 * d2 + 7671 * d3 + carry);
  carry = put_four_digits_div(end - 8, 42 * d2 + 4749 * d3 + carry);
  carry = put_four_digits_div(end - 12, 281 * d3 + carry);
  put_four_digits(end - 16, carry);
}

// Writes the digits of v before end, most significant first and without
// leading zeros (0 has none); returns their number.
uint32_t put_digits(char *end, uint64_t v, char conversion) {
  if (v == 0) return 0;
  char *start = end;
  switch (conversion) {
    case 'o':
      for (; v != 0; v >>= 3) *--start = static_cast<char>('0' + (v & 7));
      break;
    case 'x':
    case 'X':
    case 'p': {
      constexpr char hex[] = "0123456789ABCDEF";
      // Setting bit 0x20 lowers the letters and leaves the digits alone.
      const char lower = conversion == 'X' ? 0 : 0x20;
      for (; v != 0; v >>= 4) *--start = static_cast<char>(hex[v & 15] | lower);
      break;
    }
    default:
      put_decimal_20(end, v);
      start = end - decimal_digits_max;
      while (*start == '0') ++start;
      break;
  }
  return static_cast<uint32_t>(end - start);
}

void put_number(output &out, const specification &spec, char conversion, uint64_t magnitude, char sign) {
  char scratch[scratch_size];
  char *const end = scratch + scratch_size;
  const uint32_t digits = put_digits(end, magnitude, conversion);

  uint32_t precision = spec.has_precision ? spec.precision : (conversion == 'p' ? 8 : 1);
  if (precision < digits) precision = digits;

  uint32_t prefix = 0;
  if (spec.alternate) {
    if (conversion == 'o') {
      if (precision == digits) ++precision;
    } else if (conversion == 'x' || conversion == 'X' || conversion == 'p') {
      if (precision > 0) prefix = 2;
    }
  }

  const uint32_t lead = (sign != 0 ? 1 : 0) + prefix;
  if (spec.zero && spec.width > lead && spec.width - lead > precision) precision = spec.width - lead;
  const uint32_t padding = spec.width > lead + precision ? spec.width - lead - precision : 0;

  if (!spec.left) out.repeat(' ', padding);
  if (sign != 0) out.put(sign);
  if (prefix != 0) {
    out.put('0');
    out.put(conversion == 'X' ? 'X' : 'x');
  }
  out.repeat('0', precision - digits);
  out.put_bytes(end - digits, digits);
  if (spec.left) out.repeat(' ', padding);
}

// ---- Strings --------------------------------------------------------------------

void put_field(output &out, const specification &spec, const char *bytes, uint32_t length) {
  const uint32_t padding = spec.width > length ? spec.width - length : 0;
  if (!spec.left) out.repeat(' ', padding);
  out.put_bytes(bytes, length);
  if (spec.left) out.repeat(' ', padding);
}

const char *null_text(const specification &spec) {
  return spec.has_precision && spec.precision < 6 ? "" : "(null)";
}

void put_string(output &out, const specification &spec, const char *text) {
  if (text == nullptr) text = null_text(spec);
  const uint32_t length = static_cast<uint32_t>(strnlen(text, spec.has_precision ? spec.precision : no_limit));
  put_field(out, spec, text, length);
}

// The number of UTF-8 bytes of the longest whole-character prefix of text
// that fits in limit bytes. A high surrogate is only looked at while a pair's
// four bytes would still fit.
uint32_t measure_utf16(const char16_t *text, uint32_t limit) {
  uint32_t n = 0;
  while (n < limit && *text != 0) {
    const char16_t unit = *text;
    uint32_t bytes;
    uint32_t units = 1;
    if (unit < 0x80) {
      bytes = 1;
    } else if (unit < 0x800) {
      bytes = 2;
    } else if (is_high_surrogate(unit)) {
      if (limit - n < 4) break;
      if (is_low_surrogate(text[1])) {
        bytes = 4;
        units = 2;
      } else {
        bytes = 3;
      }
    } else {
      bytes = 3;
    }
    if (bytes > limit - n) break;
    n += bytes;
    text += units;
  }
  return n;
}

// Encodes characters from text until exactly length bytes (a measured
// length) have been produced. Unpaired surrogates become U+FFFD.
void put_utf16(output &out, const char16_t *text, uint32_t length) {
  for (uint32_t produced = 0; produced < length;) {
    uint32_t code_point = *text++;
    if (is_high_surrogate(static_cast<char16_t>(code_point)) && is_low_surrogate(*text)) {
      code_point = 0x10000 + ((code_point - 0xd800) << 10) + (*text++ - 0xdc00u);
    } else if (code_point >= 0xd800 && code_point <= 0xdfff) {
      code_point = 0xfffd;
    }

    char bytes[4];
    uint32_t count;
    if (code_point < 0x80) {
      out.put(static_cast<char>(code_point));
      ++produced;
      continue;
    } else if (code_point < 0x800) {
      bytes[0] = static_cast<char>(0xc0 | (code_point >> 6));
      count = 2;
    } else if (code_point < 0x10000) {
      bytes[0] = static_cast<char>(0xe0 | (code_point >> 12));
      count = 3;
    } else {
      bytes[0] = static_cast<char>(0xf0 | (code_point >> 18));
      count = 4;
    }
    for (uint32_t i = 1; i < count; ++i)
      bytes[i] = static_cast<char>(0x80 | ((code_point >> (6 * (count - 1 - i))) & 0x3f));
    out.put_sequence(bytes, count);
    produced += count;
  }
}

void put_wide_string(output &out, const specification &spec, const char16_t *text) {
  if (text == nullptr) {
    put_string(out, spec, nullptr);
    return;
  }
  const uint32_t length = measure_utf16(text, spec.has_precision ? spec.precision : no_limit);
  const uint32_t padding = spec.width > length ? spec.width - length : 0;
  if (!spec.left) out.repeat(' ', padding);
  put_utf16(out, text, length);
  if (spec.left) out.repeat(' ', padding);
}

// ---- Arguments ------------------------------------------------------------------

int64_t signed_argument(length_modifier length, va_list &arguments) {
  switch (length) {
    case length_modifier::hh: return static_cast<signed char>(va_arg(arguments, int));
    case length_modifier::h: return static_cast<short>(va_arg(arguments, int));
    // "l" is the platform's 32-bit long: its low 32 bits count on any host.
    case length_modifier::l: return static_cast<int32_t>(va_arg(arguments, long));
    case length_modifier::ll: return va_arg(arguments, long long);
    case length_modifier::none: break;
  }
  return va_arg(arguments, int);
}

uint64_t unsigned_argument(length_modifier length, va_list &arguments) {
  switch (length) {
    case length_modifier::hh: return static_cast<unsigned char>(va_arg(arguments, unsigned int));
    case length_modifier::h: return static_cast<unsigned short>(va_arg(arguments, unsigned int));
    case length_modifier::l: return static_cast<uint32_t>(va_arg(arguments, unsigned long));
    case length_modifier::ll: return va_arg(arguments, unsigned long long);
    case length_modifier::none: break;
  }
  return va_arg(arguments, unsigned int);
}

// Emits one conversion; false for a conversion character the language lacks.
bool put_conversion(output &out, const specification &spec, char conversion, va_list &arguments) {
  switch (conversion) {
    case 'd':
    case 'i': {
      const int64_t value = signed_argument(spec.length, arguments);
      // Negating in unsigned arithmetic prints the most negative value too.
      const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
      const char sign = value < 0 ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0;
      put_number(out, spec, conversion, magnitude, sign);
      return true;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      put_number(out, spec, conversion, unsigned_argument(spec.length, arguments), 0);
      return true;
    case 'p':
      put_number(out, spec, conversion, reinterpret_cast<uintptr_t>(va_arg(arguments, void *)), 0);
      return true;
    case 'c':
      if (spec.length == length_modifier::l) {
        const char16_t unit[2] = {static_cast<char16_t>(va_arg(arguments, int)), 0};
        specification whole = spec;
        whole.has_precision = false;
        put_wide_string(out, whole, unit);
      } else {
        const char byte = static_cast<char>(va_arg(arguments, int));
        put_field(out, spec, &byte, 1);
      }
      return true;
    case 's':
      if (spec.length == length_modifier::l)
        put_wide_string(out, spec, va_arg(arguments, const char16_t *));
      else
        put_string(out, spec, va_arg(arguments, const char *));
      return true;
  }
  return false;
}

}  // namespace

// 0x346DC5D7 / 2^43 is 1/10000 rounded up. Its excess first shows at
// x = 1,128,869,999; the largest group stays below that.
constexpr uint32_t reciprocal_exact_below = 1128869999u;
constexpr uint32_t largest_group = 0xffffu * (6 + 9496 + 7671) + 0xffffu * (1 + 5536 + 7296 + 656) / 10000;
static_assert(largest_group < reciprocal_exact_below);

uint32_t put_four_digits_div(char *end, uint32_t x) {
  const uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(x) * 0x346dc5d7u) >> 43);
  put_four_digits(end, x - 10000 * q);
  return q;
}

void put_four_digits(char *end, uint32_t x) {
  for (int i = 0; i < 3; ++i) {
    const uint32_t q = (x * 0xccd) >> 15;  // x / 10 for x below 16389
    *--end = static_cast<char>('0' + (x - 10 * q));
    x = q;
  }
  *--end = static_cast<char>('0' + x);
}

int vsnprintf(char *buffer, uint32_t size, const char *format, va_list arguments) {
  va_list args;
  va_copy(args, arguments);
  output out{buffer, size};

  const char *cursor = format;
  while (*cursor != 0) {
    if (*cursor != '%') {
      out.put(*cursor++);
      continue;
    }
    if (cursor[1] == '%') {
      out.put('%');
      cursor += 2;
      continue;
    }
    ++cursor;
    const specification spec = read_specification(cursor, args);
    if (!put_conversion(out, spec, *cursor, args)) break;
    ++cursor;
  }

  va_end(args);
  out.terminate();
  return static_cast<int>(out.position);
}

int snprintf(char *buffer, uint32_t size, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = vsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  return length;
}

}  // namespace stub
