/* A minimal boot loader for the emulator tests: copies the image from where
 * QEMU staged it to a chosen address (QEMU cannot itself load over its own
 * device tree at the start of RAM), then enters it at its first byte with
 * chosen r1 and r2, in a chosen mode. The tests write the parameter words at
 * _start + 0x100 with QEMU's generic loader device:
 *   r1, r2, image address, entry mode (0: as reset left it, else the mode
 *   number to switch to), staging address, image size (0: the image is
 *   already in place).
 *
 * The banked registers the image should not rely on hold stale values: r8-r12
 * of the shared bank are set to 0 and, in r9, HYP mode's number. Entered in
 * user mode, the image asks the debug agent for supervisor mode; the fixture
 * then acts as that agent: its SVC vector answers semihosting operation 0x17
 * by returning in SVC mode with every register but pc kept. */
	.syntax unified
	.arm
	.arch armv7-a
	.section .text, "ax", %progbits
	.global _start
_start:
	adr r3, _start
	add r3, r3, #0x100
	ldmia r3, {r1, r2, r4, r5, r6, r7}    @ in ascending register order
	mov r8, r4
1:
	subs r7, r7, #4
	ldrge r9, [r6], #4
	strge r9, [r8], #4
	bgt 1b
	teq r5, #0x10
	bne 2f
	adr r3, vectors
	mcr p15, 0, r3, c12, c0, 0     @ VBAR
	isb
2:
	mov r8, #0
	mov r9, #0x1a
	mov r10, #0
	mov r11, #0
	mov r12, #0
	teq r5, #0
	beq 3f
	mrs r3, cpsr
	bic r3, r3, #0x1f
	orr r3, r3, r5
	msr cpsr_c, r3
3:
	mov r0, #0
	bx r4

	.balign 32
vectors:
	b .                            @ reset
	b .                            @ undefined instruction
	b svc_call
	b .                            @ prefetch abort
	b .                            @ data abort
	b .
	b .                            @ IRQ
	b .                            @ FIQ

/* svc_call (SVC mode): operation 0x17 returns to the caller in SVC mode;
 * anything else stops here. */
svc_call:
	teq r0, #0x17
	bne .
	bx lr
