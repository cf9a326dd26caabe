/* Cache and MMU operations, selected per processor by the main ID register.
 *
 * enable_caches   in: r4 = kernel_address (places the page directory)
 *                 may change r0-r3, r6, r9-r12, flags; keeps r4, r5, r7, r8, sp
 * clean_caches    in: r0 = start, r1 = end (exclusive), r4 bit 0 = caches_off_flag
 *                 may change r0-r3, r9-r12, flags; keeps r4-r8, sp
 * disable_caches  may change r0-r3, r9, r12, flags; keeps r4-r8, r10, r11, sp
 *
 * No stack, no globals, PC-relative only: they run before the pointer fix-up,
 * at the load address as well as in a moved copy, and on the firmware path
 * before sp is set. The only memory written is the page directory; the only
 * memory read besides the table is armv4_clean_caches' read window.
 *
 * Every method starts (from the dispatcher) with r1 = MIDR ^ row value,
 * r2 = row mask, r3 = slot offset, r9 = MIDR, r12 = the row, and returns
 * straight to the caller of the entry point. The clean methods find the
 * range end in r11 and the range start still in r0.
 */
	.syntax unified
	.arm
	.arch armv5te

#define SCTLR_M    (1 << 0)
#define SCTLR_A    (1 << 1)
#define SCTLR_C    (1 << 2)
#define SCTLR_W    (1 << 3)
#define SCTLR_P    (1 << 4)
#define SCTLR_D    (1 << 5)        /* CP15BEN from ARMv7 on */
#define SCTLR_I    (1 << 12)
#define SCTLR_RR   (1 << 14)
#define SCTLR_U    (1 << 22)
#define SCTLR_TRE  (1 << 28)

#define SECTION_ATTRS_V4 0x1e      /* C, B, bit 4 (must be one on ARMv4/v5) */
#define SECTION_ATTRS_V7 0x0e      /* C, B; bit 4 is XN, left clear */

/* ARMv7 barriers through CP15, so that this file assembles for ARMv5TE.
 * \rz holds any value (the operations take none). */
	.macro cp15_dsb rz
	mcr p15, 0, \rz, c7, c10, 4
	.endm
	.macro cp15_isb rz
	mcr p15, 0, \rz, c7, c5, 4
	.endm

/* The ARMv7 methods need the CP15 barrier operations: set SCTLR.CP15BEN
 * when it is clear, then synchronise. Changes \rt. */
	.macro enable_cp15_barriers rt
	mrc p15, 0, \rt, c1, c0, 0
	tst \rt, #SCTLR_D
	bne 99f
	orr \rt, \rt, #SCTLR_D
	mcr p15, 0, \rt, c1, c0, 0
	.arch armv7-a
	isb
	.arch armv5te
99:
	.endm

	.section .text.road.2, "ax", %progbits

	.global enable_caches
enable_caches:
	mov r3, #8
	b dispatch_cache_method

/* build_flat_page_table: the 1:1 section directory.
 * In: r4 = kernel_address, r6 = section attribute bits for cacheable sections.
 * Out: r3 = directory. Changes r0-r3, r9, r10, flags.
 * The 256 MB window above the directory's 256 KB boundary is cacheable, the
 * rest uncached; the two megabytes from the running code are cacheable
 * wherever they lie. */
	.global build_flat_page_table
build_flat_page_table:
	sub r3, r4, #0x4000
	mov r3, r3, lsr #14
	mov r3, r3, lsl #14            @ directory, 16 KB aligned, below kernel_address
	mov r9, r3, lsr #18
	mov r9, r9, lsl #18            @ window base
	adds r10, r9, #0x10000000      @ window end, inclusive
	mvncs r10, #0                  @ a window in the topmost 256 MB stops at the top
	mov r0, r3
	mov r1, #0xc00
	orr r1, r1, #0x12              @ entry value: section 0, AP full, uncached
