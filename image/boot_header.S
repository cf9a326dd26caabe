/* The first 4 KB of the image: the boot header, which is also the DOS header,
 * then the PE/COFF headers and the section table. Every value that depends on
 * the layout is an absolute symbol computed by the linker script. */
#include "image/layout.h"

	.syntax unified
	.arm
	.section .boot_header, "a", %progbits

boot_header:
	/* EOR r5, r5, #0x4d000 twice: a no-op pair whose first bytes are "MZ". */
	.long 0xe2255a4d
	.long 0xe2255a4d
	.rept 6
	mov r0, r0
	.endr
	b boot_entry
	.long 0x016f2818          /* magic of the boot image */
	.long 0                   /* link address of the start */
	.long image_file_size     /* link address of the end = the file's length */
	.long 0x04030201          /* byte-order word */
	.long 0x45454545          /* marker before the size_table offset */
	.long image_size_table_offset
	.long pe_header - boot_header   /* e_lfanew */

pe_header:
	.ascii "PE\0\0"
	/* File header */
	.short 0x01c2             /* Machine: ARM/Thumb mixed */
	.short 2                  /* NumberOfSections */
	.long 0                   /* TimeDateStamp */
	.long 0                   /* PointerToSymbolTable */
	.long 0                   /* NumberOfSymbols */
	.short optional_header_end - optional_header
	.short 0x0306             /* executable, no line numbers, 32-bit, no debug info */

optional_header:
	.short 0x010b             /* PE32 */
	.byte 0x02, 0x14          /* linker version */
	.long image_text_size     /* SizeOfCode */
	.long image_data_virtual_size  /* SizeOfInitializedData */
	.long 0                   /* SizeOfUninitializedData */
	.long image_pe_entry      /* AddressOfEntryPoint */
	.long IMAGE_TEXT_START    /* BaseOfCode */
	.long image_data_rva      /* BaseOfData */
	.long 0                   /* ImageBase */
	.long 0x1000              /* SectionAlignment */
	.long 0x200               /* FileAlignment */
	.short 0, 0               /* operating system version */
	.short 1, 0               /* image version */
	.short 0, 0               /* subsystem version */
	.long 0                   /* Win32VersionValue */
	.long image_size_of_image /* SizeOfImage */
	.long IMAGE_TEXT_START    /* SizeOfHeaders */
	.long 0                   /* CheckSum */
	.short 10                 /* Subsystem: EFI application */
	.short 0                  /* DllCharacteristics */
	.long 0, 0, 0, 0          /* stack and heap reserve and commit */
	.long 0                   /* LoaderFlags */
	.long 6                   /* NumberOfRvaAndSizes */
	/* export, import, resource, exception, certificate, base relocation: all empty */
	.rept 6
	.long 0, 0
	.endr
optional_header_end:

section_table:
	.ascii ".text\0\0\0"
	.long image_text_size     /* VirtualSize */
	.long IMAGE_TEXT_START    /* VirtualAddress */
	.long image_text_size     /* SizeOfRawData */
	.long IMAGE_TEXT_START    /* PointerToRawData */
	.long 0, 0                /* PointerToRelocations, PointerToLinenumbers */
	.short 0, 0               /* NumberOfRelocations, NumberOfLinenumbers */
	.long 0x60000020          /* code, execute, read */

	.ascii ".data\0\0\0"
	.long image_data_virtual_size
	.long image_data_rva
	.long image_data_raw_size
	.long image_data_rva
	.long 0, 0
	.short 0, 0
	.long 0xc0000040          /* initialised data, read, write */
