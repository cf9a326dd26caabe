/*
 * Serves GetVariable from a list of variables that a test fills with set(). While the store lives,
 * its function sits in the runtime services table; the free function enters the call in the call
 * counter and passes it to the single current store. The constructor and the destructor both
 * reseal the tables after changing the slot, and the firmware has to outlive the store.
 */
#include "tests/firmware/variables.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/firmware/test_firmware.h"
#include "tests/firmware/unimplemented.h"

namespace test_firmware {

Variables *Variables::current_ = nullptr;

namespace {

efi::Status get_variable(const efi::Char16 *name, const efi::Guid *vendor, uint32_t *attributes,
                         efi::Uintn *data_size, void *data) {
  // An injected failure returns before the store is reached, so the store's own calls_ doesn't
  // list it.
  if (auto injected = TestFirmware::current().calls().enter(Service::GET_VARIABLE)) return *injected;
  return Variables::current().get_variable(name, vendor, attributes, data_size, data);
}

}  // namespace

Variables::Variables(TestFirmware &firmware) : firmware_(firmware) {
  if (current_ != nullptr) {
    std::fprintf(stderr, "test firmware: only one variable store may exist at a time\n");
    std::abort();
  }
  current_ = this;
  firmware_.runtime_services()->get_variable = test_firmware::get_variable;
  firmware_.reseal();
}

Variables::~Variables() {
  // With the placeholder back, a later call aborts under the service's name and never looks for a
  // store.
  leave_unimplemented<Service::GET_VARIABLE>(firmware_.runtime_services()->get_variable);
  firmware_.reseal();
  current_ = nullptr;
}

Variables &Variables::current() {
  if (current_ == nullptr) {
    std::fprintf(stderr, "test firmware: GetVariable was called with no variable store in place\n");
    std::abort();
  }
  return *current_;
}

void Variables::set(const std::u16string &name, const efi::Guid &vendor, uint32_t attributes,
                    std::vector<uint8_t> data) {
  // Keeps one entry per name and vendor: setting a pair again replaces its attributes and data as
  // a whole.
  if (Variable *existing = find(name, vendor)) {
    existing->attributes = attributes;
    existing->data = std::move(data);
    return;
  }
  variables_.push_back({name, vendor, attributes, std::move(data)});
}

// The pointer is for immediate use, since a later set() that adds a variable may move the entries.
Variables::Variable *Variables::find(const std::u16string &name, const efi::Guid &vendor) {
  for (Variable &v : variables_)
    if (v.name == name && v.vendor == vendor) return &v;
  return nullptr;
}

efi::Status Variables::get_variable(const efi::Char16 *name, const efi::Guid *vendor, uint32_t *attributes,
                                    efi::Uintn *data_size, void *data) {
  if (name == nullptr || vendor == nullptr || data_size == nullptr) return efi::Status::INVALID_PARAMETER;
  // Notes the size as the caller passed it, before it is overwritten below. Calls refused for a
  // null argument above are not listed.
  calls_.push_back({std::u16string(name), *vendor, attributes != nullptr, *data_size});
  // Names compare exactly, case included, within the vendor's namespace.
  Variable *variable = find(std::u16string(name), *vendor);
  if (variable == nullptr) return efi::Status::NOT_FOUND;
  // The attributes are returned with the data and with the size it needs.
  if (attributes != nullptr) *attributes = variable->attributes;
  // Checked before data, so a caller can ask for the size with a null buffer. For 4 stored bytes,
  // a size of 0 gives BUFFER_TOO_SMALL and sets the size to 4; a second call with a 4-byte buffer
  // gets the data.
  if (*data_size < variable->data.size()) {
    *data_size = variable->data.size();
    return efi::Status::BUFFER_TOO_SMALL;
  }
  // Reached only when the size suffices, which includes an empty variable asked for with size 0.
  if (data == nullptr) return efi::Status::INVALID_PARAMETER;
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!variable->data.empty()) std::memcpy(data, variable->data.data(), variable->data.size());
  *data_size = variable->data.size();
  return efi::Status::SUCCESS;
}

}  // namespace test_firmware
