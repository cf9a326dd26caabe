// Shared pieces of the stub's fuzz targets: a check that stops the run with
// a message (libFuzzer then saves the input), and a reader of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "stub/graphics_option.h"

#define FUZZ_CHECK(condition)                                                                    \
  do {                                                                                           \
    if (!(condition)) {                                                                          \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition);    \
      std::abort();                                                                              \
    }                                                                                            \
  } while (0)

namespace fuzz {

// Takes bytes from the front of the input; 0 once it is used up.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return size_ == 0; }
  uint8_t byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(byte()) << (8 * i);
    return v;
  }

 private:
  const uint8_t *data_;
  size_t size_;
};

// The input up to its first NUL, as a C string in a heap block of exactly
// its length + 1 bytes, so reading past the NUL is caught.
inline std::unique_ptr<char[]> c_string(const uint8_t *data, size_t size) {
  size_t length = 0;
  while (length < size && data[length] != 0) ++length;
  std::unique_ptr<char[]> text(new char[length + 1]);
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(data[i]);
  text[length] = 0;
  return text;
}

// Whether bytes form valid UTF-8: shortest forms, no surrogates, at most
// U+10FFFF. Written independently of the stub's decoder.
inline bool valid_utf8(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    const uint8_t b = static_cast<uint8_t>(s[i]);
    size_t n;
    uint32_t c;
    if (b < 0x80) { ++i; continue; }
    if (b >= 0xc2 && b <= 0xdf) { n = 2; c = b & 0x1f; }
    else if (b >= 0xe0 && b <= 0xef) { n = 3; c = b & 0x0f; }
    else if (b >= 0xf0 && b <= 0xf4) { n = 4; c = b & 0x07; }
    else return false;
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const uint8_t t = static_cast<uint8_t>(s[i + k]);
      if ((t & 0xc0) != 0x80) return false;
      c = (c << 6) | (t & 0x3f);
    }
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10ffff)) || (c >= 0xd800 && c <= 0xdfff))
      return false;
    i += n;
  }
  return true;
}

// Field by field, so that padding never counts.
inline bool same_record(const graphics_option_record &a, const graphics_option_record &b) {
  return a.kind == b.kind && a.width == b.width && a.height == b.height && a.pixel_format == b.pixel_format &&
         a.depth == b.depth;
}

}  // namespace fuzz
