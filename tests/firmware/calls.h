// Call accounting and failure injection, shared by every service of the test
// firmware. Each service first calls enter(): the call is counted and logged,
// and when an injected failure covers it, the service returns that status
// without doing anything else.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "stub/efi_types.h"
#include "tests/firmware/services.h"

namespace test_firmware {

// The service's calls from first_call to first_call + count - 1, counted from
// the moment of injection (1 = the next call), return status. count 0 means
// every call from first_call on.
struct Injection {
  Service service;
  efi::Status status;
  uint32_t first_call = 1;
  uint32_t count = 1;
};

class Calls {
 public:
  void inject(const Injection &injection);
  std::optional<efi::Status> enter(Service service);

  uint32_t count(Service service) const { return counts_[static_cast<uint32_t>(service)]; }
  // Every call in order, failed ones included.
  const std::vector<Service> &log() const { return log_; }

 private:
  struct Planned {
    Service service;
    efi::Status status;
    uint64_t first;  // absolute call numbers, 1-based
    uint64_t last;   // 0: no end
  };

  std::array<uint32_t, SERVICE_COUNT> counts_{};
  std::vector<Service> log_;
  std::vector<Planned> planned_;
};

}  // namespace test_firmware
