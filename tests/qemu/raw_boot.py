#!/usr/bin/env python3
"""The raw boot road under QEMU: the image entered at its first byte, by
QEMU's own loader (-kernel) or by the loader fixture at chosen addresses.

Run one case: raw_boot.py --target-build DIR CASE"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (HEAP_SIZE, MODE_HYP, MODE_SVC, Image, exec_trace_args, executed_in_order, expect,  # noqa: E402
                     expect_halted, expect_tree, hyp_vectors_in_use, loader_args, main, moved_by, moves,
                     parse_report, qemu_tree, run_qemu, temp_path)

VIRT = ["-M", "virt", "-cpu", "cortex-a15", "-m", "1G"]
VIRT_RAM = 0x40000000
KERNEL_ADDRESS = VIRT_RAM + 0x8000
R1, R2 = 0x1234, 0x00abcdef  # r2 odd: the test kernel never reads it as a tree
MODE_NAMES = {0x10: "usr", 0x11: "fiq", 0x12: "irq", 0x13: "svc", 0x16: "mon", 0x17: "abt", 0x1a: "hyp",
              0x1b: "und", 0x1f: "sys"}
# Where the loader fixture puts a tree, and the kernel_address that the tree
# virt-usable-memory.dts gives (its usable memory starts at 0x50000000).
TREE_AT = 0x7e000000
TREE_KERNEL = 0x50008000


def expect_handover(report, r1, r2, mode=MODE_SVC, kernel=KERNEL_ADDRESS):
    expect(report["body"] == "ok", f"kernel body damaged: {report}")
    expect(report["pc"] == kernel, f"kernel entered at 0x{report['pc']:x}, expected 0x{kernel:x}")
    expect(report["r0"] == 0, "r0 is not 0")
    expect(report["r1"] == r1, f"r1 = 0x{report['r1']:x}, expected 0x{r1:x}")
    if r2 is not None:
        expect(report["r2"] == r2, f"r2 = 0x{report['r2']:x}, expected 0x{r2:x}")
    expect(report["cpsr"] & 0x1f == mode, f"mode 0x{report['cpsr'] & 0x1f:x}, expected 0x{mode:x}")
    if mode == MODE_SVC:
        expect(report["cpsr"] & 0xc0 == 0xc0, "IRQ and FIQ not masked")
    expect(report["sctlr"] & 0x1 == 0, "MMU on at the kernel's entry")
    expect(report["sctlr"] & 0x4 == 0, "data cache on at the kernel's entry")


def boot_with_qemu_loader(target_build):
    """QEMU's -kernel: r1 and r2 as QEMU passes them (its device tree, byte
    for byte, where QEMU put it)."""
    args = ["-M", "virt,dtb-randomness=off", *VIRT[2:], "-kernel", Image(target_build).path]
    code, out = run_qemu(args)
    expect(code == 0, f"exit code {code}:\n{out}")
    report = parse_report(out)
    expect_handover(report, 0xffffffff, None)
    expect_tree(report, qemu_tree(args), at=0x48000000)  # 128 MiB into RAM


def placement(image_at, moves, deferred, staging=None, kernel=KERNEL_ADDRESS, tree=None):
    """Enter the image at image_at (an address, or a function of the image)
    and check which branches of the road ran, from the order in which the
    translated blocks at enable_caches and after_placement (in the loaded
    image or in its moved copy) and at the moved relocation_restart first ran.
    With a tree, r2 points at it and it sets the start of RAM."""

    def case(target_build):
        image = Image(target_build)
        at = image_at(image) if callable(image_at) else image_at
        delta = moved_by(image, at, kernel)
        enable, fixup = image.sym("enable_caches", at), image.sym("after_placement", at)
        restart_moved = image.sym("relocation_restart", at) + delta
        watched = [enable, enable + delta, fixup, fixup + delta, restart_moved]
        r2, extra = R2, []
        if tree:
            r2, extra = TREE_AT, [(os.path.join(harness.TREES, tree), TREE_AT)]
        log = temp_path(".log")
        try:
            code, out = run_qemu(VIRT + loader_args(target_build, image, at, R1, r2, staging=staging,
                                                    extra_files=extra)
                                 + exec_trace_args(log, [(a, a + 4) for a in watched]))
            expect(code == 0, f"exit code {code}:\n{out}")
            report = parse_report(out)
            order = executed_in_order(log)
        finally:
            os.unlink(log)
        expect_handover(report, R1, r2, kernel=kernel)
        moved = restart_moved in order
        expect(moved == moves, f"image {'moved' if moved else 'did not move'} (moved by 0x{delta:x})")
        shift = delta if moved else 0
        enables = [a for a in (enable, enable + delta) if a in order]
        expect(len(enables) == 1, f"enable_caches ran {len(enables)} times")
        expect(fixup + shift in order, "after_placement did not run in the copy that goes on")
        late = order.index(enables[0]) > order.index(fixup + shift)
        expect(late == deferred, f"caches enabled {'after' if late else 'before'} the pointer fix-up")
    return case


def kernel_end_at_after_placement(past):
    """Kernel (below the image) ending exactly at after_placement, or past it."""
    return lambda image: KERNEL_ADDRESS + image.kernel_length - past - image.sym("after_placement")


def kernel_at_heap_bound(past):
    """kernel_address exactly at stack_top + HEAP_SIZE + 0x4000, or that bound past it."""
    return lambda image: TREE_KERNEL - HEAP_SIZE - 0x4000 + past - image.sym("stack_top")


def kernel_at_deferral_bound(past):
    """kernel_address exactly at the end of the zero-initialised data + 0x103ff8,
    or that bound past it."""
    return lambda image: TREE_KERNEL - 0x103ff8 + past - image.sym("image_bss_end")


def ram_guess_below_boundary(target_build):
    """The instruction that reads the program counter for the RAM guess lies 4
    bytes below a 128 MiB boundary, no tree: the kernel goes into the block
    that holds that instruction."""
    image = Image(target_build)
    at = 0x48000000 - 4 - image.sym("ram_guess")
    code, out = run_qemu(VIRT + loader_args(target_build, image, at, R1, R2))
    expect(code == 0, f"exit code {code}:\n{out}")
    expect_handover(parse_report(out), R1, R2)


def flip_a_byte_in_the_stream(image, data):
    start, end = image.sym("payload_start"), image.sym("payload_length")
    data[(start + end) // 2] ^= 0x20


def length_word_4_kib_short(image, data):
    at = image.sym("payload_length")
    data[at:at + 4] = (image.kernel_length - 4096).to_bytes(4, "little")


def damaged_payload_halts(damage, image_at=0x42000000):
    """A payload damaged by damage(image, bytes): the processor ends in
    halt_with_message's loop in SVC mode and the kernel is never entered.
    At 0x42000000 the image lies above the kernel's end and never moves."""

    def case(target_build):
        image = Image(target_build)
        damaged = temp_path(".img")
        try:
            data = bytearray(open(image.path, "rb").read())
            damage(image, data)
            open(damaged, "wb").write(data)
            image.path = damaged
            expect_halted(image, VIRT + loader_args(target_build, image, image_at, R1, R2), image_at)
        finally:
            os.unlink(damaged)
    return case


