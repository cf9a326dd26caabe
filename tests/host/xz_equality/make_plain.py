#!/usr/bin/env python3
"""Writes the uncompressed inputs of the equality tests' streams: text that
compresses well, a run of zero bytes (matches that overlap their own
output), random bytes (which xz stores as uncompressed chunks) and real ARM
code (which the branch-call filter converts).

  make_plain.py DIRECTORY [ARM_LIBRARY]   (text stands in for a missing library)
"""
import os
import random
import sys

directory = sys.argv[1]
os.makedirs(directory, exist_ok=True)
r = random.Random(21)
words = [bytes(r.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(r.randint(2, 9))) for _ in range(300)]


def text(size):
    out = bytearray()
    while len(out) < size:
        out += r.choice(words) + (b"\n" if r.random() < 0.1 else b" ")
    return bytes(out[:size])


mixed = text(40000) + bytes(3000) + bytes(r.getrandbits(8) for _ in range(70000)) + text(30000)
open(os.path.join(directory, "mixed.bin"), "wb").write(mixed)
library = sys.argv[2] if len(sys.argv) > 2 else ""
code = open(library, "rb").read()[:150000] if os.path.exists(library) else text(150000)
open(os.path.join(directory, "code.bin"), "wb").write(code)
