// Measured-boot log entries laid out byte by byte as the TCG specifications
// describe them, for the event-log tests and the event-log fuzz target.
#pragma once

#include <cstdint>
#include <vector>

namespace stub_test {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t EV_NO_ACTION = 3;

inline void put16(Bytes &b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes &b, uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}
inline void put64(Bytes &b, uint64_t v) {
  put32(b, static_cast<uint32_t>(v));
  put32(b, static_cast<uint32_t>(v >> 32));
}
inline void append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }
inline uint32_t get32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

// A TCG_PCR_EVENT: a format-1 entry, or the header of a format-2 log.
inline Bytes pcr_event(uint32_t pcr, uint32_t type, const Bytes &sha1, const Bytes &data) {
  Bytes b;
  put32(b, pcr);
  put32(b, type);
  append(b, sha1);
  put32(b, static_cast<uint32_t>(data.size()));
  append(b, data);
  return b;
}

struct Algorithm {
  uint16_t id;
  uint16_t digest_size;
};

// The specification header's event data: a TCG_EfiSpecIDEventStruct listing
// the algorithms, with count as its number of algorithms.
inline Bytes spec_id_data(const std::vector<Algorithm> &algorithms, uint32_t count) {
  const char signature[16] = "Spec ID Event03";
  Bytes d(signature, signature + sizeof(signature));
  put32(d, 0);     // platform class
  d.push_back(0);  // spec version minor
  d.push_back(2);  // major
  d.push_back(0);  // errata
  d.push_back(1);  // uintn size, in 32-bit words
  put32(d, count);
  for (const Algorithm &a : algorithms) {
    put16(d, a.id);
    put16(d, a.digest_size);
  }
  d.push_back(0);  // no vendor information
  return d;
}

// The specification header: TCG_PCR_EVENT with a TCG_EfiSpecIDEventStruct.
inline Bytes header(const std::vector<Algorithm> &algorithms) {
  const auto count = static_cast<uint32_t>(algorithms.size());
  return pcr_event(0, EV_NO_ACTION, Bytes(20, 0), spec_id_data(algorithms, count));
}

}  // namespace stub_test
