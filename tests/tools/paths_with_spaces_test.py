#!/usr/bin/python3
"""Spaces in the paths of the kernel, the image and the build directory:
make image KERNEL=... OUT=... writes an image around the kernel, and
make run KERNEL=... builds one in the build directory and boots it under
QEMU, where the test kernel reports that it arrived intact; the two images
are the same bytes.

  paths_with_spaces_test.py --target-build DIR"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "qemu"))
from harness import Failure, booted  # noqa: E402
from tool_runs import TOP, Checks, target_build, tool  # noqa: E402

KERNEL_SIZE = 4 << 20


def make(*arguments):
    """make in the source root, as a user runs it (not as a sub-make of
    the make that may be running the tests)."""
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")}
    p = subprocess.run(["make", "-C", TOP, *arguments], env=env, capture_output=True, text=True, timeout=600)
    return p.returncode, p.stdout + p.stderr


def main():
    target = target_build()
    check = Checks()
    with tempfile.TemporaryDirectory(prefix="tovix paths ") as d:
        kernel = os.path.join(d, "kernel files", "test kernel.bin")
        out = os.path.join(d, "image files", "boot image.img")
        build = os.path.join(d, "build dir")
        for directory in (os.path.dirname(kernel), os.path.dirname(out)):
            os.mkdir(directory)
        subprocess.run([tool("tools/make-test-kernel"), os.path.join(target, "test-kernel.bin.code"),
                        kernel, str(KERNEL_SIZE)], check=True)
        common = [f"TARGET_BUILD={target}", "JOBS=2"]

        code, text = make("image", f"KERNEL={kernel}", f"OUT={out}", *common)
        written = code == 0 and os.path.exists(out) and os.path.exists(out + ".elf")
        check(written, "make image writes OUT and OUT.elf" + ("" if written else f": exit {code}\n{text[-2000:]}"))

        code, text = make("run", f"KERNEL={kernel}", f"BUILD={build}", *common)
        try:
            report = booted(code, text)
            check(report["r0"] == 0, "make run boots the image around the kernel")
        except Failure as e:
            check(False, f"make run boots the image around the kernel: {e}")
        run_image = os.path.join(build, "run", "tovix.img")
        same = all(os.path.exists(path) for path in (run_image, out)) and \
            open(run_image, "rb").read() == open(out, "rb").read()
        check(same, "make run's image is make image's")
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
