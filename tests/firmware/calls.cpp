#include "tests/firmware/calls.h"

namespace test_firmware {

namespace {

bool is_memory_allocation_service(Service service) {
  return service == Service::ALLOCATE_PAGES || service == Service::FREE_PAGES ||
         service == Service::GET_MEMORY_MAP || service == Service::ALLOCATE_POOL || service == Service::FREE_POOL;
}

bool is_runtime_service(Service service) {
  return service >= Service::GET_TIME && service <= Service::QUERY_VARIABLE_INFO;
}

}  // namespace

bool Calls::allowed(Service service) const {
  switch (stage_) {
    case Stage::BOOT: return true;
    case Stage::EXIT_CALLED:
      return is_memory_allocation_service(service) || service == Service::EXIT_BOOT_SERVICES ||
             is_runtime_service(service);
    case Stage::RUNTIME: return is_runtime_service(service);
  }
  return false;
}

void Calls::inject(const Injection &injection) {
  const uint64_t done = count(injection.service);
  const uint64_t first = done + (injection.first_call == 0 ? 1 : injection.first_call);
  const uint64_t last = injection.count == 0 ? 0 : first + injection.count - 1;
  planned_.push_back({injection.service, injection.status, first, last});
}

std::optional<efi::Status> Calls::enter(Service service) {
  const uint64_t number = ++counts_[static_cast<uint32_t>(service)];
  log_.push_back(service);
  if (!allowed(service)) forbidden_.push_back(service);
  if (service == Service::EXIT_BOOT_SERVICES && stage_ == Stage::BOOT) stage_ = Stage::EXIT_CALLED;
  for (const Planned &plan : planned_)
    if (plan.service == service && number >= plan.first && (plan.last == 0 || number <= plan.last))
      return plan.status;
  return std::nullopt;
}

}  // namespace test_firmware
