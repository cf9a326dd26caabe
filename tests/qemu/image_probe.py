#!/usr/bin/env python3
"""Routines of the image run one at a time by the probe fixture
(tests/probe): build_flat_page_table at chosen places, including the top
of the address space, the HYP stub's hypercalls from SVC mode, and heap_alloc
with its heap near or at the top of the address space.

Run one case: image_probe.py --target-build DIR CASE"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Image, expect, main, run_qemu, temp_path  # noqa: E402

PROBE_AT = 0x7f000000
PARAMS = PROBE_AT + 0x800
SENTINEL = 0x5e5e5e5e
HYP_CALL_ERROR = 0x0badca11


def probe(target_build, machine, words, pieces, extra=()):
    """Run the probe with parameter words; pieces = [(file, address)]. Returns
    the printed words."""
    args = list(machine)
    for path, at in pieces:
        args += ["-device", f"loader,file={path},addr=0x{at:x},force-raw=on"]
    args += ["-device", f"loader,file={os.path.join(target_build, 'probe-fixture.bin')},"
                        f"addr=0x{PROBE_AT:x},force-raw=on"]
    for i, w in enumerate(words):
        args += ["-device", f"loader,addr=0x{PARAMS + 4 * i:x},data=0x{w:x},data-len=4"]
    args += list(extra) + ["-device", f"loader,addr=0x{PROBE_AT:x},cpu-num=0"]
    code, out = run_qemu(args, timeout=60)
    m = re.search(r"probe:((?: [0-9a-f]{8})*)", out)
    expect(code == 0 and m, f"the probe printed nothing (exit code {code}):\n{out[-2000:]}")
    return [int(w, 16) for w in m.group(1).split()]


def flat_directory(r4, code_at, attrs):
    """The 4096 entries build_flat_page_table must write: identity sections,
    the 256 sections from the first megabyte at or above the window base
    (clipped at the top of the address space) and the two megabytes from the
    code cacheable, the rest uncached."""
    directory = ((r4 - 0x4000) & 0xffffffff) & ~0x3fff
    first = ((directory & ~0x3ffff) + 0xfffff) >> 20
    cached = set(range(first, min(first + 256, 4096))) | {i for i in (code_at >> 20, (code_at >> 20) + 1) if i < 4096}
    return directory, [(i << 20) | 0xc00 | (attrs if i in cached else 0x12) for i in range(4096)]


def page_table(r4, image_at, attrs, ram="1G", whole_image=True):
    """build_flat_page_table with r4 and r6 = attrs, the image's code at
    image_at; checks all 4096 entries and that the 16 bytes after the
    directory are left alone."""

    def case(target_build):
        image = Image(target_build)
        routine = image.sym("build_flat_page_table", image_at)
        directory, expected = flat_directory(r4, routine, attrs)
        path = image.path
        if not whole_image:  # only the start-up code: the image would not fit below 4 GB
            path = temp_path(".bin")
            open(path, "wb").write(open(image.path, "rb").read()[:0x10000])
        try:
            pieces = [(path, image_at)]
            regs = [0] * 13
            regs[4], regs[6] = r4, attrs
            sentinel = [f"loader,addr=0x{directory + 0x4000 + 4 * i:x},data=0x{SENTINEL:x},data-len=4"
                        for i in range(4)]
            words = probe(target_build, ["-M", "virt,highmem=off", "-cpu", "cortex-a15", "-m", ram],
                          [0, routine, *regs, directory, 4096, directory + 0x4000, 4], pieces,
                          extra=[a for s in sentinel for a in ("-device", s)])
        finally:
            if not whole_image:
                os.unlink(path)
        regs_after, table, after = words[:13], words[13:13 + 4096], words[13 + 4096:]
        expect(regs_after[3] == directory, f"r3 = 0x{regs_after[3]:x}, expected the directory 0x{directory:x}")
        kept = [i for i in (4, 5, 6, 7, 8, 11, 12) if regs_after[i] != regs[i]]
        expect(not kept, f"registers outside the contract changed: {['r%d' % i for i in kept]}")
        wrong = [i for i in range(4096) if table[i] != expected[i]]
        expect(not wrong, f"{len(wrong)} wrong entries, first: " + ", ".join(
            f"[0x{i:x}] = 0x{table[i]:08x}, expected 0x{expected[i]:08x}" for i in wrong[:4]))
        expect(after == [SENTINEL] * 4, f"written past the directory: {[hex(w) for w in after]}")
    return case


def hyp_calls(target_build):
    """prepare_hyp_mode over dirty HYP and PL1 state, then from SVC mode: an
    unknown function, function 1 (through hyp_call_jump), function 0 (through
    hyp_call_set_vector_base) and a call that the new table handles."""
    image = Image(target_build)
    image_at = 0x42000000
    words = probe(target_build, ["-M", "virt,virtualization=on", "-cpu", "cortex-a15", "-m", "1G"],
                  [1, image.sym("prepare_hyp_mode", image_at), image.sym("hyp_call_set_vector_base", image_at),
                   image.sym("hyp_call_jump", image_at)], [(image.path, image_at)])
    expect(len(words) == 32, f"{len(words)} result words")
    regs = words[0:11]
    expected_regs = [0xa0000000 + i for i in (0, 1, 2, 3, 5, 6, 8, 9, 10, 11, 12)]
    expect(regs == expected_regs, f"prepare_hyp_mode changed registers outside r4 and r7: {[hex(r) for r in regs]}")
    hvbar, hcr, hcptr, hstr, hsctlr, hdcr, sctlr, vpidr, vmpidr, midr, mpidr = words[11:22]
    hdcr_before, sctlr_before = words[22:24]
    table = image.sym("hyp_vector_table", image_at)
    expect(hvbar == table, f"HVBAR 0x{hvbar:x}, expected hyp_vector_table 0x{table:x}")
    expect(hcr == 0 and hstr == 0 and hcptr & 0x80100c00 == 0,
           f"HCR 0x{hcr:x}, HSTR 0x{hstr:x}, HCPTR 0x{hcptr:x}: traps left on")
    expect(hsctlr & ~0x30c50830 == 0, f"HSCTLR 0x{hsctlr:x}")
    expect(hdcr_before & ~0x1f and hdcr == hdcr_before & 0x1f,
           f"HDCR 0x{hdcr:x} after 0x{hdcr_before:x}: only HPMN must stay")
    expect(sctlr & 0x1801a0 == 0x20, f"SCTLR 0x{sctlr:x} (before 0x{sctlr_before:x}): "
                                     "expected CP15BEN set, ITD, SED, WXN, UWXN clear")
    expect(vpidr == midr and vmpidr == mpidr, f"VPIDR 0x{vpidr:x} / VMPIDR 0x{vmpidr:x}, "
                                              f"MIDR 0x{midr:x} / MPIDR 0x{mpidr:x}")
    unknown_r0, unknown_r1 = words[24:26]
    expect(unknown_r0 == HYP_CALL_ERROR and unknown_r1 == 0x5a5a5a5a,
           f"function 2 returned r0 = 0x{unknown_r0:x}, r1 = 0x{unknown_r1:x}")
    jump_hvbar, jump_mode = words[26:28]
    expect(jump_mode == 0x1a, f"function 1's target ran in mode 0x{jump_mode:x}")
    expect(jump_hvbar == table, f"HVBAR 0x{jump_hvbar:x} after function 2: changed")
    set_r0, set_mode = words[28:30]
    expect(set_r0 == 0 and set_mode == 0x13, f"function 0 returned 0x{set_r0:x} in mode 0x{set_mode:x}")
    other_r0, other_hvbar = words[30:32]
    expect(other_r0 == 0x600dca11, "the next hypercall was not handled by the new table")
    expect(other_hvbar != table and other_hvbar % 32 == 0, f"HVBAR 0x{other_hvbar:x} after function 0")


def heap_request(heap_start, heap_end, request, granted, heap_next_after):
    """heap_alloc of request bytes in a heap [heap_start, heap_end), wrapped
    at 4 GiB, with one 16-byte block handed out: granted (or not) at the
    block after it, heap_next afterwards at heap_next_after."""

    def case(target_build):
        image = Image(target_build)
        image_at = 0x42000000
        data = bytearray(open(image.path, "rb").read())
        table = image.sym("pointer_table")
        # The pointer fix-up that the start-up code would have made.
        for at in range(table, table + 40, 4):
            data[at:at + 4] = (image_at + int.from_bytes(data[at:at + 4], "little")).to_bytes(4, "little")
        globals_ = {image.sym(name, image_at): value
                    for name, value in (("heap_start", heap_start), ("heap_end", heap_end & 0xffffffff),
                                        ("heap_next", heap_start + 16), ("heap_live_blocks", 1))}
        regs = [0] * 13
        regs[0] = request
        fixed = temp_path(".img")
        try:
            open(fixed, "wb").write(data)
            result = probe(target_build, ["-M", "virt", "-cpu", "cortex-a15", "-m", "1G"],
                           [0, image.sym("heap_alloc", image_at), *regs,
                            image.sym("heap_next", image_at), 1, image.sym("heap_live_blocks", image_at), 1],
                           [(fixed, image_at)],
                           extra=[a for at, w in globals_.items()
                                  for a in ("-device", f"loader,addr=0x{at:x},data=0x{w:x},data-len=4")])
        finally:
            os.unlink(fixed)
        block, heap_next, live = result[0], result[13], result[14]
        expected_block = heap_start + 16 if granted else 0
        expect(block == expected_block, f"the request was answered with 0x{block:x}, expected 0x{expected_block:x}")
        expect(heap_next == heap_next_after, f"heap_next = 0x{heap_next:x}, expected 0x{heap_next_after:x}")
        expect(live == (2 if granted else 1), f"{live} live blocks")
    return case


CASES = {
    "hyp_calls": hyp_calls,
    # A request of 0x7fffffff bytes, whose end would wrap below heap_end, is
    # refused and fills the heap.
    "heap_above_2gib": heap_request(0xfff00000, 0xfff10000, 0x7fffffff, False, 0xfff10000),
    # A heap that ends at 4 GiB (heap_end wraps to 0) grants what fits, up to
    # its last byte but one; a request past that fills the heap.
    "heap_ending_at_4gib": heap_request(0xffff0000, 1 << 32, 0xffef, True, 0xffffffff),
    "heap_ending_at_4gib_full": heap_request(0xffff0000, 1 << 32, 0xfff0, False, 0xffffffff),
    # (Above the first megabyte of RAM, where QEMU keeps its device tree.)
    # The code 512 MB above the window base: its own two sections.
    "page_table_code_outside_window": page_table(0x50008000, 0x70000000, 0x0e),
    # Window base 0xC0000 past a megabyte boundary: the 256 sections from the next one.
    "page_table_window_past_boundary": page_table(0x500c8000, 0x52000000, 0x1e),
    # Window in the topmost 256 MB and code in the topmost megabyte: the window
    # stops at the top, and nothing is written after the directory's last entry.
    "page_table_top_of_memory": page_table(0xf0008000, 0xfff00000 - 0x1000, 0x0e, ram="3G", whole_image=False),
}

if __name__ == "__main__":
    sys.exit(main(CASES, sys.argv[1:]))
