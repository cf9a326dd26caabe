// The formatter where it defines its own behaviour, or where the host's
// printf cannot be the reference: %p, %ls and %lc, unknown conversions, the
// buffer rules and the decimal method.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <random>
#include <string>

#include "stub/format.h"

namespace {

struct Formatted {
  int result;
  std::string text;
};

// Formats into a buffer of the given size, pre-filled with '#', and returns
// the result and the whole buffer, so that a test sees every stored byte.
Formatted format_sized(uint32_t size, const char *format, ...) {
  std::string buffer(size, '#');
  va_list arguments;
  va_start(arguments, format);
  const int result = stub::vsnprintf(buffer.data(), size, format, arguments);
  va_end(arguments);
  return {result, buffer};
}

// Formats into a large buffer and returns the text up to the terminator;
// checks that the result is the text's length.
template <typename... A>
std::string format(const char *format, A... arguments) {
  char buffer[512];
  const int result = stub::snprintf(buffer, sizeof buffer, format, arguments...);
  const std::string text(buffer);
  EXPECT_EQ(result, static_cast<int>(text.size())) << "format " << format;
  return text;
}

TEST(Format, SizeZeroStoresNothingAndCountsEverything) {
  EXPECT_EQ(stub::snprintf(nullptr, 0, "abc%d", 12345), 8);
  const Formatted cut = format_sized(5, "abcdefg");
  EXPECT_EQ(cut.result, 7);
  EXPECT_EQ(cut.text, std::string("abcd\0", 5));
  const Formatted one = format_sized(1, "xyz");
  EXPECT_EQ(one.result, 3);
  EXPECT_EQ(one.text, std::string("\0", 1));
}

TEST(Format, ExtremeIntegers) {
  EXPECT_EQ(format("%d", INT_MIN), "-2147483648");
  EXPECT_EQ(format("%lld", LLONG_MIN), "-9223372036854775808");
  EXPECT_EQ(format("%llu", ULLONG_MAX), "18446744073709551615");
  EXPECT_EQ(format("%llx", ULLONG_MAX), "ffffffffffffffff");
  EXPECT_EQ(format("%llo", ULLONG_MAX), "1777777777777777777777");
  EXPECT_EQ(format("%u", UINT_MAX), "4294967295");
}

TEST(Format, FlagsWidthAndPrecision) {
  EXPECT_EQ(format("%5d", -42), "  -42");
  EXPECT_EQ(format("%-5d|", -42), "-42  |");
  EXPECT_EQ(format("%05d", -42), "-0042");
  EXPECT_EQ(format("%+d % d %+ d %+u", 5, 5, 5, 5u), "+5  5 +5 5");
  EXPECT_EQ(format("%08.3d", 7), "     007");
  EXPECT_EQ(format("[%.0d][%5.0d][%.0hhu][%.0hhu]", 0, 0, 0, 24), "[][     ][][24]");
  EXPECT_EQ(format("%#o %#o %#x %#x %#06X %x %#u", 8, 0, 255, 0, 0xab, 0xab, 5), "010 0 0xff 0x0 0X00AB ab 5");
  EXPECT_EQ(format("%hhu %hd %hhd %lu", 0x1ff, 0x18000, 0xff, 7ul), "255 -32768 -1 7");
  EXPECT_EQ(format("%*d|", -4, 7), "7   |");
  EXPECT_EQ(format("%.*s", -1, "whole"), "whole");
  EXPECT_EQ(format("%-*.*d|", 6, 3, 5), "005   |");
}

TEST(Format, LongIsThirtyTwoBits) {
  // "l" is the image's 32-bit long; on a 64-bit host only the low half counts.
  EXPECT_EQ(format("%lx", 0x123456789abcdef0ul), "9abcdef0");
  EXPECT_EQ(format("%ld", static_cast<long>(0xffffffffl)), "-1");
}

TEST(Format, Pointers) {
  void *p = reinterpret_cast<void *>(uintptr_t{0x1234});
  EXPECT_EQ(format("%p", p), "00001234");
  EXPECT_EQ(format("%010p", p), "0000001234");
  EXPECT_EQ(format("%#p", p), "0x00001234");
  EXPECT_EQ(format("%.2p", p), "1234");
  EXPECT_EQ(format("%llp|%-10p|", p, p), "00001234|00001234  |");
  EXPECT_EQ(format("%p", nullptr), "00000000");
}

TEST(Format, ByteStrings) {
  EXPECT_EQ(format("%s", static_cast<const char *>(nullptr)), "(null)");
  EXPECT_EQ(format("[%.3s]", static_cast<const char *>(nullptr)), "[]");
  EXPECT_EQ(format("%.8s", static_cast<const char *>(nullptr)), "(null)");
  EXPECT_EQ(format("%.2s", "abc"), "ab");
  EXPECT_EQ(format("%05s|%-4s|", "ab", "ab"), "   ab|ab  |");
  EXPECT_EQ(format("%hhs%hs%lls", "a", "b", "c"), "abc");  // modifiers other than l are ignored
}

TEST(Format, Characters) {
  EXPECT_EQ(format("%c", 0x141), "A");
  EXPECT_EQ(format("%3c|%-3c|", 'A', 'B'), "  A|B  |");
  const Formatted nul = format_sized(8, "a%cb", 0);
  EXPECT_EQ(nul.result, 3);
  EXPECT_EQ(nul.text.substr(0, 4), std::string("a\0b\0", 4));
}

TEST(Format, WideStrings) {
  const char16_t text[] = {0x00e9, 0x20ac, 0xd83d, 0xde00, 0};
  const std::string all = "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
  EXPECT_EQ(format("%ls", text), all);
  EXPECT_EQ(format("%.5ls", text), all.substr(0, 5));
  EXPECT_EQ(format("%.8ls", text), all.substr(0, 5));  // three bytes left: a pair needs four
  EXPECT_EQ(format("%.9ls", text), all);
  EXPECT_EQ(format("%4ls|%-4ls|", u"\u00e9", u"\u00e9"), "  \xc3\xa9|\xc3\xa9  |");
  EXPECT_EQ(format("%ls", u"plain ASCII"), "plain ASCII");
  EXPECT_EQ(format("%ls", static_cast<const char16_t *>(nullptr)), "(null)");
  EXPECT_EQ(format("[%.5ls]", static_cast<const char16_t *>(nullptr)), "[]");
}

TEST(Format, UnpairedSurrogatesBecomeReplacementCharacters) {
  const char16_t low[] = {0xdc00, 0};
  const char16_t high_then_a[] = {0xd800, 0x0041, 0};
  const char16_t high_at_end[] = {0x0041, 0xd800, 0};
  EXPECT_EQ(format("%ls", low), "\xef\xbf\xbd");
  EXPECT_EQ(format("%ls", high_then_a), "\xef\xbf\xbd" "A");
  EXPECT_EQ(format("[%.3ls]", high_then_a), "[]");
  EXPECT_EQ(format("%.4ls", high_then_a), "\xef\xbf\xbd" "A");
  EXPECT_EQ(format("%ls", high_at_end), "A\xef\xbf\xbd");
}

TEST(Format, WideCharacters) {
  EXPECT_EQ(format("%lc", 0x20ac), "\xe2\x82\xac");
  EXPECT_EQ(format("[%lc]", 0), "[]");
  EXPECT_EQ(format("[%3lc]", 0), "[   ]");
  EXPECT_EQ(format("%lc", 0xd800), "\xef\xbf\xbd");
  EXPECT_EQ(format("%lc", 0x10041), "A");  // the low 16 bits
  EXPECT_EQ(format("%.0lc", 'x'), "x");    // no precision applies
}

TEST(Format, MultiByteCharactersAreNeverCut) {
  // Units a, e-acute: with size 4 all three bytes fit before the NUL; with
  // size 3 the two-byte character is left out whole.
  const Formatted fits = format_sized(4, "%ls", u"a\u00e9");
  EXPECT_EQ(fits.result, 3);
  EXPECT_EQ(fits.text, std::string("a\xc3\xa9\0", 4));
  const Formatted cut = format_sized(3, "%ls", u"a\u00e9");
  EXPECT_EQ(cut.result, 3);
  EXPECT_EQ(cut.text, std::string("a\0\0", 3));

  // Over every buffer size, the stored text is a whole-character prefix.
  const char16_t text[] = {'x', 0x00e9, 0x20ac, 0xd83d, 0xde00, 'y', 0x07ff, 0};
  const std::string all = format("%ls", text);
  for (uint32_t size = 1; size <= all.size() + 2; ++size) {
    const Formatted f = format_sized(size, "%ls", text);
    EXPECT_EQ(f.result, static_cast<int>(all.size()));
    const std::string stored(f.text.c_str());
    EXPECT_LT(stored.size(), size);
    EXPECT_EQ(all.compare(0, stored.size(), stored), 0) << "size " << size;
    const bool at_boundary = stored.size() == all.size() || (static_cast<uint8_t>(all[stored.size()]) & 0xc0) != 0x80;
    EXPECT_TRUE(at_boundary) << "size " << size;
  }
}

TEST(Format, PrecisionAsCommandLineBuilderUsesIt) {
  // "%.*ls" with precision n into n + 1 bytes stores exactly n bytes.
  const char16_t line[] = {'a', 0x00e9, ' ', 0x20ac, 0};
  for (int n : {0, 1, 3, 4, 7}) {
    const Formatted f = format_sized(static_cast<uint32_t>(n + 1), "%.*ls", n, line);
    EXPECT_EQ(f.result, n);
    EXPECT_EQ(f.text.size(), static_cast<size_t>(n + 1));
    EXPECT_EQ(f.text[static_cast<size_t>(n)], '\0');
  }
  // An unpaired high surrogate right before the limit is left out by the
  // measure: the text ends three bytes early.
  const char16_t lone_high[] = {'a', 0xd800, ' ', 0};
  const Formatted f = format_sized(5, "%.*ls", 4, lone_high);
  EXPECT_EQ(f.result, 1);
  EXPECT_EQ(f.text.substr(0, 2), std::string("a\0", 2));
}

TEST(Format, UnknownConversionsEndTheOutput) {
  struct Case {
    const char *format;
    const char *expected;
  };
  const Case cases[] = {
      {"abc%", "abc"},     {"ab%fcd", "ab"},   {"x%5%y", "x"},      {"%%", "%"},       {"a%%b", "a%b"},
      {"a%-", "a"},        {"a%-08", "a"},     {"a%.3", "a"},       {"a%l", "a"},      {"a%lhd", "a"},
      {"a%hld", "a"},      {"a%zu", "a"},      {"a%jd", "a"},       {"a%td", "a"},     {"a%Lf", "a"},
      {"a%qd", "a"},       {"a%n", "a"},       {"a%e", "a"},        {"a%g", "a"},      {"a%lllx", "a"},
      {"a%hhhd", "a"},     {"a%S", "a"},       {"a%C", "a"},        {"a% ", "a"},
  };
  for (const Case &c : cases) {
    const Formatted f = format_sized(32, c.format, 1, 2, 3);
    EXPECT_EQ(f.result, static_cast<int>(strlen(c.expected))) << c.format;
    EXPECT_STREQ(f.text.c_str(), c.expected) << c.format;
  }
}

TEST(Format, HugeWidthsCostOnlyWhatIsStored) {
  const auto start = std::chrono::steady_clock::now();
  const Formatted f = format_sized(8, "%2147483647d", 5);
  EXPECT_EQ(f.result, INT_MAX);
  EXPECT_EQ(f.text, std::string("       \0", 8));
  // Beyond 2^32 - 1 bytes the count saturates instead of wrapping.
  const Formatted three = format_sized(4, "%2147483647d%2147483647d%2147483647dab", 1, 2, 3);
  EXPECT_EQ(static_cast<uint32_t>(three.result), UINT32_MAX);
  EXPECT_EQ(three.text, std::string("   \0", 4));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(DecimalMethod, FourDigitsForEveryValueBelowTenThousand) {
  for (uint32_t x = 0; x < 10000; ++x) {
    char digits[4];
    stub::put_four_digits(digits + 4, x);
    char expected[5];
    std::snprintf(expected, sizeof expected, "%04u", x);
    ASSERT_EQ(std::string(digits, 4), expected);
  }
}

TEST(DecimalMethod, QuotientIsExactOverEveryGroup) {
  // The reciprocal is a little too large, so its error is largest just below
  // each multiple of 10000; every such neighbourhood up to the bound is
  // checked. The largest group the method forms is 1,125,520,955.
  constexpr uint32_t bound = 1128869999u;
  for (uint64_t m = 0; m <= bound; m += 10000) {
    for (uint64_t x = m == 0 ? 0 : m - 2; x <= m + 1 && x < bound; ++x) {
      char digits[4];
      const uint32_t q = stub::put_four_digits_div(digits + 4, static_cast<uint32_t>(x));
      ASSERT_EQ(q, x / 10000) << x;
      char expected[5];
      std::snprintf(expected, sizeof expected, "%04u", static_cast<unsigned>(x % 10000));
      ASSERT_EQ(std::string(digits, 4), expected) << x;
    }
  }
  // ... and the bound is tight: the first value past it is off by one.
  char digits[4];
  EXPECT_EQ(stub::put_four_digits_div(digits + 4, bound), bound / 10000 + 1);
}

TEST(DecimalMethod, SixtyFourBitValues) {
  std::vector<uint64_t> values = {0, 1, 9, 10, 9999, 10000, 65535, 65536, UINT32_MAX, uint64_t{UINT32_MAX} + 1,
                                  ULLONG_MAX, ULLONG_MAX - 1};
  for (uint64_t p = 10; p <= 1000000000000000000ull; p *= 10) values.insert(values.end(), {p - 1, p, p + 1});
  for (int shift = 1; shift < 64; ++shift) {
    const uint64_t p = uint64_t{1} << shift;
    values.insert(values.end(), {p - 1, p, p + 1});
  }
  // Limbs at their extremes, in every combination.
  for (uint32_t mask = 0; mask < 256; ++mask) {
    uint64_t v = 0;
    for (int limb = 0; limb < 4; ++limb) {
      const uint64_t part = (mask >> (2 * limb) & 3) == 0 ? 0 : (mask >> (2 * limb) & 3) == 1 ? 1 : (mask >> (2 * limb) & 3) == 2 ? 0x8000 : 0xffff;
      v |= part << (16 * limb);
    }
    values.push_back(v);
  }
  std::mt19937_64 random(5);
  for (int i = 0; i < 100000; ++i) values.push_back(random() >> (random() % 64));

  for (uint64_t v : values) {
    const std::string expected = std::to_string(v);
    ASSERT_EQ(format("%llu", static_cast<unsigned long long>(v)), v == 0 ? "0" : expected) << v;
  }
}

}  // namespace
