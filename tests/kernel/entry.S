/* The test kernel's first instructions: record what the image handed over
 * before anything changes it, then report from C++. The kernel runs on every
 * processor from the ARM926EJ-S up: instructions of later architectures are
 * reached only after the main ID register says they exist.
 *
 * In: r0, r1, r2 as the image hands them over; any mode; MMU and caches
 * should be off. Never returns. */
	.syntax unified
	.arm
	.arch armv7-a
	.arch_extension virt

	.section .text.entry, "ax", %progbits
	.global _start
_start:
	str r0, saved_r0
	str r1, saved_r1
	str r2, saved_r2
	mrs r0, cpsr
	str r0, saved_cpsr
	mrc p15, 0, r0, c1, c0, 0      @ SCTLR
	str r0, saved_sctlr
	adr r0, _start
	str r0, saved_pc
	mrc p15, 0, r1, c0, c0, 0      @ MIDR
	str r1, saved_midr

	/* The generic timer, where there is one: with -icount it counts
	 * instructions since reset. CPUID-scheme processors only. */
	and r0, r1, #0x000f0000
	teq r0, #0x000f0000
	bne 1f
	mrc p15, 0, r0, c0, c1, 1      @ ID_PFR1
	tst r0, #0x000f0000
	beq 1f
	mrrc p15, 1, r0, r1, c14       @ CNTVCT
	str r0, saved_timer_low
	str r1, saved_timer_high
	mov r0, #1
	str r0, saved_has_timer
1:
	mrs r0, cpsr
	and r0, r0, #0x1f
	teq r0, #0x1a
	bne 2f
	mrc p15, 4, r0, c1, c0, 0      @ HSCTLR
	str r0, saved_hsctlr
	mrc p15, 4, r0, c12, c0, 0     @ HVBAR
	str r0, saved_hvbar
	mrc p15, 4, r0, c1, c1, 0      @ HCR
	str r0, saved_hcr
	mrc p15, 4, r0, c1, c1, 1      @ HDCR
	str r0, saved_hdcr
	mrc p15, 4, r0, c0, c0, 0      @ VPIDR
	str r0, saved_vpidr
	mrc p15, 4, r0, c0, c0, 5      @ VMPIDR
	str r0, saved_vmpidr
	mrc p15, 0, r0, c0, c0, 5      @ MPIDR, the real one in HYP mode
	str r0, saved_mpidr
	mrc p15, 4, r0, c1, c1, 2      @ HCPTR
	str r0, saved_hcptr
	mrc p15, 4, r0, c1, c1, 3      @ HSTR
	str r0, saved_hstr
2:
	adr r0, entry_state
	ldr r1, stack_offset
	add sp, r0, r1
	bl kernel_main
	b .
stack_offset:
	.long kernel_stack_top - entry_state

/* Must match struct entry_state in kernel.cpp. */
	.balign 4
	.global entry_state
entry_state:
saved_r0: .long 0
saved_r1: .long 0
saved_r2: .long 0
saved_cpsr: .long 0
saved_sctlr: .long 0
saved_pc: .long 0
saved_midr: .long 0
saved_has_timer: .long 0
saved_timer_low: .long 0
saved_timer_high: .long 0
saved_hsctlr: .long 0
saved_hvbar: .long 0
saved_hcr: .long 0
saved_hdcr: .long 0
saved_vpidr: .long 0
saved_vmpidr: .long 0
saved_mpidr: .long 0
saved_hcptr: .long 0
saved_hstr: .long 0

/* Patched by tools/make-test-kernel: where the filler lies and its CRC-32. */
	.balign 4
	.global filler_descriptor
filler_descriptor:
	.ascii "TKFILLER"
	.long 0                        @ offset of the filler from _start
	.long 0                        @ length of the filler
	.long 0                        @ CRC-32 of the filler
