// The formatter against the host C library's snprintf over generated format
// strings, within the part of the language that both define alike: flags,
// width and precision (also '*'), hh h l ll, and d i u o x X c s. Left out
// because they differ by design: '#' with %x or %X of 0 (0x0 here), the
// wide l forms of c and s, and what C leaves undefined ('#' and '0' outside
// the conversions they apply to, a precision on %c).
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "stub/format.h"

namespace {

constexpr uint32_t guard = 8;  // bytes past size that must stay untouched

class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  uint32_t below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
  bool chance(uint32_t percent) { return below(100) < percent; }

  std::string literal() {
    std::string text;
    const uint32_t length = below(6);
    for (uint32_t i = 0; i < length; ++i) {
      if (chance(10)) {
        text += "%%";
      } else {
        char c;
        do c = static_cast<char>(0x20 + below(0x5f)); while (c == '%');
        text += c;
      }
    }
    return text;
  }

  std::string text() {
    static const char *const pool[] = {"", "a", "ab", "hello", "0123456789", "white space", "tovix boot stub",
                                       "x-y=z,w", "\x7f\x01\t", "a fairly long string for widths"};
    return pool[below(sizeof pool / sizeof pool[0])];
  }

  // Boundaries of every width plus random bits.
  uint64_t bits() {
    static const uint64_t edges[] = {0,          1,          2,          7,          8,         9,
                                     10,         15,         16,         0x7f,       0x80,      0xff,
                                     0x100,      0x7fff,     0x8000,     0xffff,     0x10000,   999999,
                                     0x7fffffff, 0x80000000, 0xffffffff, 0x100000000, LLONG_MAX,
                                     0x8000000000000000ull,  ULLONG_MAX};
    if (chance(40)) {
      uint64_t v = edges[below(sizeof edges / sizeof edges[0])];
      return chance(30) ? 0 - v : v;
    }
    return random_() >> below(64);
  }

  std::mt19937 random_;
};

struct Piece {
  std::string format;
  std::optional<int> width;      // a '*' width argument
  std::optional<int> precision;  // a '*' precision argument
};

// Calls snprintf-like f with the piece's star arguments and then value.
template <typename F, typename V>
int call(F f, char *buffer, uint32_t size, const Piece &piece, V value) {
  const char *format = piece.format.c_str();
  if (piece.width && piece.precision) return f(buffer, size, format, *piece.width, *piece.precision, value);
  if (piece.width) return f(buffer, size, format, *piece.width, value);
  if (piece.precision) return f(buffer, size, format, *piece.precision, value);
  return f(buffer, size, format, value);
}

int host_snprintf(char *buffer, uint32_t size, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int result = std::vsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  return result;
}

int stub_snprintf(char *buffer, uint32_t size, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int result = stub::vsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  return result;
}

// Runs the piece through both formatters at several buffer sizes: 0, every
// size around the text's length, and a roomy one.
template <typename V>
void compare(Generator &generator, const Piece &piece, V value) {
  const int length = call(host_snprintf, nullptr, 0, piece, value);
  ASSERT_GE(length, 0) << piece.format;
  std::vector<uint32_t> sizes = {0, 1, static_cast<uint32_t>(length), static_cast<uint32_t>(length) + 1,
                                 static_cast<uint32_t>(length) + 5, 300};
  sizes.push_back(generator.below(static_cast<uint32_t>(length) + 2));

  for (uint32_t size : sizes) {
    std::string expected(size + guard, '\xee');
    std::string actual(size + guard, '\xee');
    const int expected_result = call(host_snprintf, expected.data(), size, piece, value);
    const int actual_result = call(stub_snprintf, actual.data(), size, piece, value);
    ASSERT_EQ(actual_result, expected_result) << "format \"" << piece.format << "\" size " << size;
    ASSERT_EQ(actual, expected) << "format \"" << piece.format << "\" size " << size;
  }
}

enum class Length { none, hh, h, l, ll };

void run_case(Generator &g) {
  static const char conversions[] = "diuoxXcs";
  const char conversion = conversions[g.below(8)];
  const bool is_signed = conversion == 'd' || conversion == 'i';
  const bool is_numeric = conversion != 'c' && conversion != 's';

  Length length = Length::none;
  if (is_numeric) length = static_cast<Length>(g.below(5));

  uint64_t raw = g.bits();
  // What the conversion sees of the value, to keep '#' off %x of zero.
  uint64_t seen = raw;
  switch (length) {
    case Length::hh: seen = static_cast<uint8_t>(raw); break;
    case Length::h: seen = static_cast<uint16_t>(raw); break;
    case Length::ll: break;
    default: seen = static_cast<uint32_t>(raw); break;
  }

  Piece piece;
  piece.format = g.literal() + "%";
  std::string flags;
  const uint32_t flag_count = g.below(4);
  for (uint32_t i = 0; i < flag_count; ++i) {
    std::string allowed = "-";
    if (is_numeric) allowed += "+ 0";
    if (conversion == 'o' || ((conversion == 'x' || conversion == 'X') && seen != 0)) allowed += "#";
    flags += allowed[g.below(static_cast<uint32_t>(allowed.size()))];
  }
  piece.format += flags;

  switch (g.below(3)) {
    case 0: break;
    case 1: piece.format += std::to_string(g.below(24)); break;
    case 2:
      piece.format += "*";
      piece.width = static_cast<int>(g.below(41)) - 20;
      break;
  }
  if (conversion != 'c') {
    switch (g.below(4)) {
      case 0: break;
      case 1: piece.format += "."; break;
      case 2: piece.format += "." + std::to_string(g.below(24)); break;
      case 3:
        piece.format += ".*";
        piece.precision = static_cast<int>(g.below(26)) - 5;
        break;
    }
  }
  static const char *const modifiers[] = {"", "hh", "h", "l", "ll"};
  piece.format += modifiers[static_cast<int>(length)];
  piece.format += conversion;
  piece.format += g.literal();

  if (conversion == 's') {
    const std::string text = g.text();
    compare(g, piece, text.c_str());
  } else if (conversion == 'c') {
    compare(g, piece, static_cast<int>(g.below(0x200)));
  } else if (length == Length::ll) {
    if (is_signed)
      compare(g, piece, static_cast<long long>(raw));
    else
      compare(g, piece, static_cast<unsigned long long>(raw));
  } else if (length == Length::l) {
    // The image's long has 32 bits: pass values that a 32-bit long holds.
    if (is_signed)
      compare(g, piece, static_cast<long>(static_cast<int32_t>(raw)));
    else
      compare(g, piece, static_cast<unsigned long>(static_cast<uint32_t>(raw)));
  } else {
    if (is_signed)
      compare(g, piece, static_cast<int>(raw));
    else
      compare(g, piece, static_cast<unsigned>(raw));
  }
}

TEST(FormatDifferential, AgreesWithHostSnprintf) {
  Generator generator(20240601);
  for (int i = 0; i < 100000; ++i) {
    run_case(generator);
    if (HasFatalFailure()) return;
  }
}

TEST(FormatDifferential, PlainTextAndPercentSigns) {
  Generator generator(7);
  for (int i = 0; i < 2000; ++i) {
    std::string text = generator.literal() + generator.literal() + generator.literal();
    Piece piece{text, std::nullopt, std::nullopt};
    // A value that neither formatter reads.
    compare(generator, piece, 0);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
