/* A minimal boot loader for the emulator tests: copies the image from where
 * QEMU staged it to a chosen address (QEMU cannot itself load over its own
 * device tree at the start of RAM), then enters it at its first byte with
 * chosen r1 and r2, optionally in user mode. The tests write the parameter
 * words at _start + 0x100 with QEMU's generic loader device:
 *   r1, r2, image address, entry mode (0: as reset left it, 0x10: user),
 *   staging address, image size (0: the image is already in place). */
	.syntax unified
	.arm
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
	mrs r5, cpsr
	bic r5, r5, #0x1f
	orr r5, r5, #0x10
	msr cpsr_c, r5
2:
	mov r0, #0
	bx r4
