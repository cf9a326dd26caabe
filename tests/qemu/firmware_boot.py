#!/usr/bin/env python3
"""The firmware path under real UEFI firmware: AAVMF on QEMU virt starts the
image through QEMU's kernel loader (-kernel, -initrd, -append), or from a FAT
volume where the volume or the firmware's shell is the point; the stub leaves
boot services and the raw road enters the test kernel.

Run one case: firmware_boot.py --target-build DIR --trees DIR CASE"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (MODE_HYP, MODE_SVC, Image, aavmf_kernel_boot, booted, expect, main,  # noqa: E402
                     parse_report, run_aavmf)

LOADER_DATA = 2  # the memory type of what the stub allocates for the kernel
HSCTLR_M, HSCTLR_C = 1 << 0, 1 << 2
INITRD_MESSAGE = "EFI stub: Loaded initrd from TOVIX_EFI_INITRD_MEDIA_GUID device path"
INITRD_OPTION = " initrd=initrd"  # what AAVMF's kernel loader adds to the load options with -initrd


def stub_messages(mode=MODE_SVC, initrd=False):
    """The stub's messages, in the order they reach the console, up to the
    kernel's report."""
    mode_name = {MODE_SVC: "SVC", MODE_HYP: "HYP"}[mode]
    return ([f"EFI stub: Entering in {mode_name} mode with MMU enabled", "EFI stub: Booting Tovix Kernel...",
             "EFI stub: Using DTB from configuration table"] + ([INITRD_MESSAGE] if initrd else []) +
            ["EFI stub: Exiting boot services...", "tovix-test-kernel:"])


def expect_in_order(out, messages):
    at = -1
    for message in messages:
        found = out.find(message, at + 1)
        expect(found > at, f"missing or out of order: {message!r}\n{out[-3000:]}")
        at = found


def bootargs(out):
    """The command line the kernel found in "/chosen", or None."""
    m = re.search(r"^tovix-test-kernel-bootargs: (.*)$", out.replace("\r", ""), re.M)
    return m and m.group(1)


def kernel_boot(target_build, command_line=None, initrd=None, devices=()):
    return aavmf_kernel_boot(Image(target_build).path, command_line, initrd, devices)


def boot(target_build, command_line=None, machine="virt", files=(), devices=(), drivers=(), directories=(),
         after=()):
    """Boots the image from a FAT volume (which also holds the files and
    directories given): as the removable-media default, or, with a command
    line, from the firmware's shell through startup.nsh, which first loads
    the drivers named (files of the volume), passes the command line as the
    image's load options and, should the image return, runs the shell
    commands after. Returns QEMU's exit code and output."""
    with tempfile.TemporaryDirectory() as d:
        volume = os.path.join(d, "volume")
        if command_line is None:
            os.makedirs(os.path.join(volume, "EFI", "BOOT"))
            shutil.copy(Image(target_build).path, os.path.join(volume, "EFI", "BOOT", "BOOTARM.EFI"))
        else:
            os.makedirs(volume)
            shutil.copy(Image(target_build).path, os.path.join(volume, "tovix.efi"))
            for path in files:
                shutil.copy(path, volume)
            for path in directories:
                shutil.copytree(path, os.path.join(volume, os.path.basename(path)))
            lines = ["fs0:", *(f"load {driver}" for driver in drivers), f"tovix.efi {command_line}", *after]
            with open(os.path.join(volume, "startup.nsh"), "w", newline="") as f:
                f.write("".join(f"{line}\r\n" for line in lines))
        return run_aavmf(["-drive", f"file=fat:rw:{volume},format=raw,if=virtio", *devices], machine=machine)


