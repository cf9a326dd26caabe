#include "tests/firmware/calls.h"

namespace test_firmware {

void Calls::inject(const Injection &injection) {
  const uint64_t done = count(injection.service);
  const uint64_t first = done + (injection.first_call == 0 ? 1 : injection.first_call);
  const uint64_t last = injection.count == 0 ? 0 : first + injection.count - 1;
  planned_.push_back({injection.service, injection.status, first, last});
}

std::optional<efi::Status> Calls::enter(Service service) {
  const uint64_t number = ++counts_[static_cast<uint32_t>(service)];
  log_.push_back(service);
  for (const Planned &plan : planned_)
    if (plan.service == service && number >= plan.first && (plan.last == 0 || number <= plan.last))
      return plan.status;
  return std::nullopt;
}

}  // namespace test_firmware
