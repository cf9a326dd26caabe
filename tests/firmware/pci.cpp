/*
 * Emulates PCI functions in memory behind the PCI I/O protocol. PciBus::add builds a Device
 * holding the protocol's function pointers, the configuration bytes and the fault settings, and
 * installs the protocol on a new handle in the handle database. Code under test gets the protocol
 * from that handle and calls config_read, config_write or get_location, which turn the self
 * pointer back into the Device. A test inspects the outcome from the other side, by handle,
 * through command, config_word and writes, which bypass the protocol and its faults.
 */
#include "tests/firmware/pci.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/firmware/test_firmware.h"
#include "tests/firmware/unimplemented.h"

namespace test_firmware {
namespace {

using Device = PciBus::Device;

constexpr uint32_t CONFIG_SIZE = 256;
constexpr uint32_t HEADER_SIZE = 0x40;
constexpr uint32_t PCI_VENDOR_ID = 0x00;
constexpr uint32_t PCI_HEADER_TYPE = 0x0e;
constexpr uint16_t VENDOR_QEMU = 0x1b36;

// Bytes per item of a configuration access, or 0 for a width that
// configuration space does not take.
uint32_t item_size(efi::PciIoWidth width) {
  // The result 0 covers the remaining widths, and valid_access turns it into a refusal.
  switch (width) {
    case efi::PciIoWidth::UINT8: return 1;
    case efi::PciIoWidth::UINT16: return 2;
    case efi::PciIoWidth::UINT32: return 4;
    default: return 0;
  }
}

// Whether an access stays inside configuration space, aligned to its width.
bool valid_access(efi::PciIoWidth width, uint32_t offset, efi::Uintn count, const void *buffer) {
  const uint32_t size = item_size(width);
  // The order matters: the size is known to be non-zero before the modulo, and count is capped
  // before it is multiplied, so count * size is at most 1024 and cannot wrap. For example, one
  // UINT32 at 0xfc ends at 256 and passes, while two end at 260 and fail. A count of zero passes
  // if the offset is aligned and at most 256.
  return buffer != nullptr && size != 0 && offset % size == 0 && count <= CONFIG_SIZE &&
         offset + count * size <= CONFIG_SIZE;
}

// Decides byte by byte, so the 16-bit command register needs both of its offsets, 0x04 and 0x05,
// listed.
bool writable(uint32_t offset) { return offset >= HEADER_SIZE || offset == PCI_COMMAND || offset == PCI_COMMAND + 1; }

efi::Status config_read(efi::PciIoProtocol *self, efi::PciIoWidth width, uint32_t offset, efi::Uintn count,
                        void *buffer) {
  // An injected status wins over the argument checks and leaves both the buffer and the device
  // untouched.
  if (auto injected = TestFirmware::current().calls().enter(Service::PCI_IO_PCI_READ)) return *injected;
  if (self == nullptr || !valid_access(width, offset, count, buffer)) return efi::Status::INVALID_PARAMETER;
  Device &device = Device::of(self);
  // Only the offset the access starts at is looked up. With 0x0a in the set, a 16-bit read at 0x0a
  // fails, but a 32-bit read at 0x08 that covers the same bytes succeeds.
  if (device.function.failing_reads.contains(offset)) return efi::Status::DEVICE_ERROR;
  std::memcpy(buffer, device.config.data() + offset, count * item_size(width));
  return efi::Status::SUCCESS;
}

efi::Status config_write(efi::PciIoProtocol *self, efi::PciIoWidth width, uint32_t offset, efi::Uintn count,
                         void *buffer) {
  if (auto injected = TestFirmware::current().calls().enter(Service::PCI_IO_PCI_WRITE)) return *injected;
  if (self == nullptr || !valid_access(width, offset, count, buffer)) return efi::Status::INVALID_PARAMETER;
  Device &device = Device::of(self);
  // Counted after the argument checks and before the fault, so injected and refused calls do not
  // show up in writes() but a call failed by failing_writes does.
  ++device.writes;
  if (device.function.failing_writes) return efi::Status::DEVICE_ERROR;
  const auto *bytes = static_cast<const uint8_t *>(buffer);
  // Read-only bytes are skipped silently and the call still succeeds. A 32-bit write at 0x04
  // changes the command bytes 0x04 and 0x05 and drops the two bytes meant for 0x06 and 0x07.
  for (uint32_t i = 0; i < count * item_size(width); ++i)
    if (writable(offset + i)) device.config[offset + i] = bytes[i];
  return efi::Status::SUCCESS;
}

efi::Status get_location(efi::PciIoProtocol *self, efi::Uintn *segment, efi::Uintn *bus, efi::Uintn *device_number,
                         efi::Uintn *function_number) {
  if (auto injected = TestFirmware::current().calls().enter(Service::PCI_IO_GET_LOCATION)) return *injected;
  if (self == nullptr || segment == nullptr || bus == nullptr || device_number == nullptr ||
      function_number == nullptr)
    return efi::Status::INVALID_PARAMETER;
  const PciFunction &function = Device::of(self).function;
  // The four outputs are written only after every check has passed, so a failing call leaves them
  // as they were.
  if (function.failing_location) return efi::Status::DEVICE_ERROR;
  *segment = function.segment;
  *bus = function.bus;
  *device_number = function.device;
  *function_number = function.function;
  return efi::Status::SUCCESS;
}

// Stores the low byte first, as PCI configuration space is little-endian. The class word 0x0604 at
// 0x0a puts the sub-class 0x04 at 0x0a and the base class 0x06 at 0x0b.
void put_word(std::array<uint8_t, 256> &config, uint32_t offset, uint16_t value) {
  config[offset] = static_cast<uint8_t>(value);
  config[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void fill_protocol(efi::PciIoProtocol &p) {
  leave_unimplemented<Service::PCI_IO_OTHER>(p.poll_mem);
  leave_unimplemented<Service::PCI_IO_OTHER>(p.poll_io);
  leave_unimplemented<Service::PCI_IO_OTHER>(p.mem.read);
  leave_unimplemented<Service::PCI_IO_OTHER>(p.mem.write);
  leave_unimplemented<Service::PCI_IO_OTHER>(p.io.read);
  leave_unimplemented<Service::PCI_IO_OTHER>(p.io.write);
  p.pci.read = config_read;
  p.pci.write = config_write;
  leave_unimplemented<Service::PCI_IO_OTHER>(p.copy_mem);
  leave_unimplemented<Service::PCI_IO_OTHER>(p.map);
  leave_unimplemented<Service::PCI_IO_OTHER>(p.unmap);
  leave_unimplemented<Service::PCI_IO_OTHER>(p.allocate_buffer);
  leave_unimplemented<Service::PCI_IO_OTHER>(p.free_buffer);
  leave_unimplemented<Service::PCI_IO_OTHER>(p.flush);
  p.get_location = get_location;
  leave_unimplemented<Service::PCI_IO_OTHER>(p.attributes);
  leave_unimplemented<Service::PCI_IO_OTHER>(p.get_bar_attributes);
  leave_unimplemented<Service::PCI_IO_OTHER>(p.set_bar_attributes);
}

}  // namespace

// Copies the description into the new device, so changing the caller's PciFunction afterwards has
// no effect on it.
efi::Handle PciBus::add(const PciFunction &function) {
  auto device = std::make_unique<Device>();
  fill_protocol(device->protocol);
  device->function = function;
  put_word(device->config, PCI_VENDOR_ID, VENDOR_QEMU);
  put_word(device->config, PCI_COMMAND, function.command);
  put_word(device->config, PCI_CLASS_WORD, function.class_word);
  // Header type 1 is the PCI-to-PCI bridge layout; every other class, host bridges included, gets
  // type 0.
  device->config[PCI_HEADER_TYPE] = function.class_word == PCI_CLASS_PCI_BRIDGE ? 0x01 : 0x00;

  device->handle = protocols_.add_handle();
  // The database keeps a raw pointer into the Device. Each Device has its own heap allocation, so
  // the pointer stays valid when the unique_ptr moves into devices_ or that vector grows, for as
  // long as this PciBus lives. With null_interface the GUID is still installed, so a lookup
  // succeeds and yields a null pointer.
  protocols_.install(device->handle, EFI_PCI_IO_PROTOCOL_GUID, function.null_interface ? nullptr : &device->protocol);
  devices_.push_back(std::move(device));
  return devices_.back()->handle;
}

const PciBus::Device &PciBus::device(efi::Handle handle) const {
  for (const auto &device : devices_)
    if (device->handle == handle) return *device;
  std::fprintf(stderr, "test firmware: no PCI function on that handle\n");
  std::abort();
}

uint16_t PciBus::config_word(efi::Handle handle, uint32_t offset) const {
  const auto &config = device(handle).config;
  // The inverse of put_word. The offset may be odd but must be at most 254, as the byte after it
  // is read too.
  return static_cast<uint16_t>(config[offset] | config[offset + 1] << 8);
}

uint16_t PciBus::command(efi::Handle handle) const { return config_word(handle, PCI_COMMAND); }
uint32_t PciBus::writes(efi::Handle handle) const { return device(handle).writes; }

}  // namespace test_firmware
