/*
 * Lookups walk a list of GUID and interface pairs from the front. The boot services entry is a
 * free function that returns an injected status if there is one and otherwise asks the single live
 * part, found through a static pointer that the constructor sets and the destructor clears.
 */
#include "tests/firmware/locate_protocol.h"

#include <cstdio>
#include <cstdlib>

#include "tests/firmware/test_firmware.h"
#include "tests/firmware/unimplemented.h"

namespace test_firmware {

LocateProtocol *LocateProtocol::current_ = nullptr;

namespace {

efi::Status locate_protocol(const efi::Guid *protocol, void *registration, void **interface) {
  if (auto injected = TestFirmware::current().calls().enter(Service::LOCATE_PROTOCOL)) return *injected;
  return LocateProtocol::current().locate(protocol, registration, interface);
}

}  // namespace

LocateProtocol::LocateProtocol(TestFirmware &firmware) : firmware_(firmware) {
  if (current_ != nullptr) {
    std::fprintf(stderr, "test firmware: only one LocateProtocol part may exist at a time\n");
    std::abort();
  }
  current_ = this;
  firmware_.boot_services()->locate_protocol = test_firmware::locate_protocol;
  // Comes after the write to the table, here and in the destructor, so that it acts on the changed
  // contents.
  firmware_.reseal();
}

LocateProtocol::~LocateProtocol() {
  leave_unimplemented<Service::LOCATE_PROTOCOL>(firmware_.boot_services()->locate_protocol);
  firmware_.reseal();
  current_ = nullptr;
}

LocateProtocol &LocateProtocol::current() {
  if (current_ == nullptr) {
    std::fprintf(stderr, "test firmware: LocateProtocol was called with no LocateProtocol part in place\n");
    std::abort();
  }
  return *current_;
}

void LocateProtocol::publish(const efi::Guid &protocol, void *interface) {
  published_.push_back({protocol, interface});
}

void LocateProtocol::withdraw(const efi::Guid &protocol, void *interface) {
  // Removes one entry at most: a pair published twice needs two withdrawals, and an unknown pair
  // is ignored.
  for (auto entry = published_.begin(); entry != published_.end(); ++entry)
    if (entry->protocol == protocol && entry->interface == interface) {
      published_.erase(entry);
      // The erase invalidates the iterator, so the loop must not go on.
      return;
    }
}

efi::Status LocateProtocol::locate(const efi::Guid *protocol, void *registration, void **interface) {
  if (protocol == nullptr || interface == nullptr) return efi::Status::INVALID_PARAMETER;
  // Nothing was ever registered for notification, so no key matches.
  if (registration == nullptr)
    for (const Published &entry : published_)
      if (entry.protocol == *protocol) {
        *interface = entry.interface;
        // With two interfaces under one GUID, the earlier one is returned until it is withdrawn,
        // then the other.
        return efi::Status::SUCCESS;
      }
  *interface = nullptr;
  return efi::Status::NOT_FOUND;
}

}  // namespace test_firmware
