/* The probe fixture: runs routines of a loaded boot image (its own code, at
 * whatever address the test placed it) and prints the outcome through
 * semihosting as one line "probe: WORD WORD ...", then ends the emulator.
 *
 * The test writes the parameter words at _start + 0x800:
 *   +0x00 mode: 0 = call one routine, 1 = the hypercall sequence
 *   mode 0: +0x04 routine, +0x08..+0x38 r0-r12 for the call;
 *           +0x3c/+0x40 and +0x44/+0x48: address and word count of two
 *           memory ranges to print after the call.
 *           Prints r0-r12 after the call, then the two ranges.
 *   mode 1 (entered in HYP mode): +0x04 prepare_hyp_mode,
 *           +0x08 hyp_call_set_vector_base, +0x0c hyp_call_jump.
 *           Prints the words of hyp_results below. */
	.syntax unified
	.arm
	.arch armv7-a
	.arch_extension virt

	.text
	.global _start
_start:
	adrl sp, stack_top
	adrl r0, params
	ldr r1, [r0]
	teq r1, #1
	beq hyp_sequence

/* Mode 0: one call with every register chosen. */
	ldr r1, [r0, #4]
	str r1, call_target
	add r0, r0, #8
	ldmia r0, {r0-r12}
	mov lr, pc
	ldr pc, call_target
	stmdb sp!, {r0-r12}
	adrl r0, words
	mov r1, #0
1:	ldr r2, [sp], #4
	str r2, [r0], #4
	add r1, r1, #1
	cmp r1, #13
	blo 1b
	adrl r3, params + 0x3c
	mov r4, #2
2:	ldmia r3!, {r5, r6}            @ address, count
3:	subs r6, r6, #1
	ldrge r2, [r5], #4
	strge r2, [r0], #4
	addge r1, r1, #1
	bgt 3b
	subs r4, r4, #1
	bne 2b
	b print_and_exit

/* Mode 1: prepare_hyp_mode under dirty HYP and PL1 state, then hypercalls
 * from SVC mode. Word i of the results: */
#define R_PREPARE_REGS 0   /* r0-r3, r5, r6, r8-r12 after prepare_hyp_mode (11 words) */
#define R_HVBAR 11         /* HVBAR, HCR, HCPTR, HSTR, HSCTLR, HDCR, SCTLR, VPIDR, */
                           /* VMPIDR, MIDR, MPIDR after prepare_hyp_mode (11 words) */
#define R_HDCR_BEFORE 22   /* HDCR and SCTLR as prepared dirty before the call */
#define R_UNKNOWN 24       /* r0, r1 after HVC function 2 with r1 = 0x5a5a5a5a */
#define R_JUMP 26          /* HVBAR and the mode, read in HYP mode at the function-1 target */
#define R_SET 28           /* r0 after hyp_call_set_vector_base(probe_vectors), the mode */
#define R_OTHER 30         /* r0 and HVBAR from the next hypercall's handler */
#define RESULT_WORDS 32
hyp_sequence:
	mrc p15, 4, r1, c1, c1, 1      @ HDCR: every trap bit, HPMN kept
	orr r1, r1, #0xfe0
	mcr p15, 4, r1, c1, c1, 1
	mrc p15, 4, r1, c1, c1, 1
	str r1, words + 4 * R_HDCR_BEFORE
	mrc p15, 0, r1, c1, c0, 0      @ SCTLR: ITD, SED, WXN, UWXN set, CP15BEN clear
	orr r1, r1, #(3 << 7)
	orr r1, r1, #(3 << 19)
	bic r1, r1, #(1 << 5)
	mcr p15, 0, r1, c1, c0, 0
	mrc p15, 0, r1, c1, c0, 0
	str r1, words + 4 * (R_HDCR_BEFORE + 1)
	mov r1, #(1 << 18)             @ HCR.TID3
	mcr p15, 4, r1, c1, c1, 0
	mov r1, #(1 << 15)
	mcr p15, 4, r1, c1, c1, 3      @ HSTR.T15
	mov r1, #(1 << 10)
	mcr p15, 4, r1, c1, c1, 2      @ HCPTR.TCP10
	mov r1, #0
	mcr p15, 4, r1, c12, c0, 0     @ HVBAR
	isb
	ldr r0, params + 4
	str r0, call_target
	ldr r0, =0xa0000000
	add r1, r0, #1
	add r2, r0, #2
	add r3, r0, #3
	add r5, r0, #5
	add r6, r0, #6
	add r8, r0, #8
	add r9, r0, #9
	add r10, r0, #10
	add r11, r0, #11
	add r12, r0, #12
	mov lr, pc
	ldr pc, call_target
	stmdb sp!, {r0-r3, r5, r6, r8-r12}
	adrl r0, words
	mov r1, #11
1:	ldr r2, [sp], #4
	str r2, [r0], #4
	subs r1, r1, #1
	bne 1b
	mrc p15, 4, r1, c12, c0, 0
	str r1, [r0], #4               @ HVBAR
	mrc p15, 4, r1, c1, c1, 0
	str r1, [r0], #4               @ HCR
	mrc p15, 4, r1, c1, c1, 2
	str r1, [r0], #4               @ HCPTR
	mrc p15, 4, r1, c1, c1, 3
	str r1, [r0], #4               @ HSTR
	mrc p15, 4, r1, c1, c0, 0
	str r1, [r0], #4               @ HSCTLR
	mrc p15, 4, r1, c1, c1, 1
	str r1, [r0], #4               @ HDCR
	mrc p15, 0, r1, c1, c0, 0
	str r1, [r0], #4               @ SCTLR
	mrc p15, 4, r1, c0, c0, 0
	str r1, [r0], #4               @ VPIDR
	mrc p15, 4, r1, c0, c0, 5
	str r1, [r0], #4               @ VMPIDR
	mrc p15, 0, r1, c0, c0, 0
	str r1, [r0], #4               @ MIDR
	mrc p15, 0, r1, c0, c0, 5
	str r1, [r0], #4               @ MPIDR

	mov r1, #0x1d3                 @ SVC, A, I, F masked
	msr spsr_cxsf, r1
	adr r1, in_svc
	msr elr_hyp, r1
	eret
in_svc:
	mov r0, #2
	ldr r1, =0x5a5a5a5a
	hvc #0
	str r0, words + 4 * R_UNKNOWN
	str r1, words + 4 * (R_UNKNOWN + 1)
	adr r0, read_hvbar_in_hyp
	ldr r1, params + 0xc           @ hyp_call_jump
	mov lr, pc
	mov pc, r1
	str r2, words + 4 * R_JUMP
	str r3, words + 4 * (R_JUMP + 1)
	adr r0, probe_vectors
	ldr r1, params + 8             @ hyp_call_set_vector_base
	mov lr, pc
	mov pc, r1
	str r0, words + 4 * R_SET
	mrs r1, cpsr
	and r1, r1, #0x1f
	str r1, words + 4 * (R_SET + 1)
	mov r0, #7
	hvc #0                         @ now taken at probe_vectors + 0x14
	str r0, words + 4 * R_OTHER
	str r2, words + 4 * (R_OTHER + 1)
	adrl r0, words
	mov r1, #RESULT_WORDS
	b print_and_exit

/* Target of hypercall function 1, in HYP mode: r2 = HVBAR, r3 = the mode;
 * back to the caller through the return state the stub left in place. */
read_hvbar_in_hyp:
	mrc p15, 4, r2, c12, c0, 0
	mrs r3, cpsr
	and r3, r3, #0x1f
	eret

/* Another HYP vector table: its trap slot marks the call it handles. */
	.balign 32
probe_vectors:
	.rept 5
	b .
	.endr
	b probe_trap
	b .
	b .
probe_trap:
	ldr r0, =0x600dca11
	mrc p15, 4, r2, c12, c0, 0
	eret

/* print_and_exit: r1 = number of words at "words". */
print_and_exit:
	adrl r4, words
	mov r5, r1
	adr r1, prefix
	mov r0, #0x04                  @ SYS_WRITE0
	svc 0x123456
1:	subs r5, r5, #1
	blt 3f
	ldr r2, [r4], #4
	adr r1, text
	mov r3, #' '
	strb r3, [r1], #1
	mov r6, #8
2:	mov r2, r2, ror #28
	and r3, r2, #0xf
	cmp r3, #10
	addlo r3, r3, #'0'
	addhs r3, r3, #('a' - 10)
	strb r3, [r1], #1
	subs r6, r6, #1
	bne 2b
	mov r3, #0
	strb r3, [r1]
	adr r1, text
	mov r0, #0x04
	svc 0x123456
	b 1b
3:	adr r1, newline
	mov r0, #0x04
	svc 0x123456
	adr r1, exit_block
	mov r0, #0x20                  @ SYS_EXIT_EXTENDED, code 0
	svc 0x123456
	b .

	.ltorg
	.balign 4
exit_block:
	.long 0x20026, 0
call_target:
	.long 0
prefix:
	.asciz "probe:"
newline:
	.asciz "\n"
text:
	.space 12


/* Outside the file, so that loading the file leaves the parameters alone. */
	.set params, _start + 0x800
	.set words, params + 0x50
	.set stack_top, words + 0x400
