/*
 * Keeps a list of handles with their protocol interfaces and answers three boot services from it.
 * The constructor registers the object in current_ and hooks the free functions below into the
 * boot services table; a call through the table passes failure injection first and then reaches
 * the member function of the same name. Tests and device models fill the list with add_handle or
 * adopt_handle followed by install. The destructor undoes the hooks, so the TestFirmware must
 * outlive this object.
 */
#include "tests/firmware/protocols.h"

#include <cstdio>
#include <cstdlib>

#include "tests/firmware/test_firmware.h"
#include "tests/firmware/unimplemented.h"

namespace test_firmware {

// Boot services receive no self pointer, so the free functions find their database through this
// one.
Protocols *Protocols::current_ = nullptr;

namespace {

efi::Status locate_handle(efi::LocateSearchType search_type, const efi::Guid *protocol, void *search_key,
                          efi::Uintn *buffer_size, efi::Handle *buffer) {
  // When a status is injected here or in the two functions below, the database is not consulted.
  // An injected DisconnectController therefore neither counts as a disconnection nor clears the
  // connected flag.
  if (auto injected = TestFirmware::current().calls().enter(Service::LOCATE_HANDLE)) return *injected;
  return Protocols::current().locate_handle(search_type, protocol, search_key, buffer_size, buffer);
}

efi::Status handle_protocol(efi::Handle handle, const efi::Guid *protocol, void **interface) {
  if (auto injected = TestFirmware::current().calls().enter(Service::HANDLE_PROTOCOL)) return *injected;
  return Protocols::current().handle_protocol(handle, protocol, interface);
}

efi::Status disconnect_controller(efi::Handle controller, efi::Handle driver_image, efi::Handle child) {
  if (auto injected = TestFirmware::current().calls().enter(Service::DISCONNECT_CONTROLLER)) return *injected;
  return Protocols::current().disconnect_controller(controller, driver_image, child);
}

}  // namespace

Protocols::Protocols(TestFirmware &firmware) : firmware_(firmware) {
  if (current_ != nullptr) {
    std::fprintf(stderr, "test firmware: only one handle database may exist at a time\n");
    std::abort();
  }
  current_ = this;
  efi::BootServices &bs = *firmware_.boot_services();
  bs.locate_handle = test_firmware::locate_handle;
  bs.handle_protocol = test_firmware::handle_protocol;
  bs.disconnect_controller = test_firmware::disconnect_controller;
  // Comes after the last change to the table; the destructor keeps the same order.
  firmware_.reseal();
}

Protocols::~Protocols() {
  efi::BootServices &bs = *firmware_.boot_services();
  leave_unimplemented<Service::LOCATE_HANDLE>(bs.locate_handle);
  leave_unimplemented<Service::HANDLE_PROTOCOL>(bs.handle_protocol);
  leave_unimplemented<Service::DISCONNECT_CONTROLLER>(bs.disconnect_controller);
  firmware_.reseal();
  // Lets a later test construct a database of its own.
  current_ = nullptr;
}

Protocols &Protocols::current() {
  if (current_ == nullptr) {
    std::fprintf(stderr, "test firmware: a protocol service was called with no handle database in place\n");
    std::abort();
  }
  return *current_;
}

efi::Handle Protocols::add_handle() {
  // The address of a separately allocated byte serves as the handle. It is unique among live
  // handles and does not change when entries_ grows, because the vector moves the unique_ptr and
  // not the byte.
  entries_.push_back({std::make_unique<uint8_t>(0), nullptr, {}, true, 0});
  return entries_.back().identity.get();
}

void Protocols::adopt_handle(efi::Handle handle) {
  entries_.push_back({nullptr, handle, {}, true, 0});
}

// The handle must come from add_handle or adopt_handle first. The interface is stored as given,
// null included, and remains owned by the caller.
void Protocols::install(efi::Handle handle, const efi::Guid &protocol, void *interface) {
  Entry *entry = find(handle);
  if (entry == nullptr) {
    std::fprintf(stderr, "test firmware: install on a handle it does not know\n");
    std::abort();
  }
  entry->interfaces.push_back({protocol, interface});
}

// The result points into entries_, so it must not be kept across add_handle or adopt_handle, which
// may reallocate the vector.
Protocols::Entry *Protocols::find(efi::Handle handle) {
  for (Entry &entry : entries_)
    if (entry.handle() == handle) return &entry;
  return nullptr;
}

const Protocols::Entry *Protocols::find(efi::Handle handle) const {
  // The cast is sound because the non-const overload changes nothing itself.
  return const_cast<Protocols *>(this)->find(handle);
}

// This and disconnections dereference the lookup directly, so the handle must be one the database
// knows.
bool Protocols::connected(efi::Handle handle) const { return find(handle)->connected; }
uint32_t Protocols::disconnections(efi::Handle handle) const { return find(handle)->disconnections; }

efi::Status Protocols::locate_handle(efi::LocateSearchType search_type, const efi::Guid *protocol, void *,
                                     efi::Uintn *buffer_size, efi::Handle *buffer) {
  if (buffer_size == nullptr) return efi::Status::INVALID_PARAMETER;
  std::vector<efi::Handle> found;
  switch (search_type) {
    // Ignores protocol and also reports handles that carry no interface.
    case efi::LocateSearchType::ALL_HANDLES:
      for (const Entry &entry : entries_) found.push_back(entry.handle());
      break;
    case efi::LocateSearchType::BY_PROTOCOL:
      if (protocol == nullptr) return efi::Status::INVALID_PARAMETER;
      for (const Entry &entry : entries_)
        for (const Interface &i : entry.interfaces)
          if (i.protocol == *protocol) {
            // Leaving the inner loop at the first match reports a handle once even if the GUID is
            // installed on it twice.
            found.push_back(entry.handle());
            break;
          }
      break;
    case efi::LocateSearchType::BY_REGISTER_NOTIFY:
      std::fprintf(stderr, "test firmware: LocateHandle(ByRegisterNotify) is not implemented\n");
      std::abort();
    default:
      return efi::Status::INVALID_PARAMETER;
  }
  // Checked before the size, so NOT_FOUND leaves *buffer_size unchanged.
  if (found.empty()) return efi::Status::NOT_FOUND;

  const efi::Uintn needed = found.size() * sizeof(efi::Handle);
  // Tested before the null buffer, so that a caller can ask for the size with a null buffer and a
  // size of 0. With three matches and 8-byte handles it gets 24 back and calls again with a buffer
  // that large.
  if (*buffer_size < needed) {
    *buffer_size = needed;
    return efi::Status::BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return efi::Status::INVALID_PARAMETER;
  for (size_t i = 0; i < found.size(); ++i) buffer[i] = found[i];
  *buffer_size = needed;
  return efi::Status::SUCCESS;
}

// Tells two failures apart: an unknown handle is INVALID_PARAMETER and leaves *interface alone,
// while a known handle without the protocol is UNSUPPORTED and sets it to null. Success can also
// yield null, if null was installed.
efi::Status Protocols::handle_protocol(efi::Handle handle, const efi::Guid *protocol, void **interface) {
  if (protocol == nullptr || interface == nullptr) return efi::Status::INVALID_PARAMETER;
  const Entry *entry = find(handle);
  if (entry == nullptr) return efi::Status::INVALID_PARAMETER;
  for (const Interface &i : entry->interfaces) {
    if (i.protocol == *protocol) {
      *interface = i.interface;
      return efi::Status::SUCCESS;
    }
  }
  *interface = nullptr;
  return efi::Status::UNSUPPORTED;
}

efi::Status Protocols::disconnect_controller(efi::Handle controller, efi::Handle driver_image, efi::Handle child) {
  Entry *entry = find(controller);
  if (entry == nullptr) return efi::Status::INVALID_PARAMETER;
  // Drivers and children are not modelled: only a full disconnect is.
  if (driver_image != nullptr || child != nullptr) {
    std::fprintf(stderr, "test firmware: DisconnectController of one driver or child is not implemented\n");
    std::abort();
  }
  // Repeated calls keep counting and succeed even when the handle is already disconnected; nothing
  // in this class connects it again.
  ++entry->disconnections;
  entry->connected = false;
  return efi::Status::SUCCESS;
}

}  // namespace test_firmware
