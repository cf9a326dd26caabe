#include "tests/host/stub/data_section.h"

#include "stub/globals.h"

extern "C" {
uint64_t runtime_virtual_base;
efi::SystemTable *system_table;
uint8_t identity_virtual_map;
graphics_option_record graphics_option;
efi::Guid TOVIX_EFI_CPU_STATE_GUID;
efi::Guid TOVIX_EFI_SCREEN_RECORD_GUID;
cpu_state_record *cpu_state;
int32_t log_threshold;
uint8_t no_kaslr;
uint8_t efi_reset_flag;
uint8_t no_initrd;
uint8_t no_chunk;
uint8_t no_vamap;
uint8_t disable_pci_dma;
}

namespace stub_test {

void reset_data_section() {
  runtime_virtual_base = 0x20000000;
  system_table = nullptr;
  identity_virtual_map = 0;
  graphics_option = {};
  TOVIX_EFI_CPU_STATE_GUID = {0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};
  TOVIX_EFI_SCREEN_RECORD_GUID = {0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};
  cpu_state = nullptr;
  log_threshold = 7;
  no_kaslr = 1;
  efi_reset_flag = 0;
  no_initrd = 0;
  no_chunk = 0;
  no_vamap = 0;
  disable_pci_dma = 0;
}

// Static initialisation gives the same values before any test resets them.
namespace {
const bool loaded = (reset_data_section(), true);
}

}  // namespace stub_test
