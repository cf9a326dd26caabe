// The stub's globals. They live in the image's data section at fixed offsets
// (image/layout.h), with their load-time values in the file; the stub only
// declares them. Hidden visibility keeps every access relative to the program
// counter instead of going through a global offset table.
#pragma once

#include <stdint.h>

#include "stub/efi_services.h"
#include "stub/graphics_option.h"

struct cpu_state_record;

#pragma GCC visibility push(hidden)
extern "C" {

// First virtual address handed to runtime regions (0x20000000 at load).
extern uint64_t runtime_virtual_base;
// Stored by the entry before anything else; every firmware call goes through it.
extern efi::SystemTable *system_table;
// Whether runtime regions keep virtual = physical.
extern uint8_t identity_virtual_map;
extern graphics_option_record graphics_option;
extern efi::Guid TOVIX_EFI_CPU_STATE_GUID;
extern efi::Guid TOVIX_EFI_SCREEN_RECORD_GUID;
extern cpu_state_record *cpu_state;
// A levelled message is shown when its level is below this (7 at load).
extern int32_t log_threshold;

// Option flags, one byte each holding 0 or 1.
extern uint8_t no_kaslr;  // 1 at load
extern uint8_t efi_reset_flag;
extern uint8_t no_initrd;
extern uint8_t no_chunk;
extern uint8_t no_vamap;
extern uint8_t disable_pci_dma;

}

namespace stub {
// The boot services of the stored system table, which every call goes through.
inline efi::BootServices &boot_services() { return *system_table->boot_services; }
}  // namespace stub

#pragma GCC visibility pop
