/* The initrd provider, linked at 0: headers in the first 4 KB, then code,
 * constants, data and zeroed data in one section that the file holds whole. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(provider_entry)

SECTIONS
{
	. = 0;
	.text : {
		KEEP(*(.pe_header))
		. = 0x1000;
		*(.text .text.*)
		*(.rodata .rodata.*)
		*(.data .data.*)
		*(.bss .bss.* COMMON)
		. = ALIGN(0x200);
		provider_end = .;
	}
	/DISCARD/ : { *(.ARM.exidx*) *(.comment) *(.note*) }
	provider_section_size = ABSOLUTE(provider_end - 0x1000);
	provider_image_size = ABSOLUTE(ALIGN(provider_end, 0x1000));
}
