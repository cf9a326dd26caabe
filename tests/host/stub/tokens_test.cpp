// The token and number library.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "stub/tokens.h"

namespace {

TEST(CharClassTable, WhiteSpaceAndCandidateDigits) {
  // Both flags are checked over all 256 entries, so a stray bit at any byte fails.
  for (int byte = 0; byte < 256; ++byte) {
    const uint8_t entry = stub::char_class_table[byte];
    const bool white = (byte >= 0x09 && byte <= 0x0d) || byte == 0x20 || byte == 0xa0;
    const bool candidate = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'F') || (byte >= 'a' && byte <= 'f');
    // The byte 0xA0 counts as white space in this table, although is_white_space, tested further
    // down, refuses it.
    EXPECT_EQ((entry & stub::CHAR_WHITE_SPACE) != 0, white) << byte;
    EXPECT_EQ((entry & stub::CHAR_CANDIDATE_DIGIT) != 0, candidate) << byte;
  }
  // A few entries of the Latin-1 half, whole.
  EXPECT_EQ(stub::char_class_table[0x00], 0x08);
  EXPECT_EQ(stub::char_class_table[0x20], 0xa0);
  EXPECT_EQ(stub::char_class_table['A'], 0x41);
  EXPECT_EQ(stub::char_class_table['g'], 0x02);
  EXPECT_EQ(stub::char_class_table[0x7f], 0x08);
  EXPECT_EQ(stub::char_class_table[0x85], 0x00);
  EXPECT_EQ(stub::char_class_table[0xd7], 0x10);
  EXPECT_EQ(stub::char_class_table[0xdf], 0x02);
  EXPECT_EQ(stub::char_class_table[0xde], 0x01);
  EXPECT_EQ(stub::char_class_table[0xf7], 0x10);
  EXPECT_EQ(stub::char_class_table[0xff], 0x02);
}

TEST(Strstr, Cases) {
  struct Case {
    const char *text;
    const char *word;
    int at;  // -1: not found
  };
  // An empty word is found at offset 0, even in an empty text. In "aab" the search for "ab"
  // matches one character, fails on the second and must resume at offset 1, not after the failed
  // part.
  const Case cases[] = {
      {"abc", "", 0},          {"", "", 0},           {"", "a", -1},          {"ab", "abc", -1},
      {"abc", "abc", 0},       {"xabcabc", "abc", 1}, {"dtb=a.dtb", "dtb=", 0}, {"x dtb=y", "dtb=", 2},
      {"aab", "ab", 1},        {"abab", "bab", 1},    {"abc", "c", 2},          {"abc", "d", -1},
  };
  for (const Case &c : cases) {
    const char *found = stub::strstr(c.text, c.word);
    EXPECT_EQ(found == nullptr ? -1 : found - c.text, c.at) << c.text << " / " << c.word;
  }
}

