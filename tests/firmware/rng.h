// A random-number device of the test firmware: the RNG protocol, found with
// LocateProtocol, whose GetInfo and GetRNG behave as the UEFI specification
// describes them. The device supports a list of algorithms, the first being
// its default; GetRNG with another answers EFI_UNSUPPORTED. Its bytes are a
// deterministic stream, so a test can tell which call produced which bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "stub/efi.h"

namespace test_firmware {

class LocateProtocol;

// The NIST SP800-90 CTR-DRBG algorithm, a usual default of a firmware's RNG.
constexpr efi::Guid RNG_ALGORITHM_SP800_90_CTR_256{
    0x44f0de6e, 0x4d8c, 0x4045, {0xa8, 0xc7, 0x4d, 0xd1, 0x68, 0x85, 0x6b, 0x9e}};

class Rng {
 public:
  // Publishes the protocol with locator; it is withdrawn again on
  // destruction.
  explicit Rng(LocateProtocol &locator,
               std::vector<efi::Guid> algorithms = {RNG_ALGORITHM_SP800_90_CTR_256, EFI_RNG_ALGORITHM_RAW});
  ~Rng();
  Rng(const Rng &) = delete;
  Rng &operator=(const Rng &) = delete;

  static Rng &current();

  efi::RngProtocol *protocol() { return &protocol_; }

  // One GetRNG call as it arrived and what it answered.
  struct Call {
    std::optional<efi::Guid> algorithm;  // none: the default was asked for
    efi::Uintn length;
    efi::Status status;
    std::vector<uint8_t> bytes;  // what it wrote: empty unless it succeeded
  };
  const std::vector<Call> &calls() const { return calls_; }

  // Services; injected, when set, is the status a failure injection chose.
  efi::Status get_info(efi::Uintn *size, efi::RngAlgorithm *list, std::optional<efi::Status> injected);
  efi::Status get_rng(const efi::RngAlgorithm *algorithm, efi::Uintn length, uint8_t *value,
                      std::optional<efi::Status> injected);

 private:
  LocateProtocol &locator_;
  efi::RngProtocol protocol_{};
  std::vector<efi::Guid> algorithms_;
  std::vector<Call> calls_;
  uint32_t produced_ = 0;  // bytes of the stream handed out so far
  static Rng *current_;
};

}  // namespace test_firmware
