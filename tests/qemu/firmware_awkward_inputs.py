#!/usr/bin/env python3
"""The firmware path under AAVMF with awkward inputs: a no-break space inside
a kernel parameter, a "dtb=" tree that carries initrd properties of its own,
"dtb=" naming a directory or a tree that libfdt could not walk, and a kernel
larger than the 32 MiB region.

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
        code, out = boot(target_build, "dtb=sub console=serial0", directories=[directory], after=SHELL_GOES_ON)
    expect_back_in_the_shell(code, out, ("EFI stub: ERROR: Failed to read file",
                                         "EFI stub: ERROR: Failed to load device tree!"))
    expect("Exiting boot services" not in out, "the stub went on to leave boot services")


# What the firmware's shell runs after an image that returns.
SHELL_GOES_ON = ["echo shell-goes-on", "reset -s"]


def expect_back_in_the_shell(code, out, messages):
    """The stub printed the messages and returned to the shell, which ran
    its next command; the firmware took no exception and no kernel ran."""
    expect(FIRMWARE_EXCEPTION not in out, f"the firmware took an exception:\n{out[-3000:]}")
    for message in messages:
        expect(message in out, f"missing {message!r}:\n{out[-3000:]}")
    expect("tovix-test-kernel" not in out, "the boot went on")
    expect("shell-goes-on" in out.replace("echo shell-goes-on", ""), f"the shell did not go on:\n{out[-2000:]}")
    expect(code == 0, f"exit code {code}")


def be32(tree, at):
    return int.from_bytes(tree[at:at + 4], "big")


def put_be32(tree, at, value):
    tree[at:at + 4] = value.to_bytes(4, "big")


def looping_property(tree):
    """The root's first property with a length word of -12: libfdt takes it
    for its own successor, and every walk that reaches it loops."""
    first_property = be32(tree, 8) + 8  # after the root's start tag and empty name
    expect(be32(tree, first_property) == 3, "the root's first tag after its name is no property")
    put_be32(tree, first_property + 4, 0xfffffff4)


def reservations_without_terminator(tree):
    """The memory-reservation block moved to the tree's end, one entry
    without the zero-sized one that ends the block."""
    end = (len(tree) + 7) & ~7
    tree.extend(bytes(end - len(tree)))
    tree.extend((0x40000000).to_bytes(8, "big") + (0x1000).to_bytes(8, "big"))
    put_be32(tree, 4, len(tree))
    put_be32(tree, 16, end)


def damaged_dtb_file(damage):
    """"dtb=" naming virt-dtb-file.dtb damaged so that libfdt's header check
    passes it but its walks cannot get through: the stub refuses it as an
    invalid header before it leaves boot services and returns to the shell,
    which runs the script's next command."""

    def case(target_build):
        tree = bytearray(open(os.path.join(harness.TREES, "virt-dtb-file.dtb"), "rb").read())
        damage(tree)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "damaged.dtb")
            with open(path, "wb") as f:
                f.write(tree)
            code, out = boot(target_build, "dtb=damaged.dtb console=serial0", files=[path], after=SHELL_GOES_ON)
        expect_back_in_the_shell(code, out, ("EFI stub: ERROR: Device Tree header not valid!",
                                             "EFI stub: ERROR: Unable to construct new device tree.",
                                             "EFI stub: ERROR: Failed to update FDT and exit boot services"))
    return case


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
         "aavmf_dtb_directory": dtb_directory, "aavmf_kernel_of_36_mib": kernel_of_36_mib,
         "aavmf_dtb_file_looping_property": damaged_dtb_file(looping_property),
         "aavmf_dtb_file_reservations_without_terminator": damaged_dtb_file(reservations_without_terminator)}

if __name__ == "__main__":
    sys.exit(main(CASES, sys.argv[1:]))
