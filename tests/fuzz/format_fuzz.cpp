// Fuzzes the stub's formatter: a format string and a matching argument list
// are built from the input, then formatted into buffers of several sizes.
//
// Arguments are passed as 64-bit words. On the LP64 hosts this runs on
// (x86-64, AArch64) every int, long, long long and pointer argument of a
// variadic call takes one 8-byte slot, and each word holds what a caller
// passing that conversion's type would have put there: a valid pointer (or
// null) for %s, %ls and %p, an integer of the right width for the rest and
// for '*'.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "stub/format.h"
#include "tests/fuzz/fuzz_support.h"

#if !defined(__LP64__) || !(defined(__x86_64__) || defined(__aarch64__))
#error "the argument words assume an LP64 x86-64 or AArch64 host"
#endif

namespace {

constexpr int MAX_ARGUMENTS = 16;
constexpr int STRINGS = 4;

struct Case {
  std::string format;
  uint64_t words[MAX_ARGUMENTS] = {};
  int used = 0;
  std::string strings[STRINGS];
  std::u16string wide[STRINGS];
};

bool push(Case &c, uint64_t word) {
  if (c.used == MAX_ARGUMENTS) return false;
  c.words[c.used++] = word;
  return true;
}

// A width or precision: none, digits (sometimes large), or '*' with an int.
void add_number_field(Case &c, fuzz::Input &in, bool &room) {
  const uint8_t choice = in.byte();
  switch (choice % 4) {
    case 0: break;
    case 1: c.format += std::to_string(in.byte() % 40); break;
    case 2: c.format += std::to_string(in.u16() % (choice & 0x80 ? 70000 : 300)); break;
    case 3:
      c.format += '*';
      // Any int, negative ones included; mostly small.
      room = push(c, static_cast<uint64_t>(static_cast<int64_t>(
                         choice & 0x40 ? static_cast<int32_t>(in.u64()) : static_cast<int8_t>(in.byte()))));
      break;
  }
}

void add_conversion(Case &c, fuzz::Input &in, bool &room) {
  c.format += '%';
  const uint8_t flags = in.byte();
  for (int bit = 0; bit < 5; ++bit)
    if (flags & (1 << bit)) c.format += "-+ #0"[bit];
  add_number_field(c, in, room);
  if (!room) return;
  if (flags & 0x20) {
    c.format += '.';
    add_number_field(c, in, room);
    if (!room) return;
  }

  const uint8_t kind = in.byte();
  const char *lengths[] = {"", "hh", "h", "l", "ll"};
  const int length = kind % 5;
  const char conversion = "diuoxXcsp%qf"[(kind / 5) % 12];
  if (conversion == 'p' || (conversion == 's' && length != 3)) {
    c.format += conversion;  // a pointer conversion takes no length modifier
  } else {
    c.format += lengths[length];
    c.format += conversion;
  }

  const uint64_t value = in.u64();
  switch (conversion) {
    case 's': {
      const int which = in.byte() % (STRINGS + 1);
      const void *p = nullptr;
      if (which < STRINGS) p = length == 3 ? static_cast<const void *>(c.wide[which].c_str())
                                           : static_cast<const void *>(c.strings[which].c_str());
      room = push(c, reinterpret_cast<uintptr_t>(p));
      break;
    }
    case 'p':
      room = push(c, value);  // printed, never dereferenced
      break;
    case '%':
    case 'q':
    case 'f':
      break;  // no argument: '%' with a specification and unknown ones end the output
    default:
      if (length == 4 || length == 3)
        room = push(c, value);  // "ll", or "l": a 64-bit long on the host, whose low 32 bits the stub takes
      else if (conversion == 'd' || conversion == 'i')
        room = push(c, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value))));
      else
        room = push(c, static_cast<uint32_t>(value));
      break;
  }
}

Case build_case(fuzz::Input &in) {
  Case c;
  // The strings the pointers lead to: a few bytes each, any value but NUL;
  // the wide ones include surrogates.
  for (int i = 0; i < STRINGS; ++i) {
    for (int n = in.byte() % 12; n > 0; --n) {
      const uint8_t b = in.byte();
      if (b != 0) c.strings[i] += static_cast<char>(b);
    }
    for (int n = in.byte() % 8; n > 0; --n) {
      const uint16_t u = in.u16();
      if (u != 0) c.wide[i] += static_cast<char16_t>(u);
    }
  }
  bool room = true;
  while (!in.empty() && room && c.format.size() < 400) {
    const uint8_t op = in.byte();
    if (op < 0x60) {
      // Literal text, '%' excluded; multi-byte UTF-8 passes through as bytes.
      for (int n = op % 8 + 1; n > 0; --n) {
        const uint8_t b = in.byte();
        if (b != 0 && b != '%') c.format += static_cast<char>(b);
      }
    } else if (op < 0x68) {
      c.format += "%%";
    } else {
      add_conversion(c, in, room);
    }
  }
  // A conversion whose argument did not fit is cut off.
  if (!room) c.format.erase(c.format.rfind('%'));
  return c;
}

int format(const Case &c, char *buffer, uint32_t size) {
  const uint64_t *w = c.words;
  return stub::snprintf(buffer, size, c.format.c_str(), w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9],
                        w[10], w[11], w[12], w[13], w[14], w[15]);
}

// Formats into a heap block of exactly size bytes, so that any store at or
// beyond size is caught, and checks the termination rule.
std::string format_sized(const Case &c, uint32_t size, int &result) {
  std::unique_ptr<char[]> buffer(new char[size]);
  std::memset(buffer.get(), 0x5a, size);
  // Beyond INT_MAX bytes of output (widths up to 2^31) the length has no
  // int to hold it; only the stored text is checked then.
  result = format(c, buffer.get(), size);
  if (size == 0) return "";
  const uint32_t end = static_cast<uint32_t>(result) < size - 1 ? static_cast<uint32_t>(result) : size - 1;
  FUZZ_CHECK(buffer[end] == 0);
  for (uint32_t i = end + 1; i < size; ++i) FUZZ_CHECK(buffer[i] == 0x5a);  // nothing after the NUL
  return std::string(buffer.get(), end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input in(data, size);
  const uint16_t sizes = in.u16();
  const Case c = build_case(in);

  int total;
  format_sized(c, 0, total);
  if (total < 0 || total > (1 << 20)) {
    // Too long to hold whole: small buffers still end in their NUL.
    for (uint32_t s : {1u, 2u, sizes % 512u}) {
      int result;
      format_sized(c, s, result);
      FUZZ_CHECK(result == total);
    }
    return 0;
  }

  // The complete output.
  int full_result;
  const std::string full = format_sized(c, static_cast<uint32_t>(total) + 1, full_result);
  FUZZ_CHECK(full_result == total);
  FUZZ_CHECK(full.size() == static_cast<size_t>(total));

  // Every smaller buffer holds a prefix of it, up to its first NUL, and
  // reports the same length.
  const uint32_t tried[] = {1, 2, static_cast<uint32_t>(sizes % (total + 2)), static_cast<uint32_t>(total)};
  for (uint32_t s : tried) {
    int result;
    const std::string stored = format_sized(c, s, result);
    FUZZ_CHECK(result == total);
    const size_t text = strnlen(stored.c_str(), stored.size());
    FUZZ_CHECK(full.compare(0, text, stored, 0, text) == 0);
  }
  return 0;
}
