/* Cache and MMU operations, selected per processor by the main ID register.
 *
 * enable_caches   in: r4 = kernel_address;   may change r0-r3, r6, r9-r12
 * clean_caches    in: r0 = start, r1 = end (exclusive), r4 bit 0 = caches_off_flag;
 *                 may change r0-r3, r9-r12
 * disable_caches  may change r0-r3, r9, r12
 * No stack, no globals, PC-relative only: they run before the pointer fix-up
 * and at the load address as well as in a moved copy. */
	.syntax unified
	.arm
	.arch armv5te

	.section .text.road.2, "ax", %progbits
	.global enable_caches
enable_caches:
	mov r3, #8
	b dispatch_cache_method

	.section .text.road.3, "ax", %progbits

/* dispatch_cache_method: r3 = slot offset. Jumps to the slot of the first
 * matching row with r1 = MIDR ^ value, r2 = mask, r9 = MIDR, r12 = the row. */
	.global dispatch_cache_method
dispatch_cache_method:
	mrc p15, 0, r9, c0, c0, 0      @ MIDR
	adr r12, cpu_cache_methods
1:
	ldr r1, [r12, #0]
	ldr r2, [r12, #4]
	eor r1, r1, r9
	tst r1, r2
	addeq pc, r12, r3
	add r12, r12, #20
	b 1b

/* Rows: id value, id mask, enable slot, disable slot, clean slot. */
	.balign 4
	.global cpu_cache_methods
cpu_cache_methods:
	.long 0, 0                     @ every other processor: leave it as it is
	mov pc, lr
	mov pc, lr
	mov pc, lr

	.global disable_caches
disable_caches:
	mov r3, #12
	b dispatch_cache_method

	.global clean_caches
clean_caches:
	mov r11, r1                    @ the dispatcher uses r1
	mov r3, #16
	b dispatch_cache_method
