/* The size_table that boot loaders find through boot header word 0x38. */
#include "image/layout.h"

	.section .size_table, "a", %progbits
	.balign 4
	.global size_table
size_table:
	.long 6
	.ascii "QTWB"
	.long image_payload_length_offset  /* where the decompressed length is stored */
	.long image_memory_beyond_file     /* bytes a loader must leave free above the file */
	.long IMAGE_KERNEL_LOAD_OFFSET
	.long IMAGE_HEAP_SIZE
	.long 0