1:
	bic r2, r1, #0x1c
	cmp r1, r9
	cmphs r10, r1                  @ window base <= value <= window end
	orrhs r2, r2, r6
	orrlo r2, r2, #0x10
	str r2, [r0], #4
	adds r1, r1, #0x100000
	bcc 1b                         @ until the value wraps: 4096 entries

	adr r1, build_flat_page_table
	mov r1, r1, lsr #20            @ megabyte of the running code
	orr r2, r6, #0xc00
	orr r2, r2, r1, lsl #20
	str r2, [r3, r1, lsl #2]
	add r2, r2, #0x100000
	add r1, r1, #1
	cmp r1, #0x1000                @ code in the topmost megabyte has no megabyte after it:
	strlo r2, [r3, r1, lsl #2]     @ never write past the directory
	mov pc, lr

/* enable_mmu_common: r0 = control value, r3 = directory. Turns on MMU, data
 * cache and write buffer with every domain a manager. Changes r0, r1. */
enable_mmu_common:
	orr r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	mcr p15, 0, r3, c2, c0, 0      @ TTBR0
	mvn r1, #0
	mcr p15, 0, r1, c3, c0, 0      @ DACR: all managers, no permission checks
	b 1f
	.balign 32                     @ one cache line: the write and the read back together
1:
	mcr p15, 0, r0, c1, c0, 0
	mrc p15, 0, r0, c1, c0, 0
	sub pc, lr, r0, lsr #32        @ waits for the read back (the shift gives 0)

/* armv6_enable_caches (ARM11): unaligned accesses allowed, then as ARMv4. */
armv6_enable_caches:
	mrc p15, 0, r0, c1, c0, 0
	bic r0, r0, #SCTLR_A
	orr r0, r0, #SCTLR_U
	mcr p15, 0, r0, c1, c0, 0
	@ on into armv4_enable_caches

/* armv4_enable_caches: flat directory, MMU, caches and write buffer on. */
armv4_enable_caches:
	mov r12, lr                    @ no stack: the return address waits in r12
	mov r6, #SECTION_ATTRS_V4
	bl build_flat_page_table
	mov r0, #0
	mcr p15, 0, r0, c7, c10, 4     @ drain the write buffer
	mcr p15, 0, r0, c8, c7, 0      @ invalidate the TLBs
	mrc p15, 0, r0, c1, c0, 0
	orr r0, r0, #(SCTLR_I | SCTLR_RR)
	orr r0, r0, #(SCTLR_P | SCTLR_D)
	bl enable_mmu_common
	mov r0, #0
	mcr p15, 0, r0, c8, c7, 0      @ invalidate the TLBs
	mov pc, r12

/* fa526_enable_caches: as ARMv4, with both caches invalidated first. */
fa526_enable_caches:
	mov r12, lr
	mov r6, #SECTION_ATTRS_V4
	bl build_flat_page_table
	mov r0, #0
	mcr p15, 0, r0, c7, c7, 0      @ invalidate both caches
	mcr p15, 0, r0, c7, c10, 4     @ drain the write buffer
	mcr p15, 0, r0, c8, c7, 0      @ invalidate the TLBs
	mrc p15, 0, r0, c1, c0, 0
	orr r0, r0, #SCTLR_I
	bl enable_mmu_common
	mov r0, #0
	mcr p15, 0, r0, c8, c7, 0
	mov pc, r12

/* armv7_enable_caches: with VMSA a flat directory under a client domain 0
 * (so XN applies outside the window and the code sections), short
 * descriptors through TTBR0 only; without VMSA only the caches. */
armv7_enable_caches:
	enable_cp15_barriers r0
	mov r12, lr
	mrc p15, 0, r11, c0, c1, 4     @ ID_MMFR0
	ands r11, r11, #0xf            @ VMSA support; r11 survives the table build
	movne r6, #SECTION_ATTRS_V7
	blne build_flat_page_table
	mov r0, #0
	cp15_dsb r0
	cmp r11, #0
	mcrne p15, 0, r0, c8, c7, 0    @ TLBIALL
	mrc p15, 0, r0, c1, c0, 0
	bic r0, r0, #(SCTLR_TRE | SCTLR_A)
	orr r0, r0, #(SCTLR_C | SCTLR_W | SCTLR_P | SCTLR_D)
	orr r0, r0, #(SCTLR_I | SCTLR_RR)
	orr r0, r0, #SCTLR_U
	cmp r11, #0
	orrne r0, r0, #SCTLR_M
	mcrne p15, 0, r3, c2, c0, 0    @ TTBR0
	mvnne r1, #2
	mcrne p15, 0, r1, c3, c0, 0    @ DACR: domain 0 client, 1-15 manager
	mrcne p15, 0, r1, c2, c0, 2    @ TTBCR: EAE, PD0 and N cleared
	bicne r1, r1, #0x80000000
	bicne r1, r1, #0x17
	mcrne p15, 0, r1, c2, c0, 2
	mov r1, #0
	cp15_isb r1
	mcr p15, 0, r0, c1, c0, 0
	mrc p15, 0, r0, c1, c0, 0
	cp15_isb r1
	mov pc, r12

/* mpu_v4_enable_caches (ARM940T, ARM946E-S): region 7 covers 4 GB, cacheable,
 * bufferable, full access; the other regions stay as they are. */
mpu_v4_enable_caches:
	mov r0, #0x3f                  @ base 0, size 4 GB, enabled
	mcr p15, 0, r0, c6, c7, 0
	mcr p15, 0, r0, c6, c7, 1
	mov r0, #0x80                  @ region 7
	mcr p15, 0, r0, c2, c0, 0      @ data cacheable
	mcr p15, 0, r0, c2, c0, 1      @ instruction cacheable
	mcr p15, 0, r0, c3, c0, 0      @ bufferable
	mov r0, #0xc000                @ region 7 full access
	mcr p15, 0, r0, c5, c0, 1
	mcr p15, 0, r0, c5, c0, 0
	mov r0, #0
	mcr p15, 0, r0, c7, c10, 4     @ drain the write buffer
	mcr p15, 0, r0, c7, c5, 0      @ invalidate the instruction cache
	mcr p15, 0, r0, c7, c6, 0      @ invalidate the data cache
	mrc p15, 0, r0, c1, c0, 0
	orr r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W | SCTLR_D)
	orr r0, r0, #SCTLR_I
	mcr p15, 0, r0, c1, c0, 0
	mov r0, #0
	mcr p15, 0, r0, c7, c5, 0
	mcr p15, 0, r0, c7, c6, 0
	mov pc, lr

/* mpu_v3_enable_caches (ARM740T): as above for its one unified cache. */
mpu_v3_enable_caches:
	mov r0, #0x3f
	mcr p15, 0, r0, c6, c7, 0
	mov r0, #0x80
	mcr p15, 0, r0, c2, c0, 0      @ cacheable
	mcr p15, 0, r0, c3, c0, 0      @ bufferable
	mov r0, #0xc000
	mcr p15, 0, r0, c5, c0, 0      @ access permissions
	mov r0, #0
	mcr p15, 0, r0, c7, c0, 0      @ invalidate the cache
	mrc p15, 0, r0, c1, c0, 0
	orr r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	mcr p15, 0, r0, c1, c0, 0
	mov r0, #0
	mcr p15, 0, r0, c7, c0, 0
	mov pc, lr


	.section .text.road.3, "ax", %progbits

/* dispatch_cache_method: r3 = slot offset (8 enable, 12 disable, 16 clean).
 * Jumps to the slot of the first matching row; the last row matches all. */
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

/* A slot: a branch to the method, or "-" for a return to the caller. */
	.macro slot method
	.ifc \method, -
	mov pc, lr
	.else
	b \method
	.endif
	.endm
	.macro row value, mask, enable, disable, clean
	.long \value, \mask
	slot \enable
	slot \disable
	slot \clean
	.endm

/* Rows: id value, id mask, enable, disable, clean. The first match wins. */
	.balign 4
	.global cpu_cache_methods
cpu_cache_methods:
	row 0x41000000, 0xff00f000, -, -, -          @ ARM, pre-ARM7 identification
	row 0x41007000, 0xfff8fe00, -, -, -          @ ARM700/ARM710
	row 0x41807200, 0xffffff00, armv4_enable_caches, armv4_disable_caches, -   @ ARM720T
	row 0x41007400, 0xff00ff00, mpu_v3_enable_caches, mpu_v3_disable_caches, mpu_v3_clean_caches  @ ARM740T
	row 0x41009400, 0xff00ff00, mpu_v4_enable_caches, mpu_v4_disable_caches, mpu_v4_clean_caches  @ ARM940T, ARM946E-S
	row 0x41069260, 0xff0ffff0, armv4_enable_caches, armv4_disable_caches, armv5tej_clean_caches  @ ARM926EJ-S
	row 0x00007000, 0x0000f000, -, -, -          @ other ARM7 identification
	row 0x4401a100, 0xffffffe0, armv4_enable_caches, armv4_disable_caches, armv4_clean_caches  @ SA-110, SA-1100
	row 0x6901b110, 0xfffffff0, armv4_enable_caches, armv4_disable_caches, armv4_clean_caches  @ SA-1110
	row 0x56056900, 0xffffff00, armv4_enable_caches, armv4_disable_caches, armv4_clean_caches  @ Marvell
	row 0x56158000, 0xfffff000, armv4_enable_caches, armv4_disable_caches, armv5tej_clean_caches  @ Marvell
	row 0x56050000, 0xff0f0000, armv4_enable_caches, armv4_disable_caches, armv5tej_clean_caches  @ Marvell, other ARMv5
	row 0x66015261, 0xff01fff1, fa526_enable_caches, armv4_disable_caches, fa526_clean_caches  @ FA526
	row 0x00020000, 0x000f0000, armv4_enable_caches, armv4_disable_caches, armv4_clean_caches  @ ARMv4T
	row 0x00050000, 0x000f0000, armv4_enable_caches, armv4_disable_caches, armv4_clean_caches  @ ARMv5TE
	row 0x00060000, 0x000f0000, armv4_enable_caches, armv4_disable_caches, armv5tej_clean_caches  @ ARMv5TEJ
	row 0x0007b000, 0x000ff000, armv6_enable_caches, armv4_disable_caches, armv6_clean_caches  @ ARM11, architecture 7
	row 0x000f0000, 0x000f0000, armv7_enable_caches, armv7_disable_caches, armv7_clean_caches  @ CPUID scheme
	row 0, 0, -, -, -                            @ every other processor: left as it is
	.global cpu_cache_methods_end
cpu_cache_methods_end:

	.global disable_caches
disable_caches:
	mov r3, #12
	b dispatch_cache_method

/* The disable methods: MMU (or protection unit) and data cache off. None
 * cleans (clean_caches comes first) and none touches the I bit. */
armv4_disable_caches:
	mrc p15, 0, r0, c1, c0, 0
	bic r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	mcr p15, 0, r0, c1, c0, 0
	mov r0, #0
	mcr p15, 0, r0, c7, c7, 0      @ invalidate both caches
	mcr p15, 0, r0, c8, c7, 0      @ invalidate the TLBs
	mov pc, lr

/* armv7_disable_caches: relies on CP15BEN, set by an earlier enable or clean. */
armv7_disable_caches:
	mrc p15, 0, r0, c1, c0, 0
	bic r0, r0, #(SCTLR_M | SCTLR_C)
	mcr p15, 0, r0, c1, c0, 0
	mov r0, #0
	mcr p15, 0, r0, c8, c7, 0      @ TLBIALL
	mcr p15, 0, r0, c7, c5, 6      @ BPIALL
	cp15_dsb r0
	cp15_isb r0
	mov pc, lr

mpu_v4_disable_caches:
	mrc p15, 0, r0, c1, c0, 0
	bic r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	mcr p15, 0, r0, c1, c0, 0
	mov r0, #0
	mcr p15, 0, r0, c7, c10, 4     @ drain the write buffer
	mcr p15, 0, r0, c7, c6, 0      @ invalidate the data cache
	mcr p15, 0, r0, c7, c5, 0      @ invalidate the instruction cache
	mov pc, lr

mpu_v3_disable_caches:
	mrc p15, 0, r0, c1, c0, 0
	bic r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	mcr p15, 0, r0, c1, c0, 0
	mov r0, #0
	mcr p15, 0, r0, c7, c0, 0      @ invalidate the cache
	mov pc, lr

	.global clean_caches
clean_caches:
	mov r11, r1                    @ the dispatcher uses r1
	mov r3, #16
	b dispatch_cache_method

/* The clean methods: write the data cache back to memory and invalidate the
 * instruction cache. While caches_off_flag is set (r4 bit 0) the data cache
 * has never been on, and its work is skipped. */

/* armv7_clean_caches: r0 = start, r11 = end (exclusive). The whole data
 * cache when the level 1 caches offer whole-cache maintenance, else the
 * range line by line. */
armv7_clean_caches:
	enable_cp15_barriers r1
	tst r4, #1
	bne 3f
	mrc p15, 0, r1, c0, c1, 5      @ ID_MMFR1
	tst r1, #0x000f0000
	mcrne p15, 0, r1, c7, c14, 0   @ clean and invalidate the whole data cache
	bne 3f
	mrc p15, 0, r2, c0, c0, 1      @ CTR
	mov r1, r2, lsr #29
	teq r1, #4                     @ ARMv7 format?
	movne r2, r2, lsr #12          @ ARMv6 format: 8 << Dsize.len
	andne r2, r2, #3
	movne r1, #8
	moveq r2, r2, lsr #16          @ ARMv7 format: 4 << DminLine
	andeq r2, r2, #0xf
	moveq r1, #4
	mov r2, r1, lsl r2             @ line length
	sub r3, r2, #1
	bic r0, r0, r3                 @ first line
	sub r1, r11, #1
	bic r1, r1, r3                 @ last line
	cmp r0, r1
	bhi 3f
2:
	mcr p15, 0, r0, c7, c14, 1     @ DCCIMVAC
	cmp r0, r1
	add r0, r0, r2
	blo 2b                         @ compared before the step: the topmost line ends it too
3:
	mov r0, #0
	cp15_dsb r0
	mcr p15, 0, r0, c7, c5, 0      @ ICIALLU
	cp15_dsb r0
	cp15_isb r0
	mov pc, lr

armv6_clean_caches:
	mov r1, #0
	tst r4, #1
	mcreq p15, 0, r1, c7, c14, 0   @ clean and invalidate the data cache
	mcr p15, 0, r1, c7, c5, 0      @ invalidate the instruction cache
	mcreq p15, 0, r1, c7, c15, 0   @ clean and invalidate the unified cache
	mcr p15, 0, r1, c7, c10, 4     @ drain the write buffer
	mov pc, lr

armv5tej_clean_caches:
	tst r4, #1
	movne pc, lr
1:
	mrc p15, 0, APSR_nzcv, c7, c14, 3   @ test, clean and invalidate: Z once clean
	bne 1b
	mov r1, #0
	mcr p15, 0, r1, c7, c5, 0      @ invalidate the instruction cache
	mcr p15, 0, r1, c7, c10, 4     @ drain the write buffer
	mov pc, lr

/* armv4_clean_caches: these caches have no clean operation; reading twice
 * the data cache's size evicts every dirty line. */
armv4_clean_caches:
	tst r4, #1
	movne pc, lr
	mov r2, #0x10000               @ without a cache type register: 64 KB
	mov r3, #32                    @ in 32-byte steps
	mrc p15, 0, r1, c0, c0, 1      @ CTR; reads as MIDR (r9) where there is none
	teq r1, r9
	beq 1f
	mov r10, r1, lsr #18
	and r10, r10, #7
	mov r2, #1024
	mov r2, r2, lsl r10            @ twice the data cache size
	tst r1, #(1 << 14)
	addne r2, r2, r2, lsr #1
	mov r10, r1, lsr #12
	and r10, r10, #3
	mov r3, #8
	mov r3, r3, lsl r10            @ line length
1:
	mov r10, pc
	bic r10, r10, #0x3f            @ the window starts in this code
	add r2, r10, r2
2:
	ldr r1, [r10], r3
	cmp r10, r2
	blo 2b
	mov r1, #0
	mcr p15, 0, r1, c7, c5, 0      @ invalidate the instruction cache
	mcr p15, 0, r1, c7, c6, 0      @ invalidate the data cache
	mcr p15, 0, r1, c7, c10, 4     @ drain the write buffer
	mov pc, lr

fa526_clean_caches:
	tst r4, #1
	movne pc, lr
	mov r1, #0
	mcr p15, 0, r1, c7, c14, 0     @ clean and invalidate the data cache
	mcr p15, 0, r1, c7, c5, 0      @ invalidate the instruction cache
	mcr p15, 0, r1, c7, c10, 4     @ drain the write buffer
	mov pc, lr

/* mpu_v4_clean_caches: every entry by index, 8 segments of 64 entries. */
mpu_v4_clean_caches:
	tst r4, #1
	movne pc, lr
	mov r1, #(7 << 5)              @ segment
1:
	orr r2, r1, #(63 << 26)        @ entry
2:
	mcr p15, 0, r2, c7, c14, 2     @ clean and invalidate by index
	subs r2, r2, #(1 << 26)
	bcs 2b
	subs r1, r1, #(1 << 5)
	bcs 1b
	mov r1, #0
	mcr p15, 0, r1, c7, c5, 0      @ invalidate the instruction cache
	mcr p15, 0, r1, c7, c10, 4     @ drain the write buffer
	mov pc, lr

/* mpu_v3_clean_caches: the ARM740T's cache is write-through; invalidating it is enough. */
mpu_v3_clean_caches:
	tst r4, #1
	movne pc, lr
	mov r1, #0
	mcr p15, 0, r1, c7, c0, 0
	mov pc, lr