def expect_firmware_handover(report, mode=MODE_SVC):
    """What the firmware path hands the kernel: r0 = 0, r1 = 0xffffffff, the
    final tree in r2, the firmware's processor mode with the MMU and the data
    cache off, and "/chosen" pointing at the system table with the stub's
    tables and at a final memory map in which the kernel region and the tree
    are loader data, and the runtime regions have their virtual addresses."""
    expect(report["r0"] == 0 and report["r1"] == 0xffffffff, "r0 or r1 wrong at the kernel")
    expect(report.get("tree") == "valid", "r2 is not a device tree")
    # The kernel runs at a 2 MiB boundary + 0x8000 inside the reserved region.
    expect(report["pc"] % 0x200000 == 0x8000, f"kernel entered at 0x{report['pc']:x}")
    expect(report["cpsr"] & 0x1f == mode, f"mode 0x{report['cpsr'] & 0x1f:x}, the firmware's is 0x{mode:x}")
    expect(report["sctlr"] & 0x5 == 0, "MMU or data cache on at the kernel's entry")
    if mode == MODE_HYP:
        expect(report["hsctlr"] & (HSCTLR_M | HSCTLR_C) == 0,
               f"HYP MMU or data cache on: HSCTLR 0x{report['hsctlr']:08x}")
    expect(report.get("systab") == "valid", "no valid system table in /chosen")
    expect(report.get("cpu_state_table") == "yes", "no processor-state table")
    expect(report.get("memreserve_table") == "yes", "no memory-reservation table")
    expect(report["mmap_desc_size"] >= 40 and report["mmap_desc_ver"] == 1, "implausible memory map")
    expect(report["mmap_size"] % report["mmap_desc_size"] == 0, "map size not a whole number of descriptors")
    expect(report["kernel_type"] == LOADER_DATA, f"kernel region in memory of type {report['kernel_type']}")
    expect(report["tree_type"] == LOADER_DATA, f"device tree in memory of type {report['tree_type']}")
    expect(report.get("runtime_virtual", 0) >= 0x20000000 and report["runtime_virtual"] != report["runtime_physical"],
           "runtime regions without their virtual map")


def initrd_file(directory):
    """An initrd of 3 MiB and a few bytes, not a whole number of pages."""
    data = bytes((i * 131 + (i >> 9)) & 0xff for i in range(3 * 1024 * 1024 + 123))
    path = os.path.join(directory, "initrd.img")
    with open(path, "wb") as f:
        f.write(data)
    return path, data


def expect_initrd(report, data):
    """"/chosen" bounds exactly the initrd's bytes, page-aligned, in loader
    data, below the kernel's 4 MiB boundary + 512 MiB."""
    expect("initrd_start" in report, "no initrd in /chosen")
    expect(report["initrd_end"] - report["initrd_start"] == len(data),
           f"/chosen bounds {report['initrd_end'] - report['initrd_start']} bytes, the file has {len(data)}")
    expect(report["initrd_start"] % 4096 == 0, "initrd not at a page boundary")
    expect(report["initrd_crc"] == zlib.crc32(data), "the initrd's bytes differ from the file")
    expect(report["initrd_type"] == LOADER_DATA and report["initrd_last_type"] == LOADER_DATA,
           "initrd not in loader data")
    expect(report["initrd_end"] <= (report["pc"] & ~0x3fffff) + 0x20000000, "initrd above its highest address")


def kernel_loader_boot(target_build):
    """QEMU's kernel loader: AAVMF starts the image with the command line as
    its load options and offers the initrd through Load File 2 on the
    initrd's media path; the stub loads it and the kernel finds the command
    line as the firmware passed it and the file's bytes in "/chosen"."""
    command_line = "console=serial0 root=ramdisk0"
    with tempfile.TemporaryDirectory() as d:
        path, data = initrd_file(d)
        code, out = kernel_boot(target_build, command_line, initrd=path)
    expect_in_order(out, stub_messages(initrd=True))
    report = booted(code, out)
    expect_firmware_handover(report)
    expect(bootargs(out) == command_line + INITRD_OPTION, f"bootargs {bootargs(out)!r}")
    expect_initrd(report, data)


def removable_media_boot(target_build):
    """The firmware's own choice of \\EFI\\BOOT\\BOOTARM.EFI on a FAT volume: no
    load options, so no "bootargs"."""
    code, out = boot(target_build)
    expect_in_order(out, stub_messages())
    expect_firmware_handover(booted(code, out))
    expect(bootargs(out) is None, f"bootargs {bootargs(out)!r} without load options")


def shell_command_line_quiet(target_build):
    """The load options, as the shell passes them, become the kernel's
    "bootargs"; "quiet" silences the
    stub's information messages after it has been parsed, but not the
    processor report before."""
    command_line = "console=serial0 quiet"
    code, out = boot(target_build, command_line)
    expect("EFI stub: Entering in SVC mode with MMU enabled" in out, "no processor report")
    expect("EFI stub: Booting Tovix Kernel..." not in out, "an information message despite quiet")
    # The shell's load options begin with the command's own name.
    expect(bootargs(out) == f"tovix.efi {command_line}", f"bootargs are not the command line:\n{out[-2000:]}")
    booted(code, out)


def dtb_file(target_build):
    """With secure boot off (AAVMF's default variable store), "dtb=" loads the
    tree from the image's own volume and the kernel gets it, with "/chosen"
    filled in, instead of the firmware's."""
    tree = os.path.join(harness.TREES, "virt-dtb-file.dtb")
    code, out = boot(target_build, "dtb=virt-dtb-file.dtb console=serial0", files=[tree])
    expect("EFI stub: Using DTB from command line" in out, f"the file's tree was not used:\n{out[-2000:]}")
    report = booted(code, out)
    expect(report.get("tree_source") == "dtb-file", "the kernel did not receive the file's tree")
    expect(report.get("systab") == "valid", "the file's tree lacks the /chosen properties")


def random_seed(target_build):
    """With a random-number device the firmware offers the RNG protocol, and
    the kernel finds the random-seed table; without one there is none."""
    for devices, expected in (([], "no"), (["-device", "virtio-rng-device"], "yes")):
        code, out = kernel_boot(target_build, devices=devices)
        expect(code == 0, f"exit code {code}:\n{out[-3000:]}")
        report = parse_report(out)
        expect(report.get("random_seed_table") == expected,
               f"random_seed_table={report.get('random_seed_table')} with devices {devices}")
        if expected == "yes":
            expect(report["random_seed_size"] == 32 and report["random_seed_bytes"] == "set",
                   f"seed of {report['random_seed_size']} bytes, {report['random_seed_bytes']}")
        stub_lines = [line for line in out.splitlines() if line.startswith("EFI stub:")]
        expect(not any("RNG" in line or "seed" in line for line in stub_lines), f"a message about the seed: {stub_lines}")
        expect(report.get("screen_table") == "no", "a screen table without a graphics device")
        expect(report.get("event_log_table") == "no", "a measured-boot log without a TPM")


GRAPHICS_DEVICES = ["-device", "ramfb", "-device", "virtio-rng-device"]
MODE_LINE = re.compile(r"^Mode +(\d+) (.)(.): Resolution (\d+)x(\d+)-(\w*)$", re.M)


def expect_screen(report, width, height):
    """The screen-information table describes a 32-bit frame buffer of the
    firmware's at the given resolution, lines of width pixels."""
    expect(report.get("screen_table") == "yes", "no screen-information table")
    expect(report["screen_type"] == 0x70, f"display type 0x{report['screen_type']:x}")
    expect((report["screen_width"], report["screen_height"]) == (width, height),
           f"screen {report['screen_width']}x{report['screen_height']}, expected {width}x{height}")
    expect(report["screen_depth"] == 32 and report["screen_line"] == 4 * width, "not 32-bit pixels in whole lines")
    expect(report["screen_size"] == report["screen_line"] * height, "frame buffer size is not line length x height")
    # 8-bit blue-green-red: red 8 bits at bit 16, blue 8 bits at bit 0.
    expect(report["screen_red"] == 0x1008 and report["screen_blue"] == 0x0008, "colour layout")
    expect(report["screen_base"] != 0 and report["screen_base_high"] == 0 and report["screen_caps"] == 1,
           "frame buffer base or capabilities")


def graphics_mode_list(target_build):
    """With a frame buffer and a random-number device, "video=efifb:list"
    lists the firmware's modes, waits for a key (none comes: the wait times
    out) and the kernel finds the screen table describing the current mode,
    next to the random-seed table."""
    code, out = kernel_boot(target_build, "video=efifb:list console=serial0", devices=GRAPHICS_DEVICES)
    text = out.replace("\r", "")
    header = re.search(r"^Available graphics modes are 0-(\d+)$", text, re.M)
    expect(header is not None, f"no mode list:\n{text[-3000:]}")
    expect("  * = current mode\n  - = unusable mode\n" in text, "no legend")
    modes = MODE_LINE.findall(text)
    expect(len(modes) == int(header.group(1)) + 1, f"{len(modes)} mode lines for modes 0-{header.group(1)}")
    current = [m for m in modes if m[1] == "*"]
    expect(len(current) == 1, "not exactly one current mode")
    expect("\nPress any key to continue (or wait 10 seconds)\n" in text, "no key prompt")
    expect(text.find("Press any key") < text.find("Exiting boot services"), "the boot went on before the list")
    report = booted(code, out)
    expect_screen(report, int(current[0][3]), int(current[0][4]))
    expect(report.get("random_seed_table") == "yes", "no random-seed table with a random-number device")


