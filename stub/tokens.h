// The stub's small text routines over NUL-terminated 8-bit text: searching,
// bounded comparison, cutting a command line into name=value tokens, word
// lists, and number readers. They allocate nothing, print nothing and never
// fail.
#pragma once

#include <stdint.h>

#include <array>

#pragma GCC visibility push(hidden)

namespace stub {

// Class bits of char_class_table, which classifies ISO 8859-1.
constexpr uint8_t CHAR_UPPER = 0x01;
constexpr uint8_t CHAR_LOWER = 0x02;
constexpr uint8_t CHAR_DIGIT = 0x04;
constexpr uint8_t CHAR_CONTROL = 0x08;
constexpr uint8_t CHAR_PUNCTUATION = 0x10;
constexpr uint8_t CHAR_WHITE_SPACE = 0x20;
constexpr uint8_t CHAR_HEX_LETTER = 0x40;
constexpr uint8_t CHAR_HARD_SPACE = 0x80;
// '0'-'9', 'A'-'F' and 'a'-'f': the bytes that may be a digit in some base.
constexpr uint8_t CHAR_CANDIDATE_DIGIT = CHAR_DIGIT | CHAR_HEX_LETTER;

extern const std::array<uint8_t, 256> char_class_table;

inline bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }
// The end of an item of a comma-separated list: a ',' or the NUL.
inline bool ends_item(char c) { return c == ',' || c == 0; }

// White space that separates tokens: the ASCII kind only. The command line
// is UTF-8, where 0xA0 (white space in the table's Latin-1) is a
// continuation byte, as in U+00A0 (C2 A0) or U+00E0 (C3 A0).
inline bool is_white_space(char c) {
  const auto byte = static_cast<uint8_t>(c);
  return byte < 0x80 && (char_class_table[byte] & CHAR_WHITE_SPACE) != 0;
}

// First occurrence of word in text; text itself for an empty word; null when
// there is none.
const char *strstr(const char *text, const char *word);

// Compares at most n bytes as unsigned values, stopping after a common NUL.
// Returns -1, 0 or 1.
int strncmp(const char *first, const char *second, uint32_t n);

// Reads an unsigned number in base 2 to 16, or with base 0 detects "0x" (hex,
// when a digit follows) and a leading "0" (octal). Wraps modulo 2^64. end, if
// given, receives the first position not consumed.
uint64_t parse_u64(const char *text, const char **end, uint32_t base);

// parse_u64 after an optional '-', taken to 32 bits.
int32_t parse_long(const char *text, const char **end, uint32_t base);

// What read_int_option found after a number.
enum int_option_result : int {
  INT_OPTION_NONE = 0,   // no number (or no text)
  INT_OPTION_LAST = 1,   // a number, and nothing of the list follows
  INT_OPTION_COMMA = 2,  // a number and ',': the cursor is past the comma
  INT_OPTION_RANGE = 3,  // a number and '-': the cursor is on the '-'
};

// Reads one item of a number list at the cursor and advances it.
int read_int_option(const char **cursor, int32_t *value);

// Reads a list such as 1,3-5,8 into values[1..count-1] and the number of
// items into values[0]; count 0 counts without storing the items. Returns
// where reading stopped.
const char *read_int_list(const char *text, uint32_t count, int32_t *values);

// A number with an optional K, M, G, T, P or E suffix (powers of 1024).
uint64_t parse_size(const char *text, const char **end);

// 1 when an item of the comma-separated list is exactly word, else 0.
int option_list_has(const char *list, const char *word);

// Cuts off the token that starts at text by writing NULs into it: the name,
// and the value after the first '=' (null without one), with enclosing
// double quotes removed. Returns the start of the next token.
char *split_next_arg(char *text, char **name, char **value);

const char *skip_white_space(const char *text);
inline char *skip_white_space(char *text) {
  return const_cast<char *>(skip_white_space(static_cast<const char *>(text)));
}

}  // namespace stub

#pragma GCC visibility pop
