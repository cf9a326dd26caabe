/* The PE/COFF headers of the initrd provider: a boot-service driver of one
 * section whose file offset equals its address, linked at 0 and run where
 * the firmware loads it (the code reaches its data relative to the program
 * counter, so it carries no relocations). */
	.syntax unified
	.section .pe_header, "a", %progbits

dos_header:
	.ascii "MZ"
	.fill 0x3a, 1, 0
	.long pe_header - dos_header    /* e_lfanew */

pe_header:
	.ascii "PE\0\0"
	.short 0x01c2                   /* Machine: ARM/Thumb mixed */
	.short 1                        /* NumberOfSections */
	.long 0, 0, 0                   /* time stamp, symbol table, symbols */
	.short optional_header_end - optional_header
	.short 0x0306                   /* executable, 32-bit, no line numbers or debug info */

optional_header:
	.short 0x010b                   /* PE32 */
	.byte 0x02, 0x14
	.long provider_section_size     /* SizeOfCode */
	.long 0, 0                      /* initialised and uninitialised data */
	.long provider_entry            /* AddressOfEntryPoint */
	.long 0x1000, 0x1000            /* BaseOfCode, BaseOfData */
	.long 0                         /* ImageBase */
	.long 0x1000                    /* SectionAlignment */
	.long 0x200                     /* FileAlignment */
	.short 0, 0, 1, 0, 0, 0         /* operating system, image and subsystem versions */
	.long 0                         /* Win32VersionValue */
	.long provider_image_size       /* SizeOfImage */
	.long 0x1000                    /* SizeOfHeaders */
	.long 0                         /* CheckSum */
	.short 11                       /* Subsystem: EFI boot-service driver */
	.short 0
	.long 0, 0, 0, 0, 0             /* stack and heap sizes, LoaderFlags */
	.long 6                         /* NumberOfRvaAndSizes */
	.rept 6
	.long 0, 0
	.endr
optional_header_end:

	.ascii ".text\0\0\0"
	.long provider_section_size     /* VirtualSize */
	.long 0x1000                    /* VirtualAddress */
	.long provider_section_size     /* SizeOfRawData */
	.long 0x1000                    /* PointerToRawData */
	.long 0, 0
	.short 0, 0
	.long 0xe0000060                /* code, data, execute, read, write */