def graphics_mode_change(target_build):
    """"video=efifb:1024x768" switches the firmware's frame buffer to that
    mode, and the table describes the mode in force."""
    code, out = kernel_boot(target_build, "video=efifb:1024x768 console=serial0", devices=GRAPHICS_DEVICES)
    expect("ERROR" not in out, f"an error message:\n{out[-2000:]}")
    report = booted(code, out)
    expect_screen(report, 1024, 768)


def measured_boot(target_build):
    """With a software TPM on the board, AAVMF measures the boot and offers
    the TCG2 protocol: the kernel finds the measured-boot log, in the TCG 2
    format, beginning with its specification header."""
    with tempfile.TemporaryDirectory() as d:
        socket = os.path.join(d, "swtpm.sock")
        tpm = subprocess.Popen(["swtpm", "socket", "--tpm2", "--tpmstate", f"dir={d}",
                                "--ctrl", f"type=unixio,path={socket}", "--flags", "startup-clear"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        try:
            for _ in range(100):
                if os.path.exists(socket):
                    break
                time.sleep(0.05)
            expect(os.path.exists(socket), "swtpm did not open its socket")
            code, out = kernel_boot(target_build, devices=["-chardev", f"socket,id=tpm,path={socket}",
                                                           "-tpmdev", "emulator,id=tpm0,chardev=tpm",
                                                           "-device", "tpm-tis-device,tpmdev=tpm0"])
        finally:
            tpm.terminate()
            tpm.wait(timeout=10)
    report = booted(code, out)
    expect(report.get("event_log_table") == "yes", "no measured-boot log with a TPM")
    expect(report["event_log_format"] == 2, f"log format {report['event_log_format']}")
    expect(report.get("event_log_header") == "spec-id", "the log does not begin with its specification header")
    expect(report["event_log_size"] > 48, "the log holds nothing past its header")


def initrd_from_driver(target_build):
    """A boot stage before the image (the provider driver, loaded by the
    shell) offers the initrd through Load File 2 on the initrd's media path,
    as AAVMF's kernel loader does: the stub takes it from there too."""
    command_line = "console=serial0 root=ramdisk0"
    with tempfile.TemporaryDirectory() as d:
        path, data = initrd_file(d)
        provider = os.path.join(target_build, "initrd-provider.efi")
        code, out = boot(target_build, command_line, files=[path, provider], drivers=["initrd-provider.efi"])
    expect("initrd provider: offering initrd.img" in out, f"the provider did not start:\n{out[-3000:]}")
    expect(INITRD_MESSAGE in out, "no initrd message")
    expect(bootargs(out) == f"tovix.efi {command_line}", f"bootargs {bootargs(out)!r}")
    expect_initrd(booted(code, out), data)


def no_initrd_option(target_build):
    """"noinitrd" leaves the offered initrd alone: no load, nothing in
    "/chosen"."""
    with tempfile.TemporaryDirectory() as d:
        path, _ = initrd_file(d)
        code, out = kernel_boot(target_build, "noinitrd console=serial0", initrd=path)
    expect("Loaded initrd" not in out and "initrd!" not in out, "the stub went for the initrd")
    report = booted(code, out)
    # The kernel reports an initrd only from a "/chosen" it found.
    expect(report.get("systab") == "valid", "no /chosen from the stub")
    expect("initrd_start" not in report, "an initrd in /chosen despite noinitrd")


def novamap(target_build):
    """"efi=novamap" leaves the runtime services without a virtual map."""
    code, out = kernel_boot(target_build, "efi=novamap console=serial0")
    report = booted(code, out)
    expect("runtime_physical" in report, "no runtime region in the final memory map")
    expect(report.get("runtime_virtual") in (0, report.get("runtime_physical")),
           f"runtime regions got a virtual map: 0x{report.get('runtime_virtual', 0):x}")


CASES = {"aavmf_kernel_loader_boot": kernel_loader_boot, "aavmf_removable_media_boot": removable_media_boot,
         "aavmf_novamap": novamap, "aavmf_random_seed": random_seed,
         "aavmf_shell_command_line_quiet": shell_command_line_quiet, "aavmf_dtb_file": dtb_file,
         "aavmf_graphics_mode_list": graphics_mode_list, "aavmf_graphics_mode_change": graphics_mode_change,
         "aavmf_measured_boot": measured_boot, "aavmf_initrd_from_driver": initrd_from_driver,
         "aavmf_no_initrd_option": no_initrd_option}

if __name__ == "__main__":
    sys.exit(main(CASES, sys.argv[1:]))
