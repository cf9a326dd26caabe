/* The start-up road: the first code of a raw boot and the last code of a
 * firmware boot, and the only place where the kernel is entered.
 *
 * The road runs without a stack until it sets sp, at the load address and
 * possibly at a second address after moving itself, so it forms every address
 * relative to the program counter or from the link_address_table. Its state
 * lives in registers:
 *   r4  kernel_address; bit 0 is caches_off_flag (caches not yet on)
 *   r7  machine number (r1 at the raw entry, 0xffffffff from the firmware)
 *   r8  device-tree pointer, passed to the kernel as it came, or where
 *       check_placement moved a tree that lay in the road's way
 *   sp  stack_top of the copy that runs
 *   r5  the CPSR at the raw entry, until it moves into the SPSR
 *   r6  the device-tree pointer at the raw entry, until it moves into r8
 *   SPSR of the road's mode: the entry mode, read by the exit test
 * r5 and r6 carry the entry values across the switch to SVC mode because
 * r8-r12 are banked in FIQ mode.
 * The routines called here leave r4, r7, r8 and sp alone, except
 * prepare_hyp_mode, which changes r4 and r7.
 */
#include "boot/hyp_vectors.h"
#include "image/layout.h"

	.syntax unified
	.arm
	.arch armv5te

#define MODE_MASK 0x1f
#define MODE_SVC 0x13
#define MODE_HYP 0x1a
#define PSR_A 0x100
#define PSR_I 0x80
#define PSR_F 0x40

/* adr_far reg, symbol: the run-time address of a symbol in another section
 * or file, from a PC-relative distance the linker fills in. */
	.macro adr_far reg, symbol
	ldr \reg, 91f
90:	add \reg, pc, \reg
	b 92f
91:	.long \symbol - (90b + 8)
92:
	.endm

