#!/usr/bin/env python3
"""The image under U-Boot on QEMU virt, in SVC mode and, with
virtualization=on, in HYP mode: U-Boot loads it from a FAT partition of a
virtio disk and starts it with bootz (the raw path) or bootefi (the firmware
path, through U-Boot's own UEFI). The test drives U-Boot's console on the
serial line.

Run one case: uboot_boot.py --target-build DIR CASE"""
import os
import re
import select
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cache_matrix import check_hyp_state  # noqa: E402
from firmware_boot import (bootargs, expect_firmware_handover,  # noqa: E402
                           expect_in_order, stub_messages)
from harness import MODE_HYP, MODE_SVC, Failure, Image, booted, expect, main  # noqa: E402
from raw_boot import expect_exit_vectors, expect_handover  # noqa: E402

UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"
LOAD_AT = 0x40200000  # where U-Boot's load command puts the image
COMMAND_LINE = "console=serial0 root=disk0"
PROMPT = "=> "
DISK_SIZE = 40 << 20
PARTITION_START = 2048  # sectors of 512 bytes: the partition starts at 1 MiB
RAM = (0x40000000, 0x80000000)
# The machine number bootz passes in r1 when "machid" is set; U-Boot's own on
# virt is 0, which a road that cleared r1 would pass on as well.
MACHID = 0x1234