def hyp_entry(target_build):
    """Entered in HYP mode (QEMU's -kernel, which also makes the image move):
    decoded in SVC mode, kernel entered in HYP mode through the exit vectors of
    the moved copy."""
    image = Image(target_build)
    code, out = run_qemu(["-M", "virt,virtualization=on", "-cpu", "cortex-a15", "-m", "1G",
                          "-kernel", image.path])
    expect(code == 0, f"exit code {code}:\n{out}")
    report = parse_report(out)
    expect_handover(report, 0xffffffff, None, mode=MODE_HYP)
    expect_exit_vectors(report, image, VIRT_RAM + 0x10000)  # where QEMU's -kernel puts a 32-bit image


def expect_exit_vectors(report, image, load):
    """HVBAR at the exit vectors of the image loaded at load, or of its moved
    copy: the copy of the table that is 32-byte aligned there."""
    table = image.sym("hyp_exit_vectors", load)
    if moves(image, load, KERNEL_ADDRESS):
        table += moved_by(image, load, KERNEL_ADDRESS)
    expected = hyp_vectors_in_use(table)
    expect(report["hvbar"] == expected, f"HVBAR = 0x{report['hvbar']:x}, expected 0x{expected:x}")


def hyp_entry_at(load):
    """Entered in HYP mode by the loader fixture at a load address that need
    not be a multiple of 32: both hypercalls from SVC mode (to point HVBAR at
    the exit vectors, then into them) land in their slots, and the kernel is
    entered in HYP mode, also after a move."""

    def case(target_build):
        image = Image(target_build)
        code, out = run_qemu(["-M", "virt,virtualization=on", "-cpu", "cortex-a15", "-m", "1G"]
                             + loader_args(target_build, image, load, R1, R2), timeout=60)
        expect(code == 0, f"exit code {code}:\n{out[-2000:]}")
        report = parse_report(out)
        expect_handover(report, R1, R2, mode=MODE_HYP)
        expect_exit_vectors(report, image, load)
    return case


