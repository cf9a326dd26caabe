// The combined image's layout: the constants that the build, the start-up
// code, the decompressor and the firmware stub must agree on, and the offsets
// of the data section. Included from assembly and from C++.
#pragma once

// Distance of the kernel's entry from its 2 MiB-aligned base / the start of RAM.
#define IMAGE_KERNEL_LOAD_OFFSET 0x8000
// The decompressor's bump heap, above stack_top.
#define IMAGE_HEAP_SIZE 0x10000
// The start-up code's stack, below stack_top.
#define IMAGE_STACK_SIZE 0x1000
// Where .text starts; also the PE/COFF SizeOfHeaders.
#define IMAGE_TEXT_START 0x1000
// Size of the zero-initialised data (the decompressor's globals).
#define IMAGE_BSS_SIZE 0x418

// Offsets from the start of .data: the pointer_table, then the stub's globals.
#define DATA_POINTER_TABLE 0x00
#define DATA_POINTER_TABLE_END 0x28
#define DATA_RUNTIME_VIRTUAL_BASE 0x28
#define DATA_SYSTEM_TABLE 0x30
#define DATA_IDENTITY_VIRTUAL_MAP 0x34
#define DATA_GRAPHICS_OPTION 0x38
#define DATA_CPU_STATE_GUID 0x4c
#define DATA_SCREEN_RECORD_GUID 0x5c
#define DATA_CPU_STATE 0x6c
#define DATA_LOG_THRESHOLD 0x70
#define DATA_NO_KASLR 0x74
#define DATA_EFI_RESET_FLAG 0x75
#define DATA_NO_INITRD 0x76
#define DATA_NO_CHUNK 0x77
#define DATA_NO_VAMAP 0x78
#define DATA_DISABLE_PCI_DMA 0x79

// Offsets within the zero-initialised data.
#define BSS_HEAP_END 0x000
#define BSS_HEAP_START 0x004
#define BSS_KERNEL_OUTPUT 0x008
#define BSS_MACHINE_NUMBER 0x00c
#define BSS_CRC32_TABLE 0x010
#define BSS_HEAP_LIVE_BLOCKS 0x410
#define BSS_HEAP_NEXT 0x414

#ifndef __ASSEMBLER__
#include <stdint.h>

namespace image {

inline constexpr uint32_t kernel_load_offset = IMAGE_KERNEL_LOAD_OFFSET;
inline constexpr uint32_t heap_size = IMAGE_HEAP_SIZE;

// The payload's length word (the kernel's decompressed length), little-endian
// and read byte by byte: the stream before it leaves it at any alignment.
inline uint32_t read_length_word(const uint8_t *word) {
  return uint32_t{word[0]} | (uint32_t{word[1]} << 8) | (uint32_t{word[2]} << 16) | (uint32_t{word[3]} << 24);
}

}  // namespace image
#endif
