/* The HYP-mode stub: what stays behind in HYP mode while the image runs in
 * SVC mode. No stack, PC-relative addresses only, so it works in a moved copy.
 *
 * Hypercall convention (HVC #0 from SVC mode): r0 = function, r1 = argument;
 * r0 returns the result, every other register is kept.
 *   0: HVBAR = r1, result 0
 *   1: jump to r1 in HYP mode (ELR_hyp/SPSR_hyp left for an ERET back)
 *   other: result HYP_CALL_ERROR
 */
#include "boot/hyp_vectors.h"

	.syntax unified
	.arm
	.arch armv7-a
	.arch_extension virt

#define HYP_CALL_ERROR 0x0badca11

	.section .text.road.5, "ax", %progbits

/* prepare_hyp_mode: in any mode, no stack. Outside HYP mode it returns at once.
 * Changes r4 (the mode, then scratch), r7 (scratch) and the flags; nothing else. */
	.global prepare_hyp_mode
prepare_hyp_mode:
	mrs r4, cpsr
	and r4, r4, #0x1f
	teq r4, #0x1a
	movne pc, lr
	adr r7, hyp_vector_table
	hyp_vectors_at r7, r4
	mcr p15, 4, r7, c12, c0, 0     @ HVBAR
	mov r7, #0
	mcr p15, 4, r7, c1, c1, 0      @ HCR: no traps of PL1
	mcr p15, 4, r7, c1, c1, 2      @ HCPTR
	mcr p15, 4, r7, c1, c1, 3      @ HSTR
	mcr p15, 4, r7, c1, c0, 0      @ HSCTLR: HYP MMU and caches off
	mrc p15, 4, r7, c1, c1, 1      @ HDCR: keep HPMN only
	and r7, r7, #0x1f
	mcr p15, 4, r7, c1, c1, 1
	mrc p15, 0, r7, c1, c0, 0      @ SCTLR
	orr r7, r7, #(1 << 5)          @ CP15BEN
	bic r7, r7, #(3 << 7)          @ ITD, SED
	bic r7, r7, #(3 << 19)         @ WXN, UWXN
	mcr p15, 0, r7, c1, c0, 0
	mrc p15, 0, r7, c0, c0, 0      @ MIDR -> VPIDR
	mcr p15, 4, r7, c0, c0, 0
	mrc p15, 0, r7, c0, c0, 5      @ MPIDR -> VMPIDR
	mcr p15, 4, r7, c0, c0, 5
	mrc p15, 0, r7, c0, c1, 1      @ ID_PFR1
	tst r7, #0xf0000000            @ GIC system-register interface?
	beq 1f
	mrc p15, 4, r7, c12, c9, 5     @ ICC_HSRE
	orr r7, r7, #9                 @ SRE, Enable
	mcr p15, 4, r7, c12, c9, 5
	isb
	mrc p15, 4, r7, c12, c9, 5
	tst r7, #1
	movne r7, #0
	mcrne p15, 4, r7, c12, c11, 0  @ ICH_HCR
1:
	mov pc, lr

/* The stub's vectors: only the HYP trap (an HVC from a PL1 mode) is served. */
	.balign 32
	.global hyp_vector_table
hyp_vector_table:
	hyp_vectors ., hyp_trap_dispatch

hyp_trap_dispatch:
	cmp r0, #1
	bxeq r1
	cmp r0, #0
	mcreq p15, 4, r1, c12, c0, 0   @ HVBAR
	ldrne r0, hyp_call_error
	eret
hyp_call_error:
	.long HYP_CALL_ERROR

/* hyp_call_set_vector_base: r0 = new HVBAR. Changes r0 and r1. */
	.global hyp_call_set_vector_base
hyp_call_set_vector_base:
	mov r1, r0
	mov r0, #0
	hvc #0
	mov pc, lr

/* hyp_call_jump: r0 = target; returns only if control ever comes back. */
	.global hyp_call_jump
hyp_call_jump:
	mov r1, r0
	mov r0, #1
	hvc #0
	mov pc, lr