/* load_le32 dst, addr, tmp: the little-endian word at addr, byte by byte
 * (payload_length lies at any alignment). */
	.macro load_le32 dst, addr, tmp
	ldrb \dst, [\addr]
	ldrb \tmp, [\addr, #1]
	orr \dst, \dst, \tmp, lsl #8
	ldrb \tmp, [\addr, #2]
	orr \dst, \dst, \tmp, lsl #16
	ldrb \tmp, [\addr, #3]
	orr \dst, \dst, \tmp, lsl #24
	.endm

	.section .text.road.1, "ax", %progbits

/* boot_entry: reached from the branch at offset 0x20 of the header.
 * In: r1 = machine number, r2 = device tree (or tag list), any mode.
 * Never returns. */
	.global boot_entry
boot_entry:
	mrs r5, cpsr
	mov r6, r2
	bl prepare_hyp_mode            @ changes r4, r7 and the flags only
	mov r7, r1

	tst r5, #3                     @ user mode is the only one with bits 1:0 clear
	bne 1f
	mov r0, #0x17                  @ semihosting: enter supervisor mode; the agent
	svc 0x123456                   @ returns in SVC mode with r5-r7 unchanged
1:
	mrs r0, cpsr
	bic r1, r0, #MODE_MASK
	orr r1, r1, #(MODE_SVC | PSR_I | PSR_F)
	and r0, r0, #MODE_MASK
	teq r0, #MODE_HYP
	bne 2f
	orr r1, r1, #PSR_A
	.arch armv7-a
	.arch_extension virt
	msr spsr_cxsf, r1              @ SPSR_hyp: the banked form is not for HYP mode itself
	adr r0, entry_mode_record
	msr elr_hyp, r0
	eret
	.arch armv5te
2:
	msr cpsr_c, r1                 @ mode and masks; A stays as it was

entry_mode_record:
	msr spsr_cxsf, r5              @ no exception may be taken into this mode from here on
	mov r8, r6

ram_guess:
	adr r0, ram_guess              @ this instruction's own address: a read of pc is 8 bytes ahead
	and r0, r0, #0xf8000000        @ guess: the 128 MiB boundary below the code
	adr r1, lat_stack_top
	ldr r2, [r1]
	add sp, r1, r2
	mov r1, r8
	bl check_memory_start          @ r0 = start of RAM, r1 = bytes of RAM from it (0: unknown)
	add r4, r0, #IMAGE_KERNEL_LOAD_OFFSET
	mov r2, r1
	mov r0, r4
	mov r1, r8
	bl check_placement             @ halts unless the payload and the road fit; r0 = the tree,
	mov r8, r0                     @ moved past what the road writes if it lay in the way

	/* Deferral test: a kernel just above the running image would have its
	 * page directory built inside the image or its data, so the caches come
	 * on only after the move and the zero fill. */
	ldr r1, lat_deferral_bound
deferral_pc:
	mov r0, pc
	add r1, r1, r0                 @ end of zero-initialised data + 0x103ff8
	cmp r4, r0
	cmphi r1, r4
	orrhi r4, r4, #1               @ caches_off_flag
	blls enable_caches

/* relocation_restart: step in again here, in the moved copy, after a move. */
	.balign 32
	.global relocation_restart
relocation_restart:
	adr r0, lat_stack_top
	ldr r1, [r0]
	add sp, r0, r1                 @ stack_top
	ldr r1, [r0, #4]
	add r10, r0, r1                @ end of the file's content in memory
	ldr r1, [r0, #12]
	add r1, r1, r0
	add r1, r1, #12                @ &payload_length
	load_le32 r5, r1, r2           @ r5 = decompressed length

	/* Overlap test: no move when the kernel starts above the heap's end plus
	 * 16 KB, or ends at or below after_placement. */
	bic r0, r4, #1
	add r1, sp, #IMAGE_HEAP_SIZE
	add r1, r1, #0x4000
	cmp r0, r1
	bhs after_placement
	add r1, r0, r5
	adr r2, after_placement
	cmp r1, r2
	bls after_placement

	/* Move the image above the kernel's end. */
	add r1, r1, #0x900
	bic r5, r1, #0xff              @ r5 = dest
	adr r6, relocation_restart
	bic r6, r6, #0x1f              @ r6 = src
	mrs r0, spsr
	and r0, r0, #MODE_MASK
	teq r0, #MODE_HYP
	bne 1f
	adr_far r0, hyp_vector_table     @ HVBAR -> the copy's table, before the copy exists
	sub r0, r0, r6
	add r0, r0, r5
	hyp_vectors_at r0, r1
	bl hyp_call_set_vector_base
1:
	sub r9, r10, r6
	add r9, r9, #31
	bic r9, r9, #31                @ n
	add r10, r5, r9                @ end of the destination
	add r9, r6, r9                 @ end of the source
2:
	ldmdb r9!, {r0-r3, r5, r11, r12, lr}   @ downwards: dest lies above src
	stmdb r10!, {r0-r3, r5, r11, r12, lr}
	cmp r9, r6
	bhi 2b
	sub r5, r10, r6                @ delta = dest - src
	mov r0, r10
	add r1, sp, r5                 @ the copy's stack_top
	bl clean_caches
	adr r0, relocation_restart
	add pc, r0, r5                 @ on in the copy

/* after_placement: the image is where it stays. Also the firmware's join point. */
	.global after_placement
after_placement:
	adr r0, link_address_table
	ldr r1, [r0]
	subs r1, r0, r1                @ load offset
	add r0, r0, #4
	ldmia r0, {r2, r3, r9, r10}    @ zero-initialised data and pointer_table bounds
	beq 2f
	add r2, r2, r1
	add r3, r3, r1
	add r9, r9, r1
	add r10, r10, r1
1:
	ldr r0, [r9]
	add r0, r0, r1
	str r0, [r9], #4
	cmp r9, r10
	blo 1b
2:
	mov r0, #0
3:
	cmp r2, r3
	strblo r0, [r2], #1
	blo 3b

	tst r4, #1
	bicne r4, r4, #1
	blne enable_caches

	mov r0, r4
	mov r1, sp
	add r2, sp, #IMAGE_HEAP_SIZE
	mov r3, r7
	bl unpack_kernel

	adr r0, lat_payload_length
	ldr r1, [r0]
	add r1, r1, r0
	load_le32 r5, r1, r2
	mov r0, r4
	add r1, r4, r5
	bl clean_caches
	bl disable_caches

	mrs r0, spsr
	and r0, r0, #MODE_MASK
	teq r0, #MODE_HYP
	bne jump_to_kernel
	adr_far r0, hyp_exit_vectors
	hyp_vectors_at r0, r1
	bl hyp_call_set_vector_base
	.arch armv7-a
	.arch_extension virt
	hvc #0                         @ taken at hyp_exit_vectors + 0x14
	.arch armv5te
	b .

/* Words 0-4 are link addresses (the load offset is added in registers);
 * words 5-8 are distances that give run-time addresses directly. */
	.balign 4
	.global link_address_table
link_address_table:
	.long link_address_table
	.long image_bss_start
	.long image_bss_end
	.long pointer_table
	.long pointer_table_end
lat_stack_top:
	.long stack_top - lat_stack_top
	.long image_data_init_end - lat_stack_top
lat_deferral_bound:
	.long image_bss_end + 0x103ff8 - (deferral_pc + 8)
lat_payload_length:
	.long payload_length - lat_payload_length


	.section .text.road.4, "ax", %progbits

/* The HYP vectors through which the kernel is entered in HYP mode: an HVC in
 * HYP mode when the firmware's HYP MMU is on, else an HVC from SVC mode. */
	.balign 32
	.global hyp_exit_vectors
hyp_exit_vectors:
	hyp_vectors hyp_exit_mmu_off, jump_to_kernel

/* jump_to_kernel: r4 = kernel_address, r7 = machine number, r8 = tree. */
	.global jump_to_kernel
jump_to_kernel:
	mov r0, #0
	mov r1, r7
	mov r2, r8
	bx r4

/* hyp_exit_mmu_off (HYP mode): HYP MMU and data cache off, then the kernel. */
hyp_exit_mmu_off:
	.arch armv7-a
	mrc p15, 4, r0, c1, c0, 0      @ HSCTLR
	bic r0, r0, #5                 @ M, C
	mcr p15, 4, r0, c1, c0, 0
	isb
	.arch armv5te
	b jump_to_kernel

/* firmware_reentry: the firmware stub's last call.
 * In: r0 = kernel_address, r1 = final device tree, r2 = its size.
 * Never returns; neither uses nor keeps the caller's stack. */
	.global firmware_reentry
firmware_reentry:
	mov r4, r0
	mov r8, r1
	mov r5, r2                     @ kept across clean_caches and prepare_hyp_mode
	adr_far r0, dispatch_cache_method
	adr r1, firmware_reentry_end
	bl clean_caches                @ the code that may run with the MMU off
	mrs r0, cpsr
	msr spsr_cxsf, r0              @ the entry mode
	and r0, r0, #MODE_MASK
	teq r0, #MODE_HYP
	bne 3f
	.arch armv7-a
	.arch_extension virt
	mrc p15, 4, r0, c1, c0, 0      @ HSCTLR
	tst r0, #1
	beq 2f
	/* HYP with its MMU on: stay, under the firmware's tables and caches. */
	bic r0, r0, #0x40000000        @ TE: take HYP exceptions in ARM state
	mcr p15, 4, r0, c1, c0, 0
	adr_far r0, hyp_exit_vectors
	hyp_vectors_at r0, r1
	mcr p15, 4, r0, c12, c0, 0     @ HVBAR
	isb
	b 5f
2:	/* HYP with its MMU off: install the stub and drop to SVC mode. */
	mov r6, r4
	bl prepare_hyp_mode
	mrs r0, cpsr
	bic r0, r0, #MODE_MASK
	orr r0, r0, #(MODE_SVC | PSR_I | PSR_F)
	orr r0, r0, #PSR_A
	msr spsr_cxsf, r0              @ SPSR_hyp
	adr r0, 4f
	msr elr_hyp, r0
	eret
4:
	mov r0, #MODE_HYP
	msr spsr_cxsf, r0
	orr r4, r6, #1                 @ caches_off_flag
	b 5f
	.arch armv5te
3:
	mrc p15, 0, r0, c1, c0, 0      @ SCTLR
	tst r0, #1
	orreq r4, r4, #1               @ MMU off: turn the caches on after the zero fill
5:
	mov r0, r8
	add r1, r8, r5
	bl clean_caches                @ the whole device tree
	adr r0, 6f
	ldr r1, [r0]
	add sp, r0, r1
	mvn r7, #0
	b after_placement
6:
	.long stack_top - 6b
firmware_reentry_end:
