#!/usr/bin/env python3
"""The cache and MMU methods on every processor that the emulator offers on a
board that boots the image: the image decodes the payload through the
method that the main ID register selects, and the test kernel reports what
that left behind (the page directory below it, SCTLR after the disable, the
HYP registers after a HYP entry).

Run one case: cache_matrix.py --target-build DIR CASE"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cache_table import decode_table, matching_row  # noqa: E402
from harness import (MODE_HYP, MODE_SVC, Image, executed_pcs, exec_trace_args, expect, loader_args,  # noqa: E402
                     main, parse_report, run_qemu, temp_path)

NO_ENTRY = 0xffffffff
MMU_V4, MMU_V7, MPU = "mmu-v4", "mmu-v7", "mpu"
SECTION_ATTRS = {MMU_V4: 0x1e, MMU_V7: 0x0e}


class Board:
    def __init__(self, machine, ram, memory="256M"):
        self.machine, self.ram, self.memory = machine, ram, memory

    def args(self, cpu):
        return ["-M", self.machine, *(["-cpu", cpu] if cpu else []), "-m", self.memory]


VIRT = Board("virt", 0x40000000, "1G")
VIRT_HYP = Board("virt,virtualization=on", 0x40000000, "1G")
VEXPRESS = Board("vexpress-a9", 0x60000000)
VERSATILE = Board("versatilepb", 0)
REALVIEW = Board("realview-eb", 0)
REALVIEW_MP = Board("realview-eb-mpcore", 0)


def boot(board, cpu, enable_method, row, mode=MODE_SVC, image_at=None):
    """Boot with QEMU's -kernel (image at RAM + 0x10000, then it moves) or,
    with image_at, through the loader fixture. enable_method names the
    enable method that must have run; row is the table row that the
    processor's MIDR must select."""

    def case(target_build):
        image = Image(target_build)
        rows = decode_table(target_build)
        load = image_at if image_at is not None else board.ram + 0x10000
        kernel_address = board.ram + 0x8000
        log = temp_path(".log")
        # The moved copy's HYP trap handler: when it runs, HVBAR pointed at
        # the copy's table (set before the copy existed).
        src = (load + image.sym("relocation_restart")) & ~0x1f
        dest = (kernel_address + image.kernel_length + 0x900) & ~0xff
        moved_trap = image.sym("hyp_trap_dispatch", load) + dest - src
        watched = {n: image.sym(n, load) for n in ("armv4_enable_caches", "armv6_enable_caches",
                                                   "armv7_enable_caches", "mpu_v4_enable_caches",
                                                   "fa526_enable_caches", "mpu_v3_enable_caches")}
        ranges = [(a, a + 4) for a in watched.values()] + [(moved_trap, moved_trap + 4)]
        try:
            if image_at is None:
                placement = ["-kernel", image.path]
            else:
                placement = loader_args(target_build, image, image_at, 0x1234, 0x00abcdef)
            code, out = run_qemu(board.args(cpu) + placement + exec_trace_args(log, ranges))
            ran = executed_pcs(log)
        finally:
            os.unlink(log)
        expect(code == 0, f"exit code {code}:\n{out[-2000:]}")
        r = parse_report(out)
        if os.environ.get("CACHE_MATRIX_VERBOSE"):
            print(out[out.find("tovix-test-kernel"):].splitlines()[0])
        expect(r["body"] == "ok", f"kernel body damaged: {r}")
        expect(r["pc"] == kernel_address, f"kernel entered at 0x{r['pc']:x}")
        got_row = matching_row(rows, r["midr"])
        expect(got_row == row, f"MIDR 0x{r['midr']:08x} selects row {got_row}, expected {row}")
        ran_enables = sorted(n for n, a in watched.items() if a in ran)
        expected_enables = sorted({enable_method, "armv4_enable_caches"} if enable_method == "armv6_enable_caches"
                                  else {enable_method})
        expect(ran_enables == expected_enables, f"enable methods that ran: {ran_enables}, "
                                                f"expected {expected_enables}")
        method = {"armv7_enable_caches": MMU_V7, "mpu_v4_enable_caches": MPU}.get(enable_method, MMU_V4)

        sctlr = r["sctlr"]
        expect(r["cpsr"] & 0x1f == mode, f"mode 0x{r['cpsr'] & 0x1f:x}, expected 0x{mode:x}")
        expect(sctlr & 0x1 == 0, f"MMU (or protection unit) on at the kernel's entry: SCTLR 0x{sctlr:08x}")
        expect(sctlr & 0x4 == 0, f"data cache on at the kernel's entry: SCTLR 0x{sctlr:08x}")
        expect(sctlr & 0x1000, f"I bit not as the enable left it (set): SCTLR 0x{sctlr:08x}")
        if method != MMU_V7:
            expect(sctlr & 0x8 == 0, f"write buffer on at the kernel's entry: SCTLR 0x{sctlr:08x}")
        if method == MMU_V7:
            expect(sctlr & 0x10000022 == 0x20, f"SCTLR 0x{sctlr:08x}: expected CP15BEN set, A and TRE clear")
        if enable_method == "armv6_enable_caches":
            expect(sctlr & 0x400002 == 0x400000, f"SCTLR 0x{sctlr:08x}: expected U set and A clear")

        if method in SECTION_ATTRS:
            check_directory(r, board.ram, SECTION_ATTRS[method])
        if mode == MODE_HYP:
            check_hyp_state(r)
            if image_at is None:
                expect(moved_trap in ran, "the moved copy's hyp_trap_dispatch never ran")
    return case


