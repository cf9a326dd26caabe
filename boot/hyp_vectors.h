/* HYP vector tables that work at any 4-byte-aligned load address; for the
 * assembly of the start-up road and the HYP-mode stub.
 *
 * HVBAR ignores its low five bits, so a table that is 32-byte aligned in the
 * link but runs 4k bytes past a 32-byte boundary (k = 1..7) would have every
 * exception taken 4k bytes early, in the wrong slot. Each table is therefore
 * laid down as eight copies, copy k at 28k bytes from the first: copy k is
 * 32-byte aligned where it runs exactly when the image runs 4k bytes past a
 * boundary (4k + 28k = 32k). A copy's last slot (FIQ) is the next copy's
 * first (reset), both a branch to itself, so the eight copies take 57 words.
 * At a 32-byte aligned load address the first copy is the table. */
#pragma once

#ifdef __ASSEMBLER__

/* hyp_vectors hvc_in_hyp, hyp_trap: the eight copies of a table whose slot
 * 0x08 (HVC executed in HYP mode) branches to hvc_in_hyp and slot 0x14 (HYP
 * trap, such as an HVC from a PL1 mode) to hyp_trap; every other slot is a
 * branch to itself. Expects a 32-byte boundary. */
	.macro hyp_vectors hvc_in_hyp, hyp_trap
	.rept 8
	b .                            @ 0x00 reset, not used; also the previous copy's FIQ
	b .                            @ 0x04 undefined instruction
	b \hvc_in_hyp                  @ 0x08 HVC in HYP mode
	b .                            @ 0x0c prefetch abort
	b .                            @ 0x10 data abort
	b \hyp_trap                    @ 0x14 HYP trap
	b .                            @ 0x18 IRQ
	.endr
	b .                            @ 0x1c FIQ of the last copy
	.endm

/* hyp_vectors_at reg, tmp: from reg = the run-time address of a table laid
 * down by hyp_vectors, reg = the copy for HVBAR. Changes tmp. */
	.macro hyp_vectors_at reg, tmp
	and \tmp, \reg, #31            @ 4k
	rsb \tmp, \tmp, \tmp, lsl #3   @ 28k
	add \reg, \reg, \tmp
	.endm

#endif
