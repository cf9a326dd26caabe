/* The data section: the pointer_table and the firmware stub's globals at
 * fixed offsets (initialised part), then the decompressor's zero-initialised
 * globals. */
#include "image/layout.h"

	.section .data.image, "aw", %progbits
	.balign 8
	.global pointer_table, pointer_table_end
pointer_table:
	.long payload_end
	.long heap_next
	.long payload_start
	.long heap_live_blocks
	.long crc32_table
	.long heap_end
	.long halt_with_message
	.long kernel_output
	.long machine_number
	.long heap_start
pointer_table_end:

	.global runtime_virtual_base, system_table, identity_virtual_map, graphics_option
	.global TOVIX_EFI_CPU_STATE_GUID, TOVIX_EFI_SCREEN_RECORD_GUID, cpu_state, log_threshold
	.global no_kaslr, efi_reset_flag, no_initrd, no_chunk, no_vamap, disable_pci_dma

	.org DATA_RUNTIME_VIRTUAL_BASE
runtime_virtual_base:
	.quad 0x20000000
	.org DATA_SYSTEM_TABLE
system_table:
	.long 0
	.org DATA_IDENTITY_VIRTUAL_MAP
identity_virtual_map:
	.byte 0
	.org DATA_GRAPHICS_OPTION
graphics_option:
	.space 20
	.org DATA_CPU_STATE_GUID
TOVIX_EFI_CPU_STATE_GUID:        /* EF79E4AA-3C3D-4989-B902-07A943E550D2 */
	.long 0xef79e4aa
	.short 0x3c3d, 0x4989
	.byte 0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2
	.org DATA_SCREEN_RECORD_GUID
TOVIX_EFI_SCREEN_RECORD_GUID:    /* E03FC20A-85DC-406E-B90E-4AB502371D95 */
	.long 0xe03fc20a
	.short 0x85dc, 0x406e
	.byte 0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95
	.org DATA_CPU_STATE
cpu_state:
	.long 0
	.org DATA_LOG_THRESHOLD
log_threshold:
	.long 7
	.org DATA_NO_KASLR
no_kaslr:
	.byte 1
	.org DATA_EFI_RESET_FLAG
efi_reset_flag:
	.byte 0
	.org DATA_NO_INITRD
no_initrd:
	.byte 0
	.org DATA_NO_CHUNK
no_chunk:
	.byte 0
	.org DATA_NO_VAMAP
no_vamap:
	.byte 0
	.org DATA_DISABLE_PCI_DMA
disable_pci_dma:
	.byte 0

	.section .bss.image, "aw", %nobits
	.balign 4
	.global heap_end, heap_start, kernel_output, machine_number, crc32_table
	.global heap_live_blocks, heap_next
	.org BSS_HEAP_END
heap_end:
	.space 4
	.org BSS_HEAP_START
heap_start:
	.space 4
	.org BSS_KERNEL_OUTPUT
kernel_output:
	.space 4
	.org BSS_MACHINE_NUMBER
machine_number:
	.space 4
	.org BSS_CRC32_TABLE
crc32_table:
	.space 1024
	.org BSS_HEAP_LIVE_BLOCKS
heap_live_blocks:
	.space 4
	.org BSS_HEAP_NEXT
heap_next:
	.space 4
