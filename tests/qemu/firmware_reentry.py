#!/usr/bin/env python3
"""The firmware path's re-entry into the start-up road, under QEMU, in the
processor states that a UEFI firmware may leave behind and that AAVMF does not
reach (it runs only in SVC mode with its MMU on, and does not start with
virtualization=on): a firmware stand-in (tests/reentry) sets up SVC or HYP
mode with the MMU on or off and calls the image's firmware_reentry with a
kernel address and a device tree, as the firmware stub does as its last act.

Run one case: firmware_reentry.py --target-build DIR CASE"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cache_matrix import check_hyp_state  # noqa: E402
from harness import (MODE_HYP, MODE_SVC, Image, exec_trace_args, executed_in_order, expect, main,  # noqa: E402
                     parse_report, run_qemu, temp_path)

FIXTURE_AT = 0x7f000000  # 64 KB aligned, at the top of virt's 1 GiB of RAM
PARAMS = FIXTURE_AT + 0x1000
IMAGE_AT = 0x44000000
TREE_AT = 0x43000000
# Not the start of RAM + 0x8000 that the raw road would choose: the road must
# take the firmware's address. The 16 KB below it are free for the directory.
KERNEL_ADDRESS = 0x40208000
FLAG_MMU, FLAG_HYP_THUMB_EXCEPTIONS = 1, 2
SVC_MASKS = 0x080  # the stand-in's A, I, F: IRQ masked only
HSCTLR_M, HSCTLR_C, HSCTLR_TE = 1 << 0, 1 << 2, 1 << 30
# The mode changes the road makes, as QEMU's interrupt log shows them.
RETURN_TO_SVC = "return hyp->svc"
HVC_FROM_SVC, HVC_FROM_HYP = "hvc from EL1", "hvc from EL2"
WATCHED = ("firmware_reentry", "after_placement", "enable_caches", "unpack_kernel", "prepare_hyp_mode",
           "hyp_trap_dispatch", "hyp_exit_mmu_off")


def mode_changes(log):
    """Exception returns and hypercalls in the order QEMU took them, each
    with the address it returned to (None for a hypercall)."""
    events, text = [], open(log, errors="replace").read()
    for m in re.finditer(r"Exception return from AArch32 (\w+) to (\w+) PC 0x([0-9a-f]+)"
                         r"|Taking exception \d+ \[Hypervisor Call\][^\n]*\n\.\.\.from (EL\d)", text):
        if m.group(1):
            events.append((f"return {m.group(1)}->{m.group(2)}", int(m.group(3), 16)))
        else:
            events.append((f"hvc from {m.group(4)}", None))
    return events


def reentry(mode, flags, changes):
    """Boot through the stand-in in mode (SVC on virt, HYP with
    virtualization=on) with the given flags, and check the hand-over, which
    branches of the road ran and its mode changes."""
    mmu_on = bool(flags & FLAG_MMU)

    def case(target_build):
        image = Image(target_build)
        tree = os.path.join(target_build, "reentry-tree.dtb")
        watched = {name: image.sym(name, IMAGE_AT) for name in WATCHED}
        machine = "virt,virtualization=on" if mode == MODE_HYP else "virt"
        words = [watched["firmware_reentry"], KERNEL_ADDRESS, TREE_AT, os.path.getsize(tree), flags]
        args = ["-M", machine, "-cpu", "cortex-a15", "-m", "1G"]
        for path, at in ((image.path, IMAGE_AT), (tree, TREE_AT),
                         (os.path.join(target_build, "reentry-fixture.bin"), FIXTURE_AT)):
            args += ["-device", f"loader,file={path},addr=0x{at:x},force-raw=on"]
        for i, w in enumerate(words):
            args += ["-device", f"loader,addr=0x{PARAMS + 4 * i:x},data=0x{w:x},data-len=4"]
        args += ["-device", f"loader,addr=0x{FIXTURE_AT:x},cpu-num=0"]
        log = temp_path(".log")
        trace = exec_trace_args(log, [(a, a + 4) for a in watched.values()])
        trace[trace.index("-d") + 1] = "exec,int"  # the address filter leaves the interrupt log whole
        try:
            code, out = run_qemu(args + trace, timeout=60)
            order = executed_in_order(log)
            events = mode_changes(log)
        finally:
            os.unlink(log)
        expect(code != 0x7e, "firmware_reentry returned to its caller")
        expect(code == 0, f"exit code {code}:\n{out[-2000:]}")
        r = parse_report(out)
        ran = [name for at in order for name, a in watched.items() if a == at]  # in the order they first ran

        expect(r["body"] == "ok", f"kernel body damaged: {r}")
        expect(r["pc"] == KERNEL_ADDRESS, f"kernel entered at 0x{r['pc']:x}, expected 0x{KERNEL_ADDRESS:x}")
        expect(r["r0"] == 0, f"r0 = 0x{r['r0']:x}")
        expect(r["r1"] == 0xffffffff, f"r1 = 0x{r['r1']:x}, expected 0xffffffff")
        expect(r["r2"] == TREE_AT and r.get("tree_source") == "reentry",
               f"r2 = 0x{r['r2']:x}, not the stand-in's tree at 0x{TREE_AT:x}")
        expect(r["cpsr"] & 0x1f == mode, f"kernel entered in mode 0x{r['cpsr'] & 0x1f:x}, expected 0x{mode:x}")
        expect(r["sctlr"] & 0x5 == 0, f"MMU or data cache on at the kernel's entry: SCTLR 0x{r['sctlr']:08x}")
        expect("unpack_kernel" in ran, f"the payload was never decoded; ran: {ran}")
        expect([e for e, _ in events] == changes,
               "mode changes " + ", ".join(e if at is None else f"{e} at 0x{at:x}" for e, at in events)
               + f"; expected {changes}")
        if changes and changes[0] == RETURN_TO_SVC:
            start, end = watched["firmware_reentry"], image.sym("firmware_reentry_end", IMAGE_AT)
            expect(start <= events[0][1] < end, f"the drop to SVC mode returned to 0x{events[0][1]:x}, "
                                                f"outside firmware_reentry")

        # The caches: under the stand-in's tables when its MMU was on (no
        # directory below the kernel), else the image's own after the zero fill.
        if mmu_on:
            expect("enable_caches" not in ran, f"enable_caches ran with the firmware's MMU on; ran: {ran}")
            expect(r["pgd_bad"] == 4096, f"a page directory was built below the kernel ({r['pgd_bad']} of "
                                         "4096 entries are not identity sections)")
        else:
            expect("enable_caches" in ran, f"enable_caches never ran with the MMU off; ran: {ran}")
            expect(ran.index("after_placement") < ran.index("enable_caches") < ran.index("unpack_kernel"),
                   f"caches not turned on between the zero fill and the decode; order: {ran}")
            expect(r["pgd"] == KERNEL_ADDRESS - 0x4000 and r["pgd_bad"] == 0 and r["win"] == 256,
                   f"no flat directory below the kernel: pgd=0x{r['pgd']:x} bad={r['pgd_bad']} win={r['win']}")

        if mode == MODE_SVC:
            expect("prepare_hyp_mode" not in ran, f"prepare_hyp_mode ran in SVC mode; ran: {ran}")
            expect(r["cpsr"] & 0x1c0 == SVC_MASKS,
                   f"interrupt masks 0x{r['cpsr'] & 0x1c0:x} at the kernel, the firmware left 0x{SVC_MASKS:x}")
            return
        exit_vectors = image.sym("hyp_exit_vectors", IMAGE_AT)
        expect(r["hvbar"] == exit_vectors,
               f"HVBAR = 0x{r['hvbar']:x}, expected hyp_exit_vectors 0x{exit_vectors:x}")
        expect(r["hsctlr"] & (HSCTLR_M | HSCTLR_C) == 0,
               f"HYP MMU or data cache on: HSCTLR 0x{r['hsctlr']:08x}")
        if mmu_on:
            # Stayed in HYP mode: the final hypercall is taken from HYP mode,
            # at the exit vectors' slot 0x08.
            expect("prepare_hyp_mode" not in ran, f"prepare_hyp_mode ran with the HYP MMU on; ran: {ran}")
            expect("hyp_exit_mmu_off" in ran, f"hyp_exit_mmu_off never ran; ran: {ran}")
            expect(r["hsctlr"] & HSCTLR_TE == 0, f"HSCTLR.TE still set: 0x{r['hsctlr']:08x}")
        else:
            # Dropped to SVC mode; the kernel is entered by a hypercall from SVC
            # mode through the stub, then the exit vectors' trap slot.
            expect("prepare_hyp_mode" in ran and "hyp_trap_dispatch" in ran,
                   f"prepare_hyp_mode or the stub's trap handler never ran; ran: {ran}")
            expect("hyp_exit_mmu_off" not in ran, f"entered through the HYP-MMU-on exit; ran: {ran}")
            check_hyp_state(r)
    return case


CASES = {
    # AAVMF's state, here under the stand-in's tables.
    "svc_mmu_on": reentry(MODE_SVC, FLAG_MMU, []),
    "svc_mmu_off": reentry(MODE_SVC, 0, []),
    # Stays in HYP mode: one hypercall, from HYP mode, into the exit vectors.
    "hyp_mmu_on": reentry(MODE_HYP, FLAG_MMU, [HVC_FROM_HYP]),
    # A firmware that takes its HYP exceptions in Thumb state: the road's
    # last hypercall must still land on the ARM exit vectors.
    "hyp_mmu_on_thumb_exceptions": reentry(MODE_HYP, FLAG_MMU | FLAG_HYP_THUMB_EXCEPTIONS,
                                           [HVC_FROM_HYP]),
    # Drops to SVC mode; from there HVBAR = the exit vectors through the
    # stub, then the hypercall that enters the kernel.
    "hyp_mmu_off": reentry(MODE_HYP, 0, [RETURN_TO_SVC, HVC_FROM_SVC, RETURN_TO_SVC, HVC_FROM_SVC]),
}

if __name__ == "__main__":
    sys.exit(main(CASES, sys.argv[1:]))
