#!/usr/bin/env python3
"""The raw boot road under QEMU: the image entered at its first byte, by
QEMU's own loader (-kernel) or by the loader fixture at chosen addresses.

Run one case: raw_boot.py --target-build DIR CASE"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Image, Monitor, executed_pcs, exec_trace_args, expect,  # noqa: E402
                     loader_args, main, moved_by, parse_report, run_qemu, temp_path)

VIRT = ["-M", "virt", "-cpu", "cortex-a15", "-m", "1G"]
VIRT_RAM = 0x40000000
KERNEL_ADDRESS = VIRT_RAM + 0x8000
MODE_SVC, MODE_HYP = 0x13, 0x1a
R1, R2 = 0x1234, 0x00abcdef  # r2 odd: the test kernel never reads it as a tree


def expect_handover(report, r1, r2, mode=MODE_SVC):
    expect(report["body"] == "ok", f"kernel body damaged: {report}")
    expect(report["pc"] == KERNEL_ADDRESS, f"kernel entered at 0x{report['pc']:x}")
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
    """QEMU's -kernel: r1 and r2 as QEMU passes them (its device tree)."""
    code, out = run_qemu(VIRT + ["-kernel", Image(target_build).path])
    expect(code == 0, f"exit code {code}:\n{out}")
    report = parse_report(out)
    expect_handover(report, 0xffffffff, None)
    expect(report.get("tree") == "valid", "r2 does not point at QEMU's device tree")


def placement(image_at, moves, deferred, staging=None):
    """Enter the image at image_at and check which branches of the road ran,
    from the start of the translated blocks that ran at enable_caches (in the
    loaded image or in its moved copy) and at the moved relocation_restart."""

    def case(target_build):
        image = Image(target_build)
        delta = moved_by(image, image_at, KERNEL_ADDRESS)
        enable_here = image.sym("enable_caches", image_at)
        enable_moved = enable_here + delta
        restart_moved = image.sym("relocation_restart", image_at) + delta
        log = temp_path(".log")
        try:
            ranges = [(enable_here, enable_here + 4), (enable_moved, enable_moved + 4),
                      (restart_moved, restart_moved + 4)]
            code, out = run_qemu(VIRT + loader_args(target_build, image, image_at, R1, R2, staging=staging)
                                 + exec_trace_args(log, ranges))
            expect(code == 0, f"exit code {code}:\n{out}")
            expect_handover(parse_report(out), R1, R2)
            ran = executed_pcs(log)
        finally:
            os.unlink(log)
        expect((restart_moved in ran) == moves,
               f"image {'did not move' if moves else 'moved'} (expected restart at 0x{restart_moved:x})")
        expect((enable_moved in ran) == (moves and deferred) and (enable_here in ran) == (not deferred),
               f"caches enabled {'late' if enable_moved in ran else 'at once'}; expected "
               f"{'after the zero fill' if deferred else 'at once'}")
    return case


def damaged_payload_halts(target_build):
    """A flipped byte in the compressed data: the processor ends in
    halt_with_message's loop and the kernel is never entered."""
    image = Image(target_build)
    damaged = temp_path(".img")
    sock = temp_path(".sock")
    os.unlink(sock)
    image_at = 0x42000000  # above the kernel's end: no move, so the loop stays where it was loaded
    try:
        data = bytearray(open(image.path, "rb").read())
        start, end = image.sym("payload_start"), image.sym("payload_length")
        data[(start + end) // 2] ^= 0x20
        open(damaged, "wb").write(data)
        image.path = damaged
        proc = subprocess.Popen(
            ["qemu-system-arm", *VIRT, "-nographic", "-monitor", f"unix:{sock},server=on,wait=off",
             "-semihosting-config", "enable=on,target=native",
             *loader_args(target_build, image, image_at, R1, R2)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        halt = image.sym("halt_with_message", image_at)
        halt_end = halt + image.symbols["halt_with_message"][1]
        try:
            deadline, in_loop = time.time() + 90, 0
            while time.time() < deadline and in_loop < 3:
                time.sleep(1)
                if not os.path.exists(sock):
                    continue
                pc = Monitor(sock).registers().get("R15")
                in_loop = in_loop + 1 if pc is not None and halt <= pc < halt_end else 0
            expect(in_loop == 3, f"the processor is not spinning in halt_with_message "
                                 f"[0x{halt:x}, 0x{halt_end:x})")
        finally:
            proc.kill()
            out = proc.communicate()[0]
        expect("tovix-test-kernel" not in out, "the kernel was entered")
    finally:
        os.unlink(damaged)
        if os.path.exists(sock):
            os.unlink(sock)


def expect_moved_exit_vectors(report, image, load):
    """HVBAR at the exit vectors of the moved copy of an image loaded at load."""
    expected = image.sym("hyp_exit_vectors", load) + moved_by(image, load, KERNEL_ADDRESS)
    expect(report["hvbar"] == expected, f"HVBAR = 0x{report['hvbar']:x}, expected 0x{expected:x}")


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
    expect_moved_exit_vectors(report, image, VIRT_RAM + 0x10000)  # where QEMU's -kernel puts a 32-bit image


def user_mode_asks_for_svc(target_build):
    """Entered in user mode, the road asks the debug agent for supervisor mode
    (semihosting operation 0x17). QEMU's agent does not offer that operation and
    stops the machine, so this shows the request, not the rest of the boot."""
    image = Image(target_build)
    log = temp_path(".log")
    try:
        code, out = run_qemu(VIRT + ["-d", "int", "-D", log]
                             + loader_args(target_build, image, 0x42000000, R1, R2, mode=0x10), timeout=60,
                             semihosting="enable=on,target=native,userspace=on")
        trace = open(log, errors="replace").read()
    finally:
        os.unlink(log)
    expect("handling as semihosting call 0x17" in trace and "from EL0 to EL0" in trace,
           "no semihosting call 0x17 from user mode:\n" + trace[-1000:])
    expect("tovix-test-kernel" not in out, "the kernel was entered in user mode")


CASES = {
    "qemu_loader": boot_with_qemu_loader,
    # Kernel below the running code, its end below after_placement: caches at once, no move.
    "no_move": placement(0x42000000, moves=False, deferred=False),
    # Kernel below the running code, its end above after_placement: caches at once, then the move.
    "move": placement(0x40800000, moves=True, deferred=False),
    # Kernel just above the running code: caches deferred to after the move and the zero fill.
    "deferred_move": placement(VIRT_RAM, moves=True, deferred=True, staging=0x60000000),
    "damaged_payload_halts": damaged_payload_halts,
    "hyp_entry": hyp_entry,
    "user_mode_asks_for_svc": user_mode_asks_for_svc,
}

if __name__ == "__main__":
    sys.exit(main(CASES, sys.argv[1:]))
