// PCI bus-master control.
#include "stub/pci.h"

#include "stub/console.h"
#include "stub/efi.h"
#include "stub/globals.h"

namespace stub {
namespace {

using efi::Status;

constexpr uint32_t PCI_COMMAND_OFFSET = 0x04;
constexpr uint32_t PCI_CLASS_WORD_OFFSET = 0x0a;  // sub-class, then base class
constexpr uint16_t PCI_COMMAND_BUS_MASTER = 0x0004;
constexpr uint16_t PCI_CLASS_DISPLAY_VGA = 0x0300;
constexpr uint16_t PCI_CLASS_BRIDGE_PCI = 0x0604;

efi::PciIoProtocol *pci_io_of(efi::Handle handle) {
  void *interface = nullptr;
  if (boot_services().handle_protocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &interface) != Status::SUCCESS)
    return nullptr;
  return static_cast<efi::PciIoProtocol *>(interface);
}

bool read_config_word(efi::PciIoProtocol *pci, uint32_t offset, uint16_t *value) {
  return pci->pci.read(pci, efi::PciIoWidth::UINT16, offset, 1, value) == Status::SUCCESS;
}

// Devices off bus 0 lose their drivers, so that none of them starts DMA
// again; the VGA console keeps its driver so that messages stay visible.
void disconnect_off_bus_zero(efi::Handle handle) {
  efi::PciIoProtocol *pci = pci_io_of(handle);
  if (pci == nullptr) return;
  efi::Uintn segment, bus, device, function;
  if (pci->get_location(pci, &segment, &bus, &device, &function) != Status::SUCCESS || bus == 0) return;
  uint16_t class_word;
  if (!read_config_word(pci, PCI_CLASS_WORD_OFFSET, &class_word) || class_word == PCI_CLASS_DISPLAY_VGA) return;
  boot_services().disconnect_controller(handle, nullptr, nullptr);
}

// A bridge that cannot master the bus forwards no DMA from behind it.
void stop_bridge_bus_master(efi::Handle handle) {
  efi::PciIoProtocol *pci = pci_io_of(handle);
  if (pci == nullptr) return;
  uint16_t class_word, command;
  if (!read_config_word(pci, PCI_CLASS_WORD_OFFSET, &class_word) || class_word != PCI_CLASS_BRIDGE_PCI) return;
  if (!read_config_word(pci, PCI_COMMAND_OFFSET, &command) || (command & PCI_COMMAND_BUS_MASTER) == 0) return;
  command &= static_cast<uint16_t>(~PCI_COMMAND_BUS_MASTER);
  if (pci->pci.write(pci, efi::PciIoWidth::UINT16, PCI_COMMAND_OFFSET, 1, &command) != Status::SUCCESS)
    log_message("\x01" "3ERROR: Failed to disable PCI busmastering\n");
}

Status locate_pci_handles(efi::Uintn *size, efi::Handle *buffer) {
  return boot_services().locate_handle(efi::LocateSearchType::BY_PROTOCOL, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, size,
                                       buffer);
}

}  // namespace

void disable_bridge_bus_masters() {
  efi::Uintn size = 0;
  const Status probe = locate_pci_handles(&size, nullptr);
  if (probe == Status::SUCCESS || probe == Status::NOT_FOUND) return;
  if (probe != Status::BUFFER_TOO_SMALL) {
    log_message("\x01" "3ERROR: Failed to locate PCI I/O handles'\n");
    return;
  }

  void *pci_handle = nullptr;
  if (boot_services().allocate_pool(efi::MemoryType::LOADER_DATA, size, &pci_handle) != Status::SUCCESS) {
    log_message("\x01" "3ERROR: Failed to allocate memory for 'pci_handle'\n");
    return;
  }
  auto *handles = static_cast<efi::Handle *>(pci_handle);
  if (locate_pci_handles(&size, handles) != Status::SUCCESS) {
    log_message("\x01" "3ERROR: Failed to locate PCI I/O handles'\n");
    boot_services().free_pool(pci_handle);
    return;
  }

  const efi::Uintn count = size / sizeof(efi::Handle);
  for (efi::Uintn i = 0; i < count; ++i) disconnect_off_bus_zero(handles[i]);
  for (efi::Uintn i = 0; i < count; ++i) stop_bridge_bus_master(handles[i]);
  boot_services().free_pool(pci_handle);
}

}  // namespace stub
