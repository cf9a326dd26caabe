#include "tests/firmware/exit_services.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/firmware/memory_map.h"
#include "tests/firmware/test_firmware.h"
#include "tests/firmware/unimplemented.h"

namespace test_firmware {

ExitServices *ExitServices::current_ = nullptr;

namespace {

using efi::Status;

efi::Status exit_boot_services(efi::Handle image_handle, efi::Uintn map_key) {
  if (auto injected = TestFirmware::current().calls().enter(Service::EXIT_BOOT_SERVICES)) return *injected;
  return ExitServices::current().exit_boot_services(image_handle, map_key);
}

efi::Status set_virtual_address_map(efi::Uintn map_size, efi::Uintn descriptor_size, uint32_t descriptor_version,
                                    efi::MemoryDescriptor *virtual_map) {
  if (auto injected = TestFirmware::current().calls().enter(Service::SET_VIRTUAL_ADDRESS_MAP)) return *injected;
  return ExitServices::current().set_virtual_address_map(map_size, descriptor_size, descriptor_version, virtual_map);
}

bool is_runtime(const Region &region) { return (region.attribute & efi::MEMORY_RUNTIME) != 0; }

}  // namespace

ExitServices::ExitServices(TestFirmware &firmware) : firmware_(firmware) {
  if (current_ != nullptr) {
    std::fprintf(stderr, "test firmware: only one set of exit services may exist at a time\n");
    std::abort();
  }
  current_ = this;
  firmware_.calls().boot_services_restarted();
  firmware_.boot_services()->exit_boot_services = test_firmware::exit_boot_services;
  firmware_.runtime_services()->set_virtual_address_map = test_firmware::set_virtual_address_map;
  firmware_.reseal();
}

ExitServices::~ExitServices() {
  leave_unimplemented<Service::EXIT_BOOT_SERVICES>(firmware_.boot_services()->exit_boot_services);
  leave_unimplemented<Service::SET_VIRTUAL_ADDRESS_MAP>(firmware_.runtime_services()->set_virtual_address_map);
  firmware_.reseal();
  current_ = nullptr;
}

ExitServices &ExitServices::current() {
  if (current_ == nullptr) {
    std::fprintf(stderr, "test firmware: an exit service was called with no exit services in place\n");
    std::abort();
  }
  return *current_;
}

void ExitServices::change_map_before_exit(uint32_t call) { map_changes_.push_back(exit_calls_ + call); }

Status ExitServices::exit_boot_services(efi::Handle image_handle, efi::Uintn map_key) {
  ++exit_calls_;
  if (exited_) {
    std::fprintf(stderr, "test firmware: ExitBootServices called after boot services were left\n");
    std::abort();
  }
  if (image_handle != firmware_.image_handle()) {
    std::fprintf(stderr, "test firmware: ExitBootServices called with a handle that is not the image's\n");
    std::abort();
  }
  MemoryMap &map = MemoryMap::current();
  if (std::find(map_changes_.begin(), map_changes_.end(), exit_calls_) != map_changes_.end()) {
    efi::PhysicalAddress page{};
    if (map.allocate_pages(efi::AllocateType::ANY_PAGES, efi::MemoryType::BOOT_SERVICES_DATA, 1, &page) !=
        Status::SUCCESS) {
      std::fprintf(stderr, "test firmware: no free page for the map change before ExitBootServices\n");
      std::abort();
    }
  }
  if (map_key != map.map_key()) return Status::INVALID_PARAMETER;
  exited_ = true;
  firmware_.calls().boot_services_left();
  exit_position_ = firmware_.calls().log().size() - 1;
  return Status::SUCCESS;
}

Status ExitServices::set_virtual_address_map(efi::Uintn map_size, efi::Uintn descriptor_size,
                                             uint32_t descriptor_version, efi::MemoryDescriptor *virtual_map) {
  // Only once, and only at runtime.
  if (!exited_ || virtual_map_.has_value()) return Status::UNSUPPORTED;
  const MemoryMap &map = MemoryMap::current();
  if (descriptor_version != efi::MEMORY_DESCRIPTOR_VERSION || descriptor_size != map.descriptor_size() ||
      descriptor_size == 0 || map_size % descriptor_size != 0)
    return Status::INVALID_PARAMETER;
  if (map_size != 0 && virtual_map == nullptr) return Status::INVALID_PARAMETER;

  VirtualMap given{map_size, descriptor_size, descriptor_version, {}};
  const auto *bytes = reinterpret_cast<const uint8_t *>(virtual_map);
  for (efi::Uintn offset = 0; offset < map_size; offset += descriptor_size) {
    efi::MemoryDescriptor d;
    std::memcpy(&d, bytes + offset, sizeof d);
    given.descriptors.push_back(d);
  }

  // Every entry must name a runtime region of the map, and every runtime
  // region must have an entry.
  for (const efi::MemoryDescriptor &d : given.descriptors) {
    const bool known = std::any_of(map.regions().begin(), map.regions().end(), [&](const Region &r) {
      return is_runtime(r) && r.start == efi::address_value(d.physical_start) && r.pages == d.number_of_pages;
    });
    if (!known) return Status::NOT_FOUND;
  }
  for (const Region &r : map.regions()) {
    if (!is_runtime(r)) continue;
    const bool mapped = std::any_of(given.descriptors.begin(), given.descriptors.end(), [&](const auto &d) {
      return efi::address_value(d.physical_start) == r.start;
    });
    if (!mapped) return Status::NO_MAPPING;
  }
  virtual_map_ = std::move(given);
  return Status::SUCCESS;
}

}  // namespace test_firmware