def disk_with(directory, path, name):
    """A disk image with one FAT partition that holds the file as name."""
    disk = os.path.join(directory, "disk.img")
    with open(disk, "wb") as f:
        f.truncate(DISK_SIZE)
    subprocess.run(["sfdisk", "-q", disk], input=f"start={PARTITION_START}, type=c\n", text=True, check=True)
    blocks = (DISK_SIZE // 512 - PARTITION_START) // 2  # mkfs.vfat counts 1 KiB blocks
    subprocess.run(["mkfs.vfat", "-F", "32", f"--offset={PARTITION_START}", disk, str(blocks)],
                   check=True, capture_output=True)
    subprocess.run(["mcopy", "-i", f"{disk}@@{PARTITION_START * 512}", path, f"::{name}"], check=True)
    return disk


class Console:
    """U-Boot under QEMU with its serial console on our pipes; every wait
    ends at one deadline for the whole run."""

    def __init__(self, args, timeout=120):
        self.process = subprocess.Popen(["qemu-system-arm", "-nographic", "-monitor", "none", *args],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.deadline = time.time() + timeout
        self.output = ""
        self.seen = 0  # how much of the output the waits have passed

    def _read(self):
        """More output, or False at the end of it."""
        left = self.deadline - time.time()
        if left <= 0:
            self.process.kill()
            raise Failure(f"U-Boot's run did not finish in time:\n{self.output[-3000:]}")
        ready, _, _ = select.select([self.process.stdout], [], [], min(left, 1))
        if not ready:
            return True
        data = os.read(self.process.stdout.fileno(), 65536)
        self.output += data.decode(errors="replace")
        return bool(data)

    def wait_for(self, text):
        """The output from the end of the last match up to and including the
        next text."""
        while text not in self.output[self.seen:]:
            if not self._read():
                raise Failure(f"QEMU ended before {text!r}:\n{self.output[-3000:]}")
        start, self.seen = self.seen, self.output.index(text, self.seen) + len(text)
        return self.output[start:self.seen]

    def send(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def command(self, line):
        """Runs a command at the prompt and returns what it printed: the
        output after U-Boot's echo of the line, up to the next prompt."""
        self.send(line)
        self.wait_for(line)
        return self.wait_for(PROMPT)[:-len(PROMPT)]

    def finish(self):
        """QEMU's exit code and the whole output, once QEMU has ended."""
        while self._read():
            pass
        return self.process.wait(timeout=10), self.output

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for pipe in (self.process.stdin, self.process.stdout):
            pipe.close()


def hex_value(pattern, text):
    m = re.search(pattern, text)
    expect(m is not None, f"no {pattern!r} in U-Boot's answer:\n{text}")
    return int(m.group(1), 16)


def uboot_boot(target_build, mode, boot_command, devices=(), machid=None):
    """Stops U-Boot's autoboot, loads the image from the disk, sets the
    command line (and with machid the "machid" variable) and starts the image
    with boot_command (whose ${fdtcontroladdr} U-Boot fills in with its own
    tree). Returns QEMU's exit code, its output, U-Boot's tree address and
    its own machine number."""
    machine = "virt,virtualization=on" if mode == MODE_HYP else "virt"
    image = Image(target_build)
    with tempfile.TemporaryDirectory() as d:
        disk = disk_with(d, image.path, "tovix.efi")
        console = Console(["-M", machine, "-cpu", "cortex-a15", "-m", "1G", "-net", "none", "-bios", UBOOT,
                           "-semihosting-config", "enable=on,target=native",
                           "-drive", f"if=none,file={disk},format=raw,id=d0",
                           "-device", "virtio-blk-device,drive=d0", *devices])
        try:
            console.wait_for("Hit any key to stop autoboot")
            console.send("")
            console.wait_for(PROMPT)
            console.command("virtio scan")
            loaded = console.command(f"load virtio 0:1 0x{LOAD_AT:x} tovix.efi")
            expect(f"{os.path.getsize(image.path)} bytes read" in loaded, f"U-Boot did not load the image:\n{loaded}")
            console.command(f"setenv bootargs {COMMAND_LINE}")
            if machid is not None:
                console.command(f"setenv machid 0x{machid:x}")
            tree = hex_value(r"fdtcontroladdr=([0-9a-f]+)", console.command("printenv fdtcontroladdr"))
            machine_number = hex_value(r"arch_number = 0x([0-9a-f]+)", console.command("bdinfo"))
            console.send(boot_command)
            code, out = console.finish()
        finally:
            console.close()
    return code, out, tree, machine_number


def bootz(mode):
    """bootz, which reads the header's magic and start and end words: the
    kernel gets the machine number set in "machid" and U-Boot's tree, with
    the command line in it, in U-Boot's mode; entered in HYP mode, through
    the exit vectors of the copy the road moved past the kernel, with the HYP
    state the road set up in place of U-Boot's."""

    def case(target_build):
        code, out, tree, own_number = uboot_boot(target_build, mode, f"bootz 0x{LOAD_AT:x} - ${{fdtcontroladdr}}",
                                                 machid=MACHID)
        expect(own_number != MACHID, f"U-Boot's own machine number is 0x{own_number:x}: r1 would tell nothing")
        expect("Starting kernel ..." in out, f"bootz did not take the image:\n{out[-3000:]}")
        report = booted(code, out)
        expect_handover(report, MACHID, tree, mode=mode)
        expect(report.get("tree") == "valid", "r2 is not a device tree")
        expect(bootargs(out) == COMMAND_LINE, f"bootargs {bootargs(out)!r}")
        expect("systab" not in report, "a firmware hand-over on the raw path")
        if mode == MODE_HYP:
            expect_exit_vectors(report, Image(target_build), LOAD_AT)
            check_hyp_state(report)
    return case


def bootefi(mode, devices=(), random_seed="no"):
    """bootefi, U-Boot's UEFI starting the image as an application (which
    it places itself): the stub runs in U-Boot's mode with its MMU on, and
    the kernel gets the firmware path's hand-over in that mode, with the
    command line as U-Boot passed it as load options. In HYP mode the road
    enters the kernel through the exit vectors of the image where the
    firmware placed it (at a page boundary)."""

    def case(target_build):
        code, out, _, _ = uboot_boot(target_build, mode, f"bootefi 0x{LOAD_AT:x} ${{fdtcontroladdr}}", devices)
        expect_in_order(out, stub_messages(mode))
        report = booted(code, out)
        expect_firmware_handover(report, mode)
        expect(bootargs(out) == COMMAND_LINE, f"bootargs {bootargs(out)!r}")
        expect(report.get("random_seed_table") == random_seed,
               f"random_seed_table={report.get('random_seed_table')} with devices {list(devices)}")
        if random_seed == "yes":
            expect(report["random_seed_size"] == 32 and report["random_seed_bytes"] == "set",
                   f"seed of {report['random_seed_size']} bytes, {report['random_seed_bytes']}")
        if mode == MODE_HYP:
            base = report["hvbar"] - Image(target_build).sym("hyp_exit_vectors")
            expect(base % 0x1000 == 0 and RAM[0] <= base < RAM[1],
                   f"HVBAR = 0x{report['hvbar']:x} is not hyp_exit_vectors of an image placed at a page boundary")
    return case


CASES = {
    "uboot_bootz_svc": bootz(MODE_SVC),
    "uboot_bootz_hyp": bootz(MODE_HYP),
    "uboot_bootefi_svc": bootefi(MODE_SVC),
    "uboot_bootefi_hyp": bootefi(MODE_HYP),
    # The firmware's RNG protocol from the random-number device.
    "uboot_bootefi_random_seed": bootefi(MODE_SVC, ["-device", "virtio-rng-device"], random_seed="yes"),
}

if __name__ == "__main__":
    sys.exit(main(CASES, sys.argv[1:]))
