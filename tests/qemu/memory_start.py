#!/usr/bin/env python3
"""The start of RAM from the device tree, under QEMU: boards whose RAM starts
at different addresses, and trees that correct the start-up code's guess (the
128 MiB boundary below the running code).

Run one case: memory_start.py --target-build DIR --trees DIR CASE"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (Image, booted, exec_trace_args, executed_in_order, expect, loader_args,  # noqa: E402
                     main, run_qemu, temp_path)

TREE_AT = 0x7e000000  # where the loader fixture's tree lies on virt
VIRT = ["-M", "virt", "-cpu", "cortex-a15", "-m", "1G"]
USABLE_START = 0x50000000  # the start of "tovix,usable-memory" in virt-usable-memory.dts


def board(machine, ram_start, tree=None):
    """QEMU's -kernel on a board, optionally with a tree of ours (-dtb)."""

    def case(target_build):
        args = ["-M", machine, "-m", "256M", "-kernel", Image(target_build).path]
        if tree:
            args += ["-dtb", os.path.join(harness.TREES, tree)]
        code, out = run_qemu(args)
        report = booted(code, out)
        expect(report["pc"] == ram_start + 0x8000, f"kernel entered at 0x{report['pc']:x}, "
                                                   f"expected 0x{ram_start + 0x8000:x}")
        if tree:
            expect(report.get("tree") == "valid", "r2 is not the tree")
    return case


def corrected(place):
    """The loader fixture enters the image on virt with r2 = a tree whose
    usable memory starts at 0x50000000, above a guess of 0x40000000 or
    0x48000000: the kernel goes to 0x50008000. place(image) gives the load
    address and whether the caches must come on only after the zero fill."""

    def case(target_build):
        image = Image(target_build)
        image_at, deferred = place(image)
        kernel = USABLE_START + 0x8000
        enable = image.sym("enable_caches", image_at)
        fixup = image.sym("after_placement", image_at)
        log = temp_path(".log")
        try:
            tree = os.path.join(harness.TREES, "virt-usable-memory.dtb")
            code, out = run_qemu(VIRT + loader_args(target_build, image, image_at, 0, TREE_AT,
                                                    extra_files=[(tree, TREE_AT)])
                                 + exec_trace_args(log, [(enable, enable + 4), (fixup, fixup + 4)]))
            order = executed_in_order(log)
        finally:
            os.unlink(log)
        report = booted(code, out)
        expect(report["pc"] == kernel, f"kernel entered at 0x{report['pc']:x}, expected 0x{kernel:x}")
        expect(report["r2"] == TREE_AT, "r2 is not the tree")
        expect(fixup in order, "after_placement did not run in the loaded image: the image moved")
        late = order.index(enable) > order.index(fixup)
        expect(late == deferred, f"caches enabled {'after' if late else 'before'} the pointer fix-up")
    return case


def far_below(image):
    # Guess 0x40000000, kernel far above the image: caches at once, no move.
    return 0x42000000, False


def just_below(image):
    # Guess 0x48000000; the kernel starts exactly at the heap's end + 16 KB
    # (no move), which lies below the deferral bound (caches after the zero fill).
    kernel = USABLE_START + 0x8000
    return kernel - 0x10000 - 0x4000 - image.sym("stack_top"), True


def lying_header(words, tree_name="virt-usable-memory.dtb"):
    """A usable-memory tree with header words (byte offset -> value) that
    send a walk through memory outside the tree: the check refuses the
    header, the kernel goes where the guess puts it and gets the tree as it
    was passed, damaged header and all."""

    def case(target_build):
        image = Image(target_build)
        tree = bytearray(open(os.path.join(harness.TREES, tree_name), "rb").read())
        for at, value in words.items():
            tree[at:at + 4] = value.to_bytes(4, "big")
        lying = temp_path(".dtb")
        try:
            open(lying, "wb").write(tree)
            code, out = run_qemu(VIRT + loader_args(target_build, image, 0x42000000, 0, TREE_AT,
                                                    extra_files=[(lying, TREE_AT)]), timeout=60)
        finally:
            os.unlink(lying)
        report = booted(code, out, damaged_tree=True)
        expect(report["pc"] == 0x40008000, f"kernel entered at 0x{report['pc']:x}, expected the guess's 0x40008000")
        expect(report["r2"] == TREE_AT and report.get("tree") == "damaged", f"r2 = 0x{report['r2']:x}: not the tree passed")
    return case


def tree_pointer_off_an_8_byte_boundary(target_build):
    """r2 = 0xffffffff, which is no tree: not 8-byte aligned, so the check
    reads nothing there (a read would abort) and the kernel goes where the
    guess puts it."""
    image = Image(target_build)
    code, out = run_qemu(VIRT + loader_args(target_build, image, 0x42000000, 0, 0xffffffff), timeout=60)
    report = booted(code, out)
    expect(report["pc"] == 0x40008000, f"kernel entered at 0x{report['pc']:x}, expected the guess's 0x40008000")
    expect(report["r2"] == 0xffffffff, "r2 was not handed on")


def tree_end_wraps(target_build):
    """With 3 GiB of RAM, up to the top of the address space, the
    usable-memory tree in RAM's last 64 KiB with a total size that runs past
    4 GiB: the tree is refused, and the kernel goes where the guess puts it
    instead of where the tree's usable memory starts."""
    image = Image(target_build)
    tree = bytearray(open(os.path.join(harness.TREES, "virt-usable-memory.dtb"), "rb").read())
    tree[4:8] = (0x20000).to_bytes(4, "big")
    tree_at = 0xffff0000
    wrapping = temp_path(".dtb")
    try:
        open(wrapping, "wb").write(tree)
        args = ["-M", "virt", "-cpu", "cortex-a15", "-m", "3G"]
        code, out = run_qemu(args + loader_args(target_build, image, 0x42000000, 0, tree_at,
                                                extra_files=[(wrapping, tree_at)]), timeout=60)
    finally:
        os.unlink(wrapping)
    report = booted(code, out)
    expect(report["pc"] == 0x40008000, f"kernel entered at 0x{report['pc']:x}, expected the guess's 0x40008000")


CASES = {
    "virt": board("virt", 0x40000000),
    "vexpress_a9": board("vexpress-a9", 0x60000000, tree="vexpress-memory.dtb"),
    "versatilepb": board("versatilepb", 0x0, tree="versatile-memory.dtb"),
    "tree_corrects_guess": corrected(far_below),
    "tree_corrects_guess_deferred_at_heap_bound": corrected(just_below),
    # Total size near 4 GiB and the structure block far above the tree.
    "lying_header_total_size": lying_header({4: 0xfffffff0, 8: 0x7ff00000}),
    # A total size that libfdt accepts (below 2 GiB) and the strings block far
    # above the tree, outside RAM, where the check would read the memory
    # node's property names. (The test kernel walks the structure block and
    # the root's property names itself, so those stay in the tree.)
    "lying_header_within_2gib": lying_header({4: 0x7ffffff0, 12: 0x7ff00000},
                                             "virt-usable-memory-default-cells.dtb"),
    "tree_pointer_off_an_8_byte_boundary": tree_pointer_off_an_8_byte_boundary,
    "tree_end_wraps": tree_end_wraps,
}

if __name__ == "__main__":
    sys.exit(main(CASES, sys.argv[1:]))
