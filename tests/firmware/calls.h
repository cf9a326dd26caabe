// Call accounting and failure injection, shared by every service of the test
// firmware. Each service first calls enter(): the call is counted and logged,
// and when an injected failure covers it, the service returns that status
// without doing anything else.
//
// enter() also keeps the rule of ExitBootServices: a firmware may shut its
// boot services down partly during a failed call, so from the first call on a
// caller may use only the memory allocation services (AllocatePages,
// FreePages, GetMemoryMap, AllocatePool, FreePool) and ExitBootServices
// itself, and once a call has succeeded only the runtime services. Any other
// call is still served, but recorded as forbidden.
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

  // Called by a successful ExitBootServices: boot services are gone.
  void boot_services_left() { stage_ = Stage::RUNTIME; }
  // Boot services whole again, as after a new start of the firmware; the
  // forbidden calls made so far stay recorded.
  void boot_services_restarted() { stage_ = Stage::BOOT; }
  // The calls made against the rule of ExitBootServices, in order.
  const std::vector<Service> &forbidden() const { return forbidden_; }

 private:
  struct Planned {
    Service service;
    efi::Status status;
    uint64_t first;  // absolute call numbers, 1-based
    uint64_t last;   // 0: no end
  };

  enum class Stage { BOOT, EXIT_CALLED, RUNTIME };
  bool allowed(Service service) const;

  Stage stage_ = Stage::BOOT;
  std::vector<Service> forbidden_;
  std::array<uint32_t, SERVICE_COUNT> counts_{};
  std::vector<Service> log_;
  std::vector<Planned> planned_;
};

}  // namespace test_firmware
