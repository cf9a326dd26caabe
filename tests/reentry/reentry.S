/* The firmware stand-in of the re-entry tests: puts the processor in the
 * state a UEFI firmware may leave it in at its last call, then calls the
 * image's firmware_reentry with a kernel address and a device tree, as the
 * firmware stub does. It runs in the mode QEMU reset it to (SVC on virt, HYP
 * with virtualization=on) and never drops from HYP, so that both entry modes
 * are reached. The tests write the parameter words at _start + 0x1000:
 *   +0x00 run-time address of firmware_reentry
 *   +0x04 kernel_address, +0x08 device tree, +0x0c its total size
 *   +0x10 flags: bit 0 MMU and caches on in the entry mode,
 *                bit 1 (HYP) HSCTLR.TE set, HYP exceptions taken in Thumb state
 * Memory it uses above _start (which must be 64 KB aligned): the SVC
 * section table at +0x4000, the HYP block table at +0x8000, the stack below
 * +0x10000. In SVC mode it leaves IRQ masked, FIQ and asynchronous aborts
 * unmasked: a mask pattern of the firmware's own, not the raw road's. The
 * SPSR of its mode names the other mode, so only the road's own record of
 * the entry mode can steer the road's exit. */
	.syntax unified
	.arm
	.arch armv7-a

#define PARAMS 0x1000
#define SECTION_TABLE 0x4000
#define BLOCK_TABLE 0x8000
#define STACK_TOP 0x10000
#define RAM_SECTION_FIRST 0x400    /* virt: 1 GiB of RAM from 0x40000000 */
#define RAM_SECTION_END 0x800

	.text
/* _start: in: nothing (the reset state), runs at any 64 KB boundary.
 * Calls firmware_reentry with r0 = kernel_address, r1 = tree, r2 = size
 * and sp = its own stack; ends the emulator with code 0x7e if that returns. */
	.global _start
_start:
	adr r0, _start
	add sp, r0, #STACK_TOP
	add r0, r0, #PARAMS
	ldmia r0, {r4-r8}              @ entry, kernel, tree, size, flags
	mrs r0, cpsr
	and r0, r0, #0x1f
	teq r0, #0x1a
	beq 1f
	msr cpsr_cx, #0x93             @ SVC, IRQ masked, FIQ and asynchronous aborts not
	mov r0, #0x1a
	msr spsr_cxsf, r0              @ a stale SPSR naming the other mode
	tst r8, #1
	blne svc_mmu_on
	b 2f
1:	mov r0, #0x13
	msr spsr_cxsf, r0
	tst r8, #1
	blne hyp_mmu_on
2:	mov r0, r5
	mov r1, r6
	mov r2, r7
	blx r4
	/* firmware_reentry never returns: end the emulator with a code that says so. */
	adr r1, returned_block
	mov r0, #0x20                  @ SYS_EXIT_EXTENDED
	svc 0x123456
	b .

/* svc_mmu_on (SVC mode): a flat identity map of 1 MiB sections through
 * TTBR0 (short descriptors, domain 0 client, full access): RAM normal
 * write-back, everything else device and never executed; then MMU, data
 * and instruction caches on. The table is written with the caches off and
 * walked uncached. In: nothing. Changes r0-r3 and the flags. */
svc_mmu_on:
	adr r0, _start
	add r0, r0, #SECTION_TABLE
	mov r1, #0
1:	mov r2, r1, lsl #20
	sub r3, r1, #RAM_SECTION_FIRST
	cmp r3, #(RAM_SECTION_END - RAM_SECTION_FIRST)
	orrlo r2, r2, #0x1c00          @ TEX 001, AP 11
	orrlo r2, r2, #0x000e          @ C, B, section
	orrhs r2, r2, #0x0c00          @ AP 11
	orrhs r2, r2, #0x0016          @ XN, B (shareable device), section
	str r2, [r0, r1, lsl #2]
	add r1, r1, #1
	cmp r1, #0x1000
	blo 1b
	mov r1, #0
	mcr p15, 0, r1, c2, c0, 2      @ TTBCR: short descriptors, TTBR0 only
	mcr p15, 0, r0, c2, c0, 0      @ TTBR0
	mov r1, #1
	mcr p15, 0, r1, c3, c0, 0      @ DACR: domain 0 client
	mcr p15, 0, r1, c8, c7, 0      @ TLBIALL
	dsb
	isb
	mrc p15, 0, r1, c1, c0, 0      @ SCTLR
	bic r1, r1, #0x30000000        @ TRE, AFE: TEX, C and B as written, AP[0] not an access flag
	orr r1, r1, #0x1000            @ I
	orr r1, r1, #0x0005            @ C, M
	mcr p15, 0, r1, c1, c0, 0
	isb
	bx lr

/* hyp_mmu_on (HYP mode): an identity map of four 1 GiB long-descriptor
 * blocks through HTTBR: the one from 0x40000000 (RAM) normal write-back,
 * inner shareable, the others device and never executed; then HSCTLR M, C
 * and I on, and TE too when r8 bit 1 is set. The table is written with the
 * caches off and walked uncached. In: r8 = flags. Changes r0-r3 and the flags. */
hyp_mmu_on:
	adr r0, _start
	add r0, r0, #BLOCK_TABLE
	mov r1, #0
1:	mov r2, r1, lsl #30
	cmp r1, #1
	orreq r2, r2, #0x700           @ AF, SH inner shareable, AttrIndx 0 (normal)
	orrne r2, r2, #0x400           @ AF
	orrne r2, r2, #0x004           @ AttrIndx 1 (device)
	orr r2, r2, #1                 @ block
	moveq r3, #0
	movne r3, #(1 << 22)           @ XN
	stmia r0!, {r2, r3}
	add r1, r1, #1
	cmp r1, #4
	blo 1b
	sub r0, r0, #32
	ldr r1, =0x000004ff            @ HMAIR0: attribute 0 normal write-back, 1 device
	mcr p15, 4, r1, c10, c2, 0
	mov r1, #0x80000000            @ HTCR: T0SZ 0, walks non-cacheable, non-shareable
	mcr p15, 4, r1, c2, c0, 2
	mov r1, #0
	mcrr p15, 4, r0, r1, c2        @ HTTBR
	mcr p15, 4, r1, c8, c7, 0      @ TLBIALLH
	dsb
	isb
	mrc p15, 4, r1, c1, c0, 0      @ HSCTLR
	orr r1, r1, #0x1000            @ I
	orr r1, r1, #0x0005            @ C, M
	tst r8, #2
	orrne r1, r1, #0x40000000      @ TE
	mcr p15, 4, r1, c1, c0, 0
	isb
	bx lr

	.ltorg
	.balign 4
returned_block:
	.long 0x20026, 0x7e            @ ADP_Stopped_ApplicationExit, code 0x7e
