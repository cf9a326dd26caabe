#include "tests/firmware/device_paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/firmware/protocols.h"
#include "tests/firmware/test_firmware.h"
#include "tests/firmware/unimplemented.h"

namespace test_firmware {

DevicePaths *DevicePaths::current_ = nullptr;

namespace {

using efi::Status;

efi::Status locate_device_path(const efi::Guid *protocol, efi::DevicePathProtocol **device_path,
                               efi::Handle *device) {
  if (auto injected = TestFirmware::current().calls().enter(Service::LOCATE_DEVICE_PATH)) return *injected;
  return DevicePaths::current().locate_device_path(protocol, device_path, device);
}

constexpr size_t MAX_PATH_BYTES = 4096;

uint16_t node_length(const efi::DevicePathProtocol *node) {
  return static_cast<uint16_t>(node->length[0] | (node->length[1] << 8));
}

bool is_end(const efi::DevicePathProtocol *node) {
  return node->type == efi::END_DEVICE_PATH_TYPE && node->sub_type == efi::END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

const efi::DevicePathProtocol *next(const efi::DevicePathProtocol *node) {
  return reinterpret_cast<const efi::DevicePathProtocol *>(reinterpret_cast<const uint8_t *>(node) +
                                                            node_length(node));
}

// The bytes of path's nodes before its end node that start `path`, when the
// handle's path (before its end) is such a prefix; -1 otherwise.
long matched_prefix(const efi::DevicePathProtocol *handle_path, const efi::DevicePathProtocol *path) {
  long matched = 0;
  for (; !is_end(handle_path); handle_path = next(handle_path), path = next(path)) {
    const uint16_t length = node_length(handle_path);
    if (is_end(path) || node_length(path) != length || std::memcmp(handle_path, path, length) != 0) return -1;
    matched += length;
  }
  return matched;
}

}  // namespace

std::vector<uint8_t> device_path_bytes(const efi::DevicePathProtocol *path) {
  std::vector<uint8_t> bytes;
  for (;;) {
    const uint16_t length = node_length(path);
    if (length < sizeof(efi::DevicePathProtocol) || bytes.size() + length > MAX_PATH_BYTES) {
      std::fprintf(stderr, "test firmware: a device path node of length %u\n", length);
      std::abort();
    }
    const auto *start = reinterpret_cast<const uint8_t *>(path);
    bytes.insert(bytes.end(), start, start + length);
    if (is_end(path)) return bytes;
    path = next(path);
  }
}

DevicePaths::DevicePaths(TestFirmware &firmware) : firmware_(firmware) {
  if (current_ != nullptr) {
    std::fprintf(stderr, "test firmware: only one device-path service may exist at a time\n");
    std::abort();
  }
  current_ = this;
  firmware_.boot_services()->locate_device_path = test_firmware::locate_device_path;
  firmware_.reseal();
}

DevicePaths::~DevicePaths() {
  leave_unimplemented<Service::LOCATE_DEVICE_PATH>(firmware_.boot_services()->locate_device_path);
  firmware_.reseal();
  current_ = nullptr;
}

DevicePaths &DevicePaths::current() {
  if (current_ == nullptr) {
    std::fprintf(stderr, "test firmware: LocateDevicePath called with no device-path service in place\n");
    std::abort();
  }
  return *current_;
}

Status DevicePaths::locate_device_path(const efi::Guid *protocol, efi::DevicePathProtocol **device_path,
                                       efi::Handle *device) {
  if (protocol == nullptr || device_path == nullptr || *device_path == nullptr || device == nullptr)
    return Status::INVALID_PARAMETER;
  requests_.push_back(device_path_bytes(*device_path));

  Protocols &protocols = Protocols::current();
  efi::Uintn size = 0;
  if (protocols.locate_handle(efi::LocateSearchType::BY_PROTOCOL, protocol, nullptr, &size, nullptr) !=
      Status::BUFFER_TOO_SMALL)
    return Status::NOT_FOUND;
  std::vector<efi::Handle> handles(size / sizeof(efi::Handle));
  protocols.locate_handle(efi::LocateSearchType::BY_PROTOCOL, protocol, nullptr, &size, handles.data());

  efi::Handle best = nullptr;
  long best_length = -1;
  for (efi::Handle handle : handles) {
    void *interface = nullptr;
    if (protocols.handle_protocol(handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &interface) != Status::SUCCESS) continue;
    const long length = matched_prefix(static_cast<const efi::DevicePathProtocol *>(interface), *device_path);
    if (length > best_length) {
      best = handle;
      best_length = length;
    }
  }
  if (best == nullptr) return Status::NOT_FOUND;
  *device = best;
  *device_path = reinterpret_cast<efi::DevicePathProtocol *>(reinterpret_cast<uint8_t *>(*device_path) + best_length);
  return Status::SUCCESS;
}

}  // namespace test_firmware