def check_directory(r, ram, attrs):
    """The flat directory 16 KB below the kernel: identity sections, the 256
    megabytes from the start of RAM cacheable with the method's attribute
    bits, the rest uncached (the running code lies inside the window here;
    image_probe.py places it outside)."""
    expect(r["pgd"] == ram + 0x4000, f"directory at 0x{r['pgd']:x}")
    expect(r["pgd_bad"] == 0, f"{r['pgd_bad']} directory entries are not identity sections with full access")
    expect(r["wattr"] == attrs, f"window attribute bits 0x{r['wattr']:x}, expected 0x{attrs:x}")
    expect(r["win"] == 256, f"{r['win']} of 256 window sections carry them")
    expect(r["xs0"] == NO_ENTRY, f"unexpected cacheable section outside the window: 0x{r['xs0']:08x}")
    expect(r["uncached"] == 4096 - 256, f"{r['uncached']} uncached sections outside the window")


def check_hyp_state(r):
    """What prepare_hyp_mode set stays in force for the kernel."""
    expect(r["hsctlr"] & 0x5 == 0, f"HYP MMU or data cache on: HSCTLR 0x{r['hsctlr']:08x}")
    expect(r["hsctlr"] & ~0x30c50830 == 0, f"HSCTLR 0x{r['hsctlr']:08x}: not as prepare_hyp_mode left it")
    expect(r["hcr"] == 0, f"HCR 0x{r['hcr']:08x}")
    expect(r["hdcr"] & ~0x1f == 0, f"HDCR 0x{r['hdcr']:08x} holds more than HPMN")
    expect(r["hstr"] == 0, f"HSTR 0x{r['hstr']:08x}")
    expect(r["hcptr"] & 0x80100c00 == 0, f"HCPTR 0x{r['hcptr']:08x} traps")
    expect(r["vpidr"] == r["midr"], f"VPIDR 0x{r['vpidr']:08x}, MIDR 0x{r['midr']:08x}")
    expect(r["vmpidr"] == r["mpidr"], f"VMPIDR 0x{r['vmpidr']:08x}, MPIDR 0x{r['mpidr']:08x}")
    expect(r["sctlr"] & 0x180020 == 0x20 and r["sctlr"] & 0x180 == 0,
           f"SCTLR 0x{r['sctlr']:08x}: expected CP15BEN set, ITD, SED, WXN, UWXN clear")


CASES = {
    "virt_cortex_a15": boot(VIRT, "cortex-a15", "armv7_enable_caches", 17),
    "virt_cortex_a7": boot(VIRT, "cortex-a7", "armv7_enable_caches", 17),
    # HYP entry through -kernel: the image moves, HVBAR follows it.
    "virt_hyp_moved": boot(VIRT_HYP, "cortex-a15", "armv7_enable_caches", 17, mode=MODE_HYP),
    "virt_hyp_in_place": boot(VIRT_HYP, "cortex-a7", "armv7_enable_caches", 17, mode=MODE_HYP,
                              image_at=0x42000000),
    "vexpress_cortex_a9": boot(VEXPRESS, None, "armv7_enable_caches", 17),
    "versatilepb_arm926": boot(VERSATILE, None, "armv4_enable_caches", 5),
    "versatilepb_arm946": boot(VERSATILE, "arm946", "mpu_v4_enable_caches", 4),
    "versatilepb_arm1026": boot(VERSATILE, "arm1026", "armv4_enable_caches", 15),
    "versatilepb_arm1136": boot(VERSATILE, "arm1136", "armv6_enable_caches", 16),
    "versatilepb_arm1136_r2": boot(VERSATILE, "arm1136-r2", "armv6_enable_caches", 16),
    "versatilepb_pxa270": boot(VERSATILE, "pxa270", "armv4_enable_caches", 14),
    "realview_eb_arm1176": boot(REALVIEW, "arm1176", "armv7_enable_caches", 17),
    "realview_eb_cortex_a8": boot(REALVIEW, "cortex-a8", "armv7_enable_caches", 17),
    "realview_eb_mpcore": boot(REALVIEW_MP, None, "armv7_enable_caches", 17),
}

if __name__ == "__main__":
    sys.exit(main(CASES, sys.argv[1:]))
