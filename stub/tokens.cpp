// Token and number routines.
#include "stub/tokens.h"

#include "lib/string.h"

namespace stub {
namespace {

struct class_range {
  uint8_t first;
  uint8_t last;
  uint8_t classes;
};

constexpr class_range class_ranges[] = {
    {0x00, 0x08, CHAR_CONTROL},
    {0x09, 0x0d, CHAR_CONTROL | CHAR_WHITE_SPACE},
    {0x0e, 0x1f, CHAR_CONTROL},
    {0x20, 0x20, CHAR_WHITE_SPACE | CHAR_HARD_SPACE},
    {0x21, 0x2f, CHAR_PUNCTUATION},
    {0x30, 0x39, CHAR_DIGIT},
    {0x3a, 0x40, CHAR_PUNCTUATION},
    {0x41, 0x46, CHAR_UPPER | CHAR_HEX_LETTER},
    {0x47, 0x5a, CHAR_UPPER},
    {0x5b, 0x60, CHAR_PUNCTUATION},
    {0x61, 0x66, CHAR_LOWER | CHAR_HEX_LETTER},
    {0x67, 0x7a, CHAR_LOWER},
    {0x7b, 0x7e, CHAR_PUNCTUATION},
    {0x7f, 0x7f, CHAR_CONTROL},
    {0x80, 0x9f, 0},
    {0xa0, 0xa0, CHAR_WHITE_SPACE | CHAR_HARD_SPACE},
    {0xa1, 0xbf, CHAR_PUNCTUATION},
    {0xc0, 0xd6, CHAR_UPPER},
    {0xd7, 0xd7, CHAR_PUNCTUATION},
    {0xd8, 0xde, CHAR_UPPER},
    {0xdf, 0xf6, CHAR_LOWER},
    {0xf7, 0xf7, CHAR_PUNCTUATION},
    {0xf8, 0xff, CHAR_LOWER},
};

constexpr std::array<uint8_t, 256> build_char_class_table() {
  std::array<uint8_t, 256> table{};
  for (const class_range &range : class_ranges)
    for (uint32_t byte = range.first; byte <= range.last; ++byte) table[byte] = range.classes;
  return table;
}

bool is_candidate_digit(char c) {
  return (char_class_table[static_cast<uint8_t>(c)] & CHAR_CANDIDATE_DIGIT) != 0;
}

uint32_t digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  return static_cast<uint32_t>((c | 0x20) - 'a' + 10);
}

}  // namespace

constinit const std::array<uint8_t, 256> char_class_table = build_char_class_table();

const char *strstr(const char *text, const char *word) {
  const size_t word_length = strlen(word);
  if (word_length == 0) return text;
  for (size_t remaining = strlen(text); remaining >= word_length; --remaining, ++text)
    if (memcmp(text, word, word_length) == 0) return text;
  return nullptr;
}

int strncmp(const char *first, const char *second, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t a = static_cast<uint8_t>(first[i]);
    const uint8_t b = static_cast<uint8_t>(second[i]);
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) break;
  }
  return 0;
}

uint64_t parse_u64(const char *text, const char **end, uint32_t base) {
  if (base == 0) {
    if (text[0] == '0' && (text[1] | 0x20) == 'x' && is_candidate_digit(text[2])) {
      text += 2;
      base = 16;
    } else {
      base = text[0] == '0' ? 8 : 10;
    }
  } else if (base == 16 && text[0] == '0' && (text[1] | 0x20) == 'x') {
    text += 2;
  }

  uint64_t value = 0;
  for (; is_candidate_digit(*text); ++text) {
    const uint32_t digit = digit_value(*text);
    if (digit >= base) break;
    value = value * base + digit;
  }
  if (end != nullptr) *end = text;
  return value;
}

int32_t parse_long(const char *text, const char **end, uint32_t base) {
  if (*text == '-') return static_cast<int32_t>(0u - static_cast<uint32_t>(parse_u64(text + 1, end, base)));
  return static_cast<int32_t>(static_cast<uint32_t>(parse_u64(text, end, base)));
}

