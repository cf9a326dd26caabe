#!/usr/bin/env python3
"""The firmware path under AAVMF with awkward inputs: a no-break space inside
a kernel parameter, a "dtb=" tree that carries initrd properties of its own,
"dtb=" naming a directory, and a kernel larger than the 32 MiB region.

Boots that succeed start the image with QEMU's -kernel and -append; the
failure goes from the firmware's shell on a FAT volume, which goes on after
the image returns (AAVMF's shell fails on its own after a failing -kernel
image).

Run one case: firmware_awkward_inputs.py --target-build DIR --trees DIR CASE"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Image, booted, expect, main, run_qemu  # noqa: E402

CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"
FIRMWARE_EXCEPTION = "Synchronous Exception"  # how AAVMF reports a data abort


def run_aavmf(directory, *args):
    """QEMU virt with AAVMF and a copy of its variable store in directory."""
    variables = os.path.join(directory, "vars.fd")
    shutil.copy(VARS, variables)  # each run its own variable store
    return run_qemu(["-M", "virt", "-cpu", "cortex-a15", "-m", "1G", "-net", "none",
                     "-drive", f"if=pflash,format=raw,readonly=on,file={CODE}",
                     "-drive", f"if=pflash,format=raw,file={variables}", *args], timeout=240)


def boot_kernel(target_build, append, name="tovix"):
    """Boots the image as QEMU's -kernel with the given command line (bytes
    above 0x7f pass through as they are)."""
    with tempfile.TemporaryDirectory() as d:
        return run_aavmf(d, "-kernel", Image(target_build, name).path, "-append", append)


def boot_from_shell(target_build, command_line, files=(), directories=(), after=()):
    """Runs "tovix.efi command_line" from the shell's startup.nsh on a FAT
    volume that also holds the files and directories given, then the
    commands after."""
    with tempfile.TemporaryDirectory() as d:
        volume = os.path.join(d, "volume")
        os.makedirs(volume)
        shutil.copy(Image(target_build).path, os.path.join(volume, "tovix.efi"))
        for path in files:
            shutil.copy(path, volume)
        for path in directories:
            shutil.copytree(path, os.path.join(volume, os.path.basename(path)))
        with open(os.path.join(volume, "startup.nsh"), "w", newline="") as f:
            f.write("".join(f"{line}\r\n" for line in ["fs0:", f"tovix.efi {command_line}", *after]))
        return run_aavmf(d, "-drive", f"file=fat:rw:{volume},format=raw,if=virtio")


def bootargs(out):
    """The command line the kernel found in "/chosen", as bytes."""
    for line in out.replace("\r", "").splitlines():
        if line.startswith("tovix-test-kernel-bootargs: "):
            return line[len("tovix-test-kernel-bootargs: "):].encode("utf-8", "surrogateescape")
    raise harness.Failure(f"the kernel found no bootargs:\n{out[-2000:]}")


def no_break_space_in_parameter(target_build):
    """A parameter holding a no-break space: AAVMF passes the byte 0xA0 as
    the unit U+00A0, which the command line carries as C2 A0. Its tail
    ("quiet") is no option of the stub's, so the information messages show,
    and the kernel finds the parameter whole."""
    code, out = boot_kernel(target_build, "console=serial0 x\udca0quiet")
    expect("EFI stub: Booting Tovix Kernel..." in out, f"the stub took the parameter's tail as quiet:\n{out[-2000:]}")
    expect(bootargs(out) == b"console=serial0 x\xc2\xa0quiet", f"bootargs {bootargs(out)!r}")
    booted(code, out)


def dtb_file_initrd_properties_without_initrd(target_build):
    """A "dtb=" tree whose "/chosen" carries initrd properties, with
    "noinitrd": no initrd is loaded, and the kernel finds no initrd
    properties that would describe one."""
    tree = os.path.join(harness.TREES, "virt-dtb-file-initrd.dtb")
    code, out = boot_from_shell(target_build, "dtb=virt-dtb-file-initrd.dtb noinitrd console=serial0",
                                [tree])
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
        code, out = boot_from_shell(target_build, "dtb=sub console=serial0", directories=[directory],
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
    code, out = boot_kernel(target_build, "console=serial0", name="tovix-36mib")
    report = booted(code, out)
    expect(report["length"] == 36 << 20, f"a kernel of {report['length']} bytes, not 36 MiB")
    expect(report.get("kernel_extent") == "loader-data", "part of the kernel lies outside its reservation")


CASES = {"aavmf_no_break_space_in_parameter": no_break_space_in_parameter,
         "aavmf_dtb_file_initrd_properties_without_initrd": dtb_file_initrd_properties_without_initrd,
         "aavmf_dtb_directory": dtb_directory, "aavmf_kernel_of_36_mib": kernel_of_36_mib}

if __name__ == "__main__":
    sys.exit(main(CASES, sys.argv[1:]))
