// PCI functions of the test firmware: handles carrying EFI_PCI_IO_PROTOCOL
// with a configuration space behind Pci.Read and Pci.Write, and GetLocation.
//
// The 64-byte header is read-only apart from the command register, as a
// device's identity and class are; the rest of the 256 bytes is plain
// storage. Faults can be set per function: reads of chosen offsets, every
// write, or GetLocation fail with DEVICE_ERROR, and a handle can carry the
// protocol with a null interface.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "stub/efi.h"
#include "tests/firmware/protocols.h"

namespace test_firmware {

constexpr uint16_t PCI_CLASS_HOST_BRIDGE = 0x0600;
constexpr uint16_t PCI_CLASS_PCI_BRIDGE = 0x0604;
constexpr uint16_t PCI_CLASS_VGA = 0x0300;
constexpr uint16_t PCI_CLASS_OTHER_DISPLAY = 0x0380;
constexpr uint16_t PCI_CLASS_ETHERNET = 0x0200;
constexpr uint16_t PCI_CLASS_NVME = 0x0108;

constexpr uint32_t PCI_COMMAND = 0x04;
constexpr uint32_t PCI_CLASS_WORD = 0x0a;
constexpr uint16_t PCI_COMMAND_IO = 0x0001;
constexpr uint16_t PCI_COMMAND_MEMORY = 0x0002;
constexpr uint16_t PCI_COMMAND_BUS_MASTER = 0x0004;

struct PciFunction {
  uint32_t segment = 0;
  uint32_t bus = 0;
  uint32_t device = 0;
  uint32_t function = 0;
  uint16_t class_word = PCI_CLASS_ETHERNET;  // base class << 8 | sub-class
  uint16_t command = PCI_COMMAND_MEMORY | PCI_COMMAND_BUS_MASTER;

  std::set<uint32_t> failing_reads;  // configuration offsets
  bool failing_writes = false;
  bool failing_location = false;
  bool null_interface = false;
};

class PciBus {
 public:
  explicit PciBus(Protocols &protocols) : protocols_(protocols) {}

  // A new handle with the function's PCI I/O protocol, after those before it.
  efi::Handle add(const PciFunction &function);

  uint16_t command(efi::Handle handle) const;
  uint16_t config_word(efi::Handle handle, uint32_t offset) const;
  // Pci.Write calls that reached the function, failed ones included.
  uint32_t writes(efi::Handle handle) const;

  struct Device;

 private:
  const Device &device(efi::Handle handle) const;

  Protocols &protocols_;
  std::vector<std::unique_ptr<Device>> devices_;
};

// The protocol comes first, so that the self pointer leads back to the device.
struct PciBus::Device {
  efi::PciIoProtocol protocol{};
  efi::Handle handle = nullptr;
  PciFunction function;
  std::array<uint8_t, 256> config{};
  uint32_t writes = 0;

  static Device &of(efi::PciIoProtocol *self) { return *reinterpret_cast<Device *>(self); }
};

}  // namespace test_firmware