int read_int_option(const char **cursor, int32_t *value) {
  if (*cursor == nullptr || **cursor == 0) return INT_OPTION_NONE;

  const char *digits = *cursor;
  const bool negative = *digits == '-';
  if (negative) ++digits;
  const uint32_t magnitude = static_cast<uint32_t>(parse_u64(digits, cursor, 0));
  if (value != nullptr) *value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);

  if (*cursor == digits) return INT_OPTION_NONE;
  if (**cursor == ',') {
    ++*cursor;
    return INT_OPTION_COMMA;
  }
  if (**cursor == '-') return INT_OPTION_RANGE;
  return INT_OPTION_LAST;
}

const char *read_int_list(const char *text, uint32_t count, int32_t *values) {
  // i counts in 64 bits: with count 0 a range can add up to 2^32 at a time.
  int64_t i = 1;
  const char *cursor = text;
  while (count == 0 || i < count) {
    int32_t *slot = count == 0 ? &values[0] : &values[i];
    const int result = read_int_option(&cursor, slot);
    if (result == INT_OPTION_NONE) break;
    if (result == INT_OPTION_RANGE) {
      const int32_t start = *slot;
      const int32_t end = parse_long(++cursor, nullptr, 0);
      const int64_t room = count == 0 ? 0 : count - i;
      int64_t written = 0;
      for (int64_t v = start; v < end && written < room; ++v, ++written) slot[written] = static_cast<int32_t>(v);
      if (end < start) break;
      i += static_cast<int64_t>(end) - start;
      continue;
    }
    ++i;
    if (result == INT_OPTION_LAST) break;
  }
  // A range that runs past the array is stored only as far as it fits; the
  // count says how many elements hold items, never more than there are.
  int64_t items = i - 1;
  if (count != 0 && items > static_cast<int64_t>(count) - 1) items = static_cast<int64_t>(count) - 1;
  values[0] = static_cast<int32_t>(items);
  return cursor;
}

uint64_t parse_size(const char *text, const char **end) {
  const char *cursor;
  uint64_t size = parse_u64(text, &cursor, 0);
  constexpr char suffixes[] = "KMGTPE";
  for (uint32_t i = 0; suffixes[i] != 0; ++i) {
    if ((*cursor & ~0x20) == suffixes[i]) {
      size <<= 10 * (i + 1);
      ++cursor;
      break;
    }
  }
  if (end != nullptr) *end = cursor;
  return size;
}

int option_list_has(const char *list, const char *word) {
  const uint32_t length = static_cast<uint32_t>(strlen(word));
  while (*list != 0) {
    if (strncmp(list, word, length) == 0 && ends_item(list[length])) return 1;
    while (!ends_item(*list)) ++list;
    if (*list == ',') ++list;
  }
  return 0;
}

char *split_next_arg(char *text, char **name, char **value) {
  char *const token = text;
  const bool leading_quote = *text == '"';
  if (leading_quote) ++text;
  bool in_quotes = leading_quote;

  char *equals = nullptr;
  char *terminator = text;
  for (; *terminator != 0; ++terminator) {
    if (!in_quotes && is_white_space(*terminator)) break;
    if (*terminator == '=' && equals == nullptr && terminator != text) equals = terminator;
    if (*terminator == '"') in_quotes = !in_quotes;
  }
  // The token's last byte; an empty unquoted token (a caller that did not
  // skip white space first) has none.
  char *const last = terminator > token ? terminator - 1 : nullptr;

  *name = text;
  if (equals != nullptr) {
    *equals = 0;
    char *start = equals + 1;
    if (*start == '"') {
      ++start;
      if (last != nullptr && *last == '"') *last = 0;
    }
    *value = start;
  } else {
    *value = nullptr;
  }
  if (leading_quote && *last == '"') *last = 0;  // last is at least the quote itself

  char *next = terminator;
  if (*next != 0) *next++ = 0;
  return skip_white_space(next);
}

const char *skip_white_space(const char *text) {
  while (is_white_space(*text)) ++text;
  return text;
}

}  // namespace stub