def entry_mode(mode, machine="virt", kernel_mode=MODE_SVC):
    """The loader fixture enters the image in a mode (0: as reset left it),
    with stale values in the banked registers r8-r12 and, in user mode, its
    own stand-in for the debug agent's switch to supervisor mode: the kernel
    gets r1 and r2 as passed, in the right mode, its body intact."""

    def case(target_build):
        image = Image(target_build)
        entry = image.sym("boot_entry", 0x42000000)
        log = temp_path(".log")
        try:
            code, out = run_qemu(["-M", machine, "-cpu", "cortex-a15", "-m", "1G",
                                  "-d", "cpu", "-dfilter", f"0x{entry:x}..0x{entry + 3:x}", "-D", log]
                                 + loader_args(target_build, image, 0x42000000, R1, R2, mode=mode), timeout=60)
            entered = re.search(r"PSR=[0-9a-f]{8} .*?\b(usr|fiq|irq|svc|mon|abt|hyp|und|sys)32",
                                open(log, errors="replace").read())
        finally:
            os.unlink(log)
        expected = MODE_NAMES[mode] if mode else MODE_NAMES[kernel_mode]
        expect(entered and entered.group(1) == expected,
               f"boot_entry ran in {entered.group(1) if entered else 'no mode'}, expected {expected}")
        expect(code == 0, f"exit code {code}:\n{out}")
        expect_handover(parse_report(out), R1, R2, mode=kernel_mode)
    return case


CASES = {
    "qemu_loader": boot_with_qemu_loader,
    # Kernel below the running code, its end below after_placement: caches at once, no move.
    "no_move": placement(0x42000000, moves=False, deferred=False),
    # Kernel below the running code, its end above after_placement: caches at once, then the move.
    "move": placement(0x40800000, moves=True, deferred=False),
    # Kernel just above the running code: caches deferred to after the move and the zero fill.
    "deferred_move": placement(VIRT_RAM, moves=True, deferred=True, staging=0x60000000),
    # The overlap test's second bound: the kernel's end exactly at after_placement
    # (no move), and 4 bytes past it (move); caches at once, the kernel lies below.
    "kernel_end_at_after_placement": placement(kernel_end_at_after_placement(0), moves=False, deferred=False),
    "kernel_end_past_after_placement": placement(kernel_end_at_after_placement(4), moves=True, deferred=False),
    # The overlap test's first bound, the kernel above the code and below the
    # deferral bound: kernel_address exactly at the heap's end + 16 KB (no move),
    # and that bound 4 bytes past kernel_address (move); caches deferred.
    "kernel_at_heap_bound": placement(kernel_at_heap_bound(0), moves=False, deferred=True,
                                      kernel=TREE_KERNEL, tree="virt-usable-memory.dtb"),
    "kernel_below_heap_bound": placement(kernel_at_heap_bound(4), moves=True, deferred=True,
                                         kernel=TREE_KERNEL, tree="virt-usable-memory.dtb"),
    # The deferral test's bound, the kernel above the code and the heap's end:
    # kernel_address exactly at it (caches at once) and 4 bytes below it
    # (caches deferred), neither with a move.
    "kernel_at_deferral_bound": placement(kernel_at_deferral_bound(0), moves=False, deferred=False,
                                          kernel=TREE_KERNEL, tree="virt-usable-memory.dtb"),
    "kernel_below_deferral_bound": placement(kernel_at_deferral_bound(4), moves=False, deferred=True,
                                             kernel=TREE_KERNEL, tree="virt-usable-memory.dtb"),
    "ram_guess_below_boundary": ram_guess_below_boundary,
    "damaged_payload_halts": damaged_payload_halts(flip_a_byte_in_the_stream),
    "short_length_word_halts": damaged_payload_halts(length_word_4_kib_short),
    "hyp_entry": hyp_entry,
    # HVBAR ignores its low five bits: load addresses 4 and 16 bytes past a
    # 32-byte boundary, in place and with a move.
    "hyp_entry_at_0x42000004": hyp_entry_at(0x42000004),
    "hyp_entry_at_0x42000010": hyp_entry_at(0x42000010),
    "hyp_entry_at_0x40800004_moves": hyp_entry_at(0x40800004),
    "entry_user": entry_mode(0x10),
    "entry_fiq": entry_mode(0x11),
    "entry_irq": entry_mode(0x12),
    "entry_abort": entry_mode(0x17),
    "entry_undefined": entry_mode(0x1b),
    "entry_system": entry_mode(0x1f),
    "entry_supervisor": entry_mode(MODE_SVC),
    # Reset leaves the processor in HYP mode with virtualization, and in the
    # secure state with the security extensions, from which Monitor mode is open.
    "entry_hyp": entry_mode(0, machine="virt,virtualization=on", kernel_mode=MODE_HYP),
    "entry_monitor": entry_mode(0x16, machine="virt,secure=on"),
}

if __name__ == "__main__":
    sys.exit(main(CASES, sys.argv[1:]))
