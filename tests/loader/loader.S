/* A minimal boot loader for the emulator tests: enters the image at a chosen
 * address with chosen r1 and r2, optionally in user mode. The tests write the
 * four parameter words at _start + 0x100 (QEMU's generic loader device):
 *   r1, r2, image address, entry mode (0: as reset left it, 0x10: user). */
	.syntax unified
	.arm
	.section .text, "ax", %progbits
	.global _start
_start:
	adr r3, _start
	add r3, r3, #0x100
	ldmia r3, {r1, r2, r4, r5}      @ in ascending register order
	teq r5, #0x10
	bne 1f
	mrs r5, cpsr
	bic r5, r5, #0x1f
	orr r5, r5, #0x10
	msr cpsr_c, r5
1:
	mov r0, #0
	bx r4
