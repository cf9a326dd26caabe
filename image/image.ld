/* The combined image, linked at 0. File offsets equal link addresses (and
 * PE/COFF RVAs) up to the end of .data's initialised part. */
#include "image/layout.h"

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(boot_entry)
EXTERN(stub_pe_entry)

SECTIONS
{
	. = 0;
	.text : {
		KEEP(*(.boot_header))
		. = IMAGE_TEXT_START;
		/* The start-up road first, in the order its tests and cleans rely on. */
		KEEP(*(SORT_BY_NAME(.text.road.*)))
		*(.text .text.*)
		. = ALIGN(4);
		KEEP(*(.size_table))
		*(.rodata .rodata.*)
		image_rodata_end = .;
		KEEP(*(.payload))
		. = ALIGN(0x1000);
		image_text_end = .;
	}

	.data : {
		image_data_start = .;
		KEEP(*(.data.image))
		*(.data .data.*)
		. = ALIGN(0x200);
		image_data_init_end = .;
	}

	.bss (NOLOAD) : {
		image_bss_start = .;
		KEEP(*(.bss.image))
		*(.bss .bss.* COMMON)
		image_bss_end = .;
	}

	stack_top = image_bss_end + IMAGE_STACK_SIZE;
	/* .data's virtual extent also covers the decompressor's heap above
	 * stack_top, so that on the firmware path the heap is the image's own. */
	image_virtual_end = ALIGN(stack_top + IMAGE_HEAP_SIZE, 0x200);

	image_file_size = ABSOLUTE(image_data_init_end);
	image_size_table_offset = ABSOLUTE(size_table);
	image_text_size = ABSOLUTE(image_text_end - IMAGE_TEXT_START);
	image_data_rva = ABSOLUTE(image_data_start);
	image_data_raw_size = ABSOLUTE(image_data_init_end - image_data_start);
	image_data_virtual_size = ABSOLUTE(image_virtual_end - image_data_start);
	image_size_of_image = ABSOLUTE(ALIGN(image_virtual_end, 0x1000));
	image_pe_entry = ABSOLUTE(stub_pe_entry);
	image_payload_length_offset = ABSOLUTE(payload_length);
	image_memory_beyond_file = ABSOLUTE(stack_top + IMAGE_HEAP_SIZE - image_data_init_end);

	ASSERT(boot_entry == IMAGE_TEXT_START, "boot_entry must start .text")
	ASSERT(image_bss_end - image_bss_start == IMAGE_BSS_SIZE, "unexpected zero-initialised data")

	/DISCARD/ : {
		*(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.ARM.attributes)
	}
}
