#!/usr/bin/env python3
"""The image build refuses what breaks position independence or the layout.

Builds small images from the target build's objects (tools/build-image, with
a 64 KiB kernel so that compression takes no time) and checks that
tools/check-image accepts the good one and rejects each damaged variant.

  check_image_test.py --target-build DIR"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_IMAGE = os.path.join(TOP, "tools", "build-image")
CHECK_IMAGE = os.path.join(TOP, "tools", "check-image")

# An absolute address in code the road keeps (the start-up code's sections are
# never garbage-collected).
ABSOLUTE_WORD = """
	.section .text.road.9, "ax", %progbits
	.long boot_entry
"""

failures = []
checks = 0


def check(ok, message):
    global checks
    checks += 1
    print(("ok   " if ok else "FAIL ") + message)
    if not ok:
        failures.append(message)


def build(work, objects, extra=(), name="image"):
    """Builds an image from the objects that the list file names and the
    extra ones."""
    kernel = os.path.join(work, "kernel.bin")
    if not os.path.exists(kernel):
        with open(kernel, "wb") as f:
            f.write(bytes(i * 7 % 251 for i in range(65536)))
    out = os.path.join(work, name + ".img")
    p = subprocess.run([BUILD_IMAGE, "--objects-from", objects, kernel, out, *extra], capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr, out


def check_image(path):
    p = subprocess.run(["/usr/bin/python3", CHECK_IMAGE, path + ".elf", path], capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


def patched(source, work, name, offset, value):
    data = bytearray(open(source, "rb").read())
    struct.pack_into("<I", data, offset, value)
    path = os.path.join(work, name + ".img")
    open(path, "wb").write(data)
    os.link(source + ".elf", path + ".elf")
    return path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--target-build", required=True)
    args = ap.parse_args()
    objects = os.path.join(args.target_build, "image-objects.txt")
    with tempfile.TemporaryDirectory() as work:
        code, out, good = build(work, objects)
        check(code == 0 and "ok;" in out, "an image of the project's own objects passes the check")

        bad_s = os.path.join(work, "absolute.S")
        open(bad_s, "w").write(ABSOLUTE_WORD)
        bad_o = os.path.join(work, "absolute.o")
        subprocess.run(["arm-none-eabi-gcc", "-c", "-o", bad_o, bad_s], check=True)
        code, out, _ = build(work, objects, [bad_o], name="absolute")
        check(code != 0 and "absolute relocation R_ARM_ABS32 against 'boot_entry'" in out,
              "an absolute address in code fails the build")

        data = open(good, "rb").read()
        pe = 0x40
        size_of_image = pe + 0x18 + 0x38
        variants = [
            ("byte-order word", 0x30, 0x01020304, "header word 0x30"),
            ("image length", 0x2c, len(data) + 0x200, "header word 0x2c"),
            ("SizeOfImage", size_of_image, struct.unpack_from("<I", data, size_of_image)[0] - 0x1000,
             "PE SizeOfImage"),
            ("pointer_table word", None, None, "pointer_table word 0"),
        ]
        for label, offset, value, message in variants:
            if offset is None:  # the first pointer_table word, at the start of .data
                offset = struct.unpack_from("<I", data, 0xe8 + 40 + 12)[0]
                value = struct.unpack_from("<I", data, offset)[0] + 4
            path = patched(good, work, label.replace(" ", "_"), offset, value)
            code, out = check_image(path)
            check(code != 0 and message in out, f"a wrong {label} fails the check")
    print(f"{checks - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
