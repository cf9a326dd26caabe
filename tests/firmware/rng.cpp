/*
 * Provides a random-number protocol with predictable output and a record of its use. The
 * constructor fills in the protocol and publishes it through the locator, which must outlive this
 * object because the destructor withdraws it there. Protocol calls go through the free functions,
 * which fetch any injected status and hand it to the member functions of the current Rng.
 */
#include "tests/firmware/rng.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/firmware/locate_protocol.h"
#include "tests/firmware/test_firmware.h"

namespace test_firmware {

Rng *Rng::current_ = nullptr;

namespace {

efi::Status get_info(efi::RngProtocol *, efi::Uintn *size, efi::RngAlgorithm *list) {
  auto injected = TestFirmware::current().calls().enter(Service::RNG_GET_INFO);
  return Rng::current().get_info(size, list, injected);
}

efi::Status get_rng(efi::RngProtocol *, const efi::RngAlgorithm *algorithm, efi::Uintn length, uint8_t *value) {
  // The injected status is passed on instead of being returned here, so that get_rng can record
  // the failed call as well.
  auto injected = TestFirmware::current().calls().enter(Service::RNG_GET_RNG);
  return Rng::current().get_rng(algorithm, length, value, injected);
}

}  // namespace

Rng::Rng(LocateProtocol &locator, std::vector<efi::Guid> algorithms)
    : locator_(locator), algorithms_(std::move(algorithms)) {
  if (current_ != nullptr) {
    std::fprintf(stderr, "test firmware: only one random-number device may exist at a time\n");
    std::abort();
  }
  current_ = this;
  protocol_.get_info = test_firmware::get_info;
  protocol_.get_rng = test_firmware::get_rng;
  // Publishes the address of a member, which stays valid because Rng cannot be copied or moved.
  locator_.publish(EFI_RNG_PROTOCOL_GUID, &protocol_);
}

Rng::~Rng() {
  locator_.withdraw(EFI_RNG_PROTOCOL_GUID, &protocol_);
  current_ = nullptr;
}

Rng &Rng::current() {
  if (current_ == nullptr) {
    std::fprintf(stderr, "test firmware: the RNG protocol was called with no random-number device in place\n");
    std::abort();
  }
  return *current_;
}

efi::Status Rng::get_info(efi::Uintn *size, efi::RngAlgorithm *list, std::optional<efi::Status> injected) {
  if (injected) return *injected;
  if (size == nullptr) return efi::Status::INVALID_PARAMETER;
  const efi::Uintn needed = algorithms_.size() * sizeof(efi::RngAlgorithm);
  // A size of 0 with a null list is the way to ask for the size. Two algorithms of 16 bytes each
  // need 32.
  if (*size < needed) {
    *size = needed;
    return efi::Status::BUFFER_TOO_SMALL;
  }
  if (list == nullptr) return efi::Status::INVALID_PARAMETER;
  std::copy(algorithms_.begin(), algorithms_.end(), list);
  *size = needed;
  return efi::Status::SUCCESS;
}

efi::Status Rng::get_rng(const efi::RngAlgorithm *algorithm, efi::Uintn length, uint8_t *value,
                         std::optional<efi::Status> injected) {
  // Starts as a success with no bytes; the branches below set the status or fill in the bytes.
  Call call{algorithm != nullptr ? std::optional<efi::Guid>(*algorithm) : std::nullopt, length,
            efi::Status::SUCCESS, {}};
  if (injected) {
    call.status = *injected;
  } else if (value == nullptr || length == 0) {
    call.status = efi::Status::INVALID_PARAMETER;
  } else if (algorithm != nullptr && std::find(algorithms_.begin(), algorithms_.end(), *algorithm) == algorithms_.end()) {
    // A null algorithm skips this search and is served like a supported one.
    call.status = efi::Status::UNSUPPORTED;
  } else {
    // A stream no two calls share: byte i of the stream is a fixed function of i.
    for (efi::Uintn i = 0; i < length; ++i, ++produced_)
      call.bytes.push_back(static_cast<uint8_t>((produced_ * 167u + 0x5b) ^ (produced_ >> 8)));
    // The caller gets exactly the recorded bytes. A first call for two bytes yields 0x5b and 0x02,
    // and the next call starts with 0xa9. Failed calls do not advance produced_, so they leave no
    // gap in the stream.
    std::memcpy(value, call.bytes.data(), length);
  }
  // Runs for failed calls too, so calls() holds every request in order of arrival.
  calls_.push_back(call);
  return call.status;
}

}  // namespace test_firmware
