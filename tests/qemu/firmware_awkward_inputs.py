#!/usr/bin/env python3
"""The firmware path under AAVMF with awkward inputs: a no-break space inside
a kernel parameter, a "dtb=" tree that carries initrd properties of its own,
"dtb=" naming a directory, and a kernel larger than the 32 MiB region.

Boots that need no volume start the image with QEMU's -kernel and -append;
the others go from the firmware's shell on a FAT volume, which also goes on
after a failing image returns (AAVMF's shell fails on its own after a
failing -kernel image).

Run one case: firmware_awkward_inputs.py --target-build DIR --trees DIR CASE"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from firmware_boot import boot, bootargs  # noqa: E402
from harness import Image, aavmf_kernel_boot, booted, expect, main  # noqa: E402

FIRMWARE_EXCEPTION = "Synchronous Exception"  # how AAVMF reports a data abort


def no_break_space_in_parameter(target_build):
    """A parameter holding a no-break space: AAVMF passes the byte 0xA0 as
    the unit U+00A0, which the command line carries as C2 A0. Its tail
    ("quiet") is no option of the stub's, so the information messages show,
    and the kernel finds the parameter whole."""
    # Bytes above 0x7f in an argument pass through to QEMU as they are.
    code, out = aavmf_kernel_boot(Image(target_build).path, "console=serial0 x\udca0quiet")
    expect("EFI stub: Booting Tovix Kernel..." in out, f"the stub took the parameter's tail as quiet:\n{out[-2000:]}")
    expect(bootargs(out) == "console=serial0 x\u00a0quiet", f"bootargs {bootargs(out)!r}")
    booted(code, out)


def dtb_file_initrd_properties_without_initrd(target_build):
    """A "dtb=" tree whose "/chosen" carries initrd properties, with
    "noinitrd": no initrd is loaded, and the kernel finds no initrd
    properties that would describe one."""
    tree = os.path.join(harness.TREES, "virt-dtb-file-initrd.dtb")
    code, out = boot(target_build, "dtb=virt-dtb-file-initrd.dtb noinitrd console=serial0", files=[tree])
    expect("EFI stub: Using DTB from command line" in out, f"the file's tree was not used:\n{out[-2000:]}")
    report = booted(code, out)
    expect(report.get("tree_source") == "dtb-file", "the kernel did not receive the file's tree")
    expect(report.get("systab") == "valid", "no /chosen from the stub")
    expect("initrd_start" not in report, "the tree's stale initrd properties reached the kernel")


def dtb_directory(target_build):
    """"dtb=" naming a directory of the volume: the stub refuses it as a
    failed read and returns to the shell, which runs the script's next
    command; the firmware takes no exception."""
    with tempfile.TemporaryDirectory() as d:
        directory = os.path.join(d, "sub")
        os.makedirs(directory)
        with open(os.path.join(directory, "inner.dtb"), "wb") as f:
            f.write(b"not a tree")
        code, out = boot(target_build, "dtb=sub console=serial0", directories=[directory],
                         after=["echo shell-goes-on", "reset -s"])
    expect(FIRMWARE_EXCEPTION not in out, f"the firmware took an exception:\n{out[-3000:]}")
    for message in ("EFI stub: ERROR: Failed to read file", "EFI stub: ERROR: Failed to load device tree!"):
        expect(message in out, f"missing {message!r}:\n{out[-3000:]}")
    expect("Exiting boot services" not in out and "tovix-test-kernel" not in out, "the boot went on")
    expect("shell-goes-on" in out.replace("echo shell-goes-on", ""), f"the shell did not go on:\n{out[-2000:]}")
    expect(code == 0, f"exit code {code}")


def kernel_of_36_mib(target_build):
    """A kernel of 36 MiB, more than the 32 MiB region: the stub reserves its
    whole extent, which the final memory map shows as loader data, and the
    kernel arrives intact."""
    code, out = aavmf_kernel_boot(Image(target_build, "tovix-36mib").path, "console=serial0")
    report = booted(code, out)
    expect(report["length"] == 36 << 20, f"a kernel of {report['length']} bytes, not 36 MiB")
    expect(report.get("kernel_extent") == "loader-data", "part of the kernel lies outside its reservation")


CASES = {"aavmf_no_break_space_in_parameter": no_break_space_in_parameter,
         "aavmf_dtb_file_initrd_properties_without_initrd": dtb_file_initrd_properties_without_initrd,
         "aavmf_dtb_directory": dtb_directory, "aavmf_kernel_of_36_mib": kernel_of_36_mib}

if __name__ == "__main__":
    sys.exit(main(CASES, sys.argv[1:]))