TEST(Strncmp, Cases) {
  struct Case {
    const char *first;
    const char *second;
    uint32_t n;
    int result;
  };
  // The result is exactly -1, 0 or 1, not just a sign. Comparison stops at a shared terminator, so
  // "a\0x" equals "a\0y" with n at 3, and bytes compare as unsigned, so 0xE9 sorts after 'a'. With
  // n at 0 nothing is compared.
  const Case cases[] = {
      {"abc", "abd", 3, -1},  {"abd", "abc", 3, 1},        {"abc", "abd", 2, 0},   {"abc", "xyz", 0, 0},
      {"a\0x", "a\0y", 3, 0}, {"\xe9", "a", 1, 1},         {"a", "\xe9", 1, -1},   {"ab", "abc", 3, -1},
      {"abc", "ab", 3, 1},    {"same", "same", 100, 0},    {"zzzz", "a", 4, 1},    {"", "", 5, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(stub::strncmp(c.first, c.second, c.n), c.result) << c.first << " " << c.second;
}

TEST(ParseU64, Cases) {
  struct Case {
    const char *text;
    uint32_t base;
    uint64_t value;
    // Offset of the first character that was not consumed; 0 when there was no number.
    int end;
  };
  // Base 0 picks the base from the prefix: "017" is octal, 1 * 8 + 7 = 15, and "09" stops at the 9
  // because it is no octal digit. Overflow drops the high bits but still consumes every digit:
  // 0x10000000000000001 is 2^64 + 1 and gives 1, ending at 19. A digit too large for the base ends
  // the number, so "1012" in base 2 reads 101, which is 5.
  const Case cases[] = {
      {"0x1f", 0, 31, 4},
      {"0X1F", 0, 31, 4},
      {"017", 0, 15, 3},
      {"0xg", 0, 0, 1},  // not a prefix: octal 0, ending on the 'x'
      {"09", 0, 0, 1},
      {"zz", 0, 0, 0},
      {"", 0, 0, 0},
      {"123abc", 0, 123, 3},
      {"18446744073709551615", 0, UINT64_MAX, 20},
      {"18446744073709551616", 0, 0, 20},  // wraps
      {"0x10000000000000001", 0, 1, 19},
      {"0xg", 16, 0, 2},  // base 16 skips the prefix whatever follows
      {"0x1f", 16, 31, 4},
      {"1f", 16, 31, 2},
      {"0x1f", 10, 0, 1},
      {"1011", 2, 11, 4},
      {"1012", 2, 5, 3},
      {"777", 8, 511, 3},
      {"zZ", 36, 0, 0},  // letters past f are never digits
      {"-5", 10, 0, 0},
      {" 5", 10, 0, 0},
  };
  for (const Case &c : cases) {
    const char *end = nullptr;
    EXPECT_EQ(stub::parse_u64(c.text, &end, c.base), c.value) << c.text << " base " << c.base;
    EXPECT_EQ(end - c.text, c.end) << c.text << " base " << c.base;
  }
  // The end pointer is optional.
  EXPECT_EQ(stub::parse_u64("42", nullptr, 0), 42u);
}

TEST(ParseLong, Cases) {
  const char *end;
  // The sign comes before the prefix, and base 0 still recognises the 0x after it.
  EXPECT_EQ(stub::parse_long("-0x10", &end, 0), -16);
  // The value is cut to 32 bits without clamping: 4294967295 is 2^32 - 1, all ones, and so becomes
  // -1.
  EXPECT_EQ(stub::parse_long("4294967295", nullptr, 0), -1);
  EXPECT_EQ(stub::parse_long("2147483648", nullptr, 0), INT32_MIN);
  // Negating 2^31 gives the same 32 bits, so this and the line above agree.
  EXPECT_EQ(stub::parse_long("-2147483648", nullptr, 0), INT32_MIN);
  EXPECT_EQ(stub::parse_long("12", &end, 0), 12);
  // One minus is taken as the sign; the second is no digit, so the value is 0. A plus is not
  // accepted as a sign at all.
  EXPECT_EQ(stub::parse_long("--1", &end, 0), 0);
  EXPECT_EQ(stub::parse_long("+1", &end, 0), 0);
}

TEST(ReadIntOption, Cases) {
  struct Case {
    const char *text;
    // 0 means no number, 1 a number alone, 2 a number with a comma after it, 3 a number with a
    // dash after it.
    int result;
    int32_t value;
    int cursor;
  };
  // A comma is consumed but a dash is not: "5,6" leaves the cursor at 2, on the 6, while "5-6"
  // leaves it at 1, on the dash. A lone "-" is consumed as a sign even though no number follows.
  const Case cases[] = {
      {"5", 1, 5, 1},   {"5,6", 2, 5, 2},     {"5-6", 3, 5, 1},  {"-5", 1, -5, 2},  {"-", 0, 0, 1},
      {"x", 0, 0, 0},   {"0x10,", 2, 16, 5},  {"7 ", 1, 7, 1},   {"-0x8-", 3, -8, 4},
  };
  for (const Case &c : cases) {
    const char *cursor = c.text;
    // An arbitrary start value, so the "-" and "x" rows prove that 0 is stored even when no number
    // was read.
    int32_t value = 12345;
    EXPECT_EQ(stub::read_int_option(&cursor, &value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(cursor - c.text, c.cursor) << c.text;
  }
  // Nothing to read: the value is left alone.
  const char *empty = "";
  int32_t untouched = 99;
  EXPECT_EQ(stub::read_int_option(&empty, &untouched), 0);
  EXPECT_EQ(untouched, 99);
  const char *none = nullptr;
  EXPECT_EQ(stub::read_int_option(&none, &untouched), 0);
  const char *no_value = "3,";
  // Without a place for the value the number is still parsed and the comma reported.
  EXPECT_EQ(stub::read_int_option(&no_value, nullptr), 2);
}

TEST(ReadIntList, Lists) {
  struct Case {
    const char *text;
    std::vector<int32_t> items;  // expected count, then the items
    int stop;
  };
  // Ranges are expanded: "1,3-5,8" yields 1, 3, 4, 5, 8, so the count is 5. In "-2--1" the first
  // dash is a sign, the second marks the range and the third is a sign again. A trailing comma is
  // consumed, and the list ends there.
  const Case cases[] = {
      {"1,3-5,8", {5, 1, 3, 4, 5, 8}, 7},
      {"3-3", {1, 3}, 3},
      {"", {0}, 0},
      {"x", {0}, 0},
      {"1,2,", {2, 1, 2}, 4},
      {"-2--1", {2, -2, -1}, 5},
      {"7 rest", {1, 7}, 1},
  };
  for (const Case &c : cases) {
    int32_t values[10];
    // The filler differs from every expected item, so a slot that was counted but not stored fails
    // the comparison.
    std::fill(std::begin(values), std::end(values), -999);
    const char *stop = stub::read_int_list(c.text, 10, values);
    EXPECT_EQ(stop - c.text, c.stop) << c.text;
    EXPECT_EQ(std::vector<int32_t>(values, values + c.items.size()), c.items) << c.text;
  }

  int32_t values[10] = {};
  // A descending range leaves the count at 0, yet its first number has already been stored. Only
  // the count tells which elements hold items.
  stub::read_int_list("5-3", 10, values);
  EXPECT_EQ(values[0], 0);
  EXPECT_EQ(values[1], 5);
}

TEST(ReadIntList, CountingOnly) {
  int32_t count = -1;
  // With a size of 0 only the count is written, so a single integer is enough room. Both ends of a
  // range are included, hence 1000000001 here.
  stub::read_int_list("1,3-5,8", 0, &count);
  EXPECT_EQ(count, 5);
  stub::read_int_list("0-1000000000", 0, &count);
  EXPECT_EQ(count, 1000000001);
}

TEST(ReadIntList, CountNeverPassesTheArray) {
  // A range longer than the room left stores what fits; the count says how
  // many elements hold items.
  int32_t values[5] = {-1, -1, -1, -1, -1};
  // The size of 4 includes the count's own element, which leaves room for three items.
  stub::read_int_list("1-100", 4, values);
  EXPECT_EQ(values[0], 3);
  EXPECT_EQ(std::vector<int32_t>(values + 1, values + 4), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(values[4], -1);  // past the array given

  int32_t three[3] = {-1, -1, -1};
  stub::read_int_list("4,5,6,7", 3, three);
  EXPECT_EQ(three[0], 2);
  EXPECT_EQ(three[1], 4);
  EXPECT_EQ(three[2], 5);
}

TEST(ParseSize, Cases) {
  struct Case {
    const char *text;
    uint64_t value;
    int end;
  };
  // Each suffix step multiplies by 1024, from k at 2^10 to E at 2^60, in either case. Only one
  // suffix is taken: "5kk" is 5 * 1024 and ends on the second k. An unknown letter is left unread,
  // while a lone "k" is consumed and gives 0.
  const Case cases[] = {
      {"4k", 4096, 2},       {"4K", 4096, 2},           {"1E", uint64_t{1} << 60, 2}, {"16X", 16, 2},
      {"2m", 2u << 20, 2},   {"3G", 3ull << 30, 2},     {"1t", 1ull << 40, 2},        {"1P", 1ull << 50, 2},
      {"0x10k", 16384, 5},   {"100", 100, 3},           {"k", 0, 1},                  {"5kk", 5120, 2},
  };
  for (const Case &c : cases) {
    const char *end;
    EXPECT_EQ(stub::parse_size(c.text, &end), c.value) << c.text;
    EXPECT_EQ(end - c.text, c.end) << c.text;
  }
}

TEST(OptionListHas, Cases) {
  struct Case {
    const char *list;
    const char *word;
    int result;
  };
  // A word must fill the whole space between commas. Blanks are not trimmed, so " debug" does not
  // match, and empty entries are passed over. The last two rows check that an option and its "no_"
  // form are never taken for each other.
  const Case cases[] = {
      {"novamap,debug", "debug", 1}, {"debugger", "debug", 0},      {"novamap, debug", "debug", 0},
      {"debug", "debug", 1},         {"", "debug", 0},              {"debug,", "debug", 1},
      {",debug", "debug", 1},        {"a,,b", "b", 1},              {"deb", "debug", 0},
      {"nochunk,novamap", "novamap", 1}, {"xdebug", "debug", 0},    {"disable_early_pci_dma", "no_disable_early_pci_dma", 0},
      {"no_disable_early_pci_dma", "disable_early_pci_dma", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(stub::option_list_has(c.list, c.word), c.result) << c.list << " / " << c.word;
}

TEST(SplitNextArg, Tokens) {
  struct Case {
    const char *text;
    const char *name;
    // No value means the token had no separating '='; an empty string means that nothing followed
    // it.
    std::optional<std::string> value;
    const char *rest;
  };
  // The first '=' past the token's first character splits it, so "name=a=b" has the value "a=b",
  // "=x" is all name and "==x" is the name "=". An opening quote is dropped, and a closing one
  // only where it ends the token or its value: "\"a b\"=c" therefore keeps the second quote in its
  // name.
  const Case cases[] = {
      {"quiet", "quiet", std::nullopt, ""},
      {"quiet  next", "quiet", std::nullopt, "next"},
      {"a=b c", "a", "b", "c"},
      {"name=a=b", "name", "a=b", ""},
      {"=x", "=x", std::nullopt, ""},
      {"==x", "=", "x", ""},
      {"empty= x", "empty", "", "x"},
      {"k=\"v with space\" n", "k", "v with space", "n"},
      {"\"quiet\" n", "quiet", std::nullopt, "n"},
      {"\"a b\"=c d", "a b\"", "c", "d"},
      {"\"k=v w\" n", "k", "v w", "n"},
      {"k=\"open to the end", "k", "open to the end", ""},
      {"\"unclosed rest of\tline", "unclosed rest of\tline", std::nullopt, ""},
      {"mid\"dle\" x", "mid\"dle\"", std::nullopt, "x"},
      {"k=\"\" n", "k", "", "n"},
      {"k=\"", "k", "", ""},
      {"\"", "", std::nullopt, ""},
      {"tab\tnext", "tab", std::nullopt, "next"},
      // UTF-8 characters whose last byte is 0xA0 stay inside their token.
      {"x\xc2\xa0quiet next", "x\xc2\xa0quiet", std::nullopt, "next"},
      {"k=\xc3\xa0 n", "k", "\xc3\xa0", "n"},
      {"\xa0quiet", "\xa0quiet", std::nullopt, ""},
  };
  for (const Case &c : cases) {
    // The tokens are cut out of the text in place, so each row needs a writable copy that outlives
    // the checks.
    std::string buffer(c.text);
    char *name = nullptr;
    // A non-null start value, so a null result must have been stored by the call.
    char *value = reinterpret_cast<char *>(1);
    char *rest = stub::split_next_arg(buffer.data(), &name, &value);
    EXPECT_STREQ(name, c.name) << c.text;
    if (c.value) {
      // Asserted, because the next line builds a string from the pointer.
      ASSERT_NE(value, nullptr) << c.text;
      EXPECT_EQ(std::string(value), *c.value) << c.text;
    } else {
      EXPECT_EQ(value, nullptr) << c.text;
    }
    EXPECT_STREQ(rest, c.rest) << c.text;
  }
}

TEST(SplitNextArg, EmptyTokenStaysInsideTheBuffer) {
  // A caller that did not skip white space first gets an empty name.
  char buffer[] = "x y";
  char *name;
  char *value;
  char *rest = stub::split_next_arg(buffer + 1, &name, &value);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(value, nullptr);
  EXPECT_STREQ(rest, "y");
  // The byte in front of the empty token must stay as it was; a check for a closing quote at the
  // token's last character would otherwise reach it.
  EXPECT_EQ(buffer[0], 'x');
}

TEST(IsWhiteSpace, OnlyAsciiWhiteSpace) {
  // The table's Latin-1 white space includes 0xA0; a UTF-8 command line
  // holds that byte only inside a character.
  for (int byte = 0; byte < 256; ++byte) {
    const bool white = (byte >= 0x09 && byte <= 0x0d) || byte == 0x20;
    // Where char is signed, bytes from 0x80 up arrive as negative values, so this also covers the
    // conversion needed before any table lookup.
    EXPECT_EQ(stub::is_white_space(static_cast<char>(byte)), white) << byte;
  }
}

TEST(SkipWhiteSpace, Cases) {
  const char text[] = " \t\r\n\v\fx";
  EXPECT_EQ(stub::skip_white_space(text), text + 6);
  const char no_break[] = "\xc2\xa0x";  // U+00A0 is a character, not a separator
  EXPECT_EQ(stub::skip_white_space(no_break), no_break);
  const char continuation[] = "\xa0x";
  EXPECT_EQ(stub::skip_white_space(continuation), continuation);
  const char only[] = "  ";
  // The terminator is not white space, so a blank text ends the skip at its end.
  EXPECT_EQ(stub::skip_white_space(only), only + 2);
  const char none[] = "x ";
  EXPECT_EQ(stub::skip_white_space(none), none);
  const char high[] = "\x85x";  // not white space in Latin-1
  EXPECT_EQ(stub::skip_white_space(high), high);
}

}  // namespace
