/* The test kernel runs at whatever address it is entered: linked at 0,
 * position independent, everything (stack included) inside its file. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(_start)
SECTIONS
{
	. = 0;
	.text : { KEEP(*(.text.entry)) *(.text .text.*) *(.rodata .rodata.*) }
	.data : { *(.data .data.*) *(.bss .bss.* COMMON) . = ALIGN(16); . += 0x4000; kernel_stack_top = .; }
	/DISCARD/ : { *(.ARM.exidx*) *(.comment) *(.note*) }
}
