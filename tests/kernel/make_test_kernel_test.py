#!/usr/bin/env python3
"""The test-kernel maker: the kernel's code, then a body up to the total size,
with the body's place, length and CRC-32 in the kernel's filler descriptor,
whether the body is the maker's filler or a file's first bytes; a body file
too short for the size is refused and nothing is written.

  make_test_kernel_test.py --target-build DIR"""
import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAKER = os.path.join(TOP, "tools", "make-test-kernel")
MAGIC = b"TKFILLER"
TOTAL = 256 * 1024


def make(code_file, out, total, *body_file):
    return subprocess.run([sys.executable, MAKER, code_file, out, str(total), *body_file],
                          capture_output=True, text=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--target-build", required=True)
    args = ap.parse_args()
    code_file = os.path.join(args.target_build, "test-kernel.bin.code")
    code = open(code_file, "rb").read()
    failures = []

    def check(ok, message):
        print(("ok   " if ok else "FAIL ") + message)
        if not ok:
            failures.append(message)

    with tempfile.TemporaryDirectory() as d:
        body_file = os.path.join(d, "code.bin")
        real_body = random.Random(5).randbytes(TOTAL)
        open(body_file, "wb").write(real_body)
        out = os.path.join(d, "kernel.bin")
        # (case, body file argument, the bytes the body must begin with)
        for case, body_args, expected in (("filler", [], None), ("body file", [body_file], real_body)):
            check(make(code_file, out, TOTAL, *body_args).returncode == 0, f"{case}: made")
            kernel = open(out, "rb").read()
            at = code.find(MAGIC) + len(MAGIC)
            offset, length, crc = struct.unpack_from("<III", kernel, at)
            body = kernel[offset:]
            patched = bytearray(code)
            struct.pack_into("<III", patched, at, offset, length, crc)
            check(len(kernel) == TOTAL and kernel[:len(code)] == patched, f"{case}: the code, then the body to the size")
            check(offset == len(code) + (-len(code) % 16) and length == len(body) and crc == zlib.crc32(body),
                  f"{case}: the descriptor gives the body's place, length and CRC-32")
            if expected is not None:
                check(body == expected[:length], f"{case}: the body is the file's first bytes")
        os.remove(out)
        short = make(code_file, out, 2 * TOTAL, body_file)
        check(short.returncode != 0 and "the body needs" in short.stderr and not os.path.exists(out),
              "a body file too short for the size is refused, nothing written")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
