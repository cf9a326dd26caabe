#!/usr/bin/env python3
"""The per-processor method table, decoded from the linked image: each row's
id value and mask and where each of its three slots branches.

Run as a test: cache_table.py --target-build DIR
It checks the table's shape and, for the main ID values of real processors,
which row matches first and which methods that row selects."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, expect  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
from elf_symbols import read_symbols  # noqa: E402

ROW_BYTES = 20
RETURN = 0xe1a0f00e  # mov pc, lr
SLOTS = ("enable", "disable", "clean")


def decode_table(target_build, name="tovix"):
    """[(value, mask, {slot: method name or None})] in table order."""
    path = os.path.join(target_build, name + ".img")
    symbols = read_symbols(path + ".elf")
    by_address = {}
    for sym, (value, _size, section) in symbols.items():
        if section != "ABS":
            by_address.setdefault(value, []).append(sym)
    data = open(path, "rb").read()  # file offsets are link addresses in .text
    start = symbols["cpu_cache_methods"][0]
    end = symbols["cpu_cache_methods_end"][0]
    rows = []
    for at in range(start, end, ROW_BYTES):
        value, mask, *slots = struct.unpack_from("<5I", data, at)
        methods = {}
        for i, word in enumerate(slots):
            slot_at = at + 8 + 4 * i
            if word == RETURN:
                methods[SLOTS[i]] = None
                continue
            expect(word >> 24 == 0xea, f"slot at 0x{slot_at:x} is neither a branch nor a return: 0x{word:08x}")
            offset = (word & 0xffffff) - ((word & 0x800000) << 1)
            target = slot_at + 8 + 4 * offset
            names = [n for n in by_address.get(target, []) if n.endswith("_caches")]
            expect(names, f"slot at 0x{slot_at:x} branches to 0x{target:x}, which is no method")
            methods[SLOTS[i]] = names[0]
        rows.append((value, mask, methods))
    return rows


def matching_row(rows, midr):
    for i, (value, mask, _methods) in enumerate(rows):
        if (midr ^ value) & mask == 0:
            return i
    return None


V4 = ("armv4_enable_caches", "armv4_disable_caches", "armv4_clean_caches")
V4_TEJ = ("armv4_enable_caches", "armv4_disable_caches", "armv5tej_clean_caches")
V6 = ("armv6_enable_caches", "armv4_disable_caches", "armv6_clean_caches")
V7 = ("armv7_enable_caches", "armv7_disable_caches", "armv7_clean_caches")
MPU_V3 = ("mpu_v3_enable_caches", "mpu_v3_disable_caches", "mpu_v3_clean_caches")
MPU_V4 = ("mpu_v4_enable_caches", "mpu_v4_disable_caches", "mpu_v4_clean_caches")
FA526 = ("fa526_enable_caches", "armv4_disable_caches", "fa526_clean_caches")
NONE = (None, None, None)

# (processor, MIDR, first matching row, (enable, disable, clean))
PROCESSORS = [
    ("ARM610 (pre-ARM7 identification)", 0x41560610, 0, NONE),
    ("ARM710", 0x41007100, 1, NONE),
    ("ARM710a", 0x41047100, 1, NONE),
    ("ARM720T", 0x41807203, 2, ("armv4_enable_caches", "armv4_disable_caches", None)),
    ("ARM740T", 0x41807400, 3, MPU_V3),
    ("ARM940T", 0x41029400, 4, MPU_V4),
    ("ARM946E-S", 0x41059461, 4, MPU_V4),
    ("ARM926EJ-S", 0x41069265, 5, V4_TEJ),
    ("ARM926EJ-S r1", 0x41169260, 5, V4_TEJ),
    ("ARM7TDMI", 0x41807700, 6, NONE),
    ("SA-110", 0x4401a102, 7, V4),
    ("SA-1100", 0x4401a11b, 7, V4),
    ("SA-1110", 0x6901b119, 8, V4),
    ("Marvell 0x69x", 0x56056930, 9, V4),
    ("Marvell Feroceon 88FR131", 0x56158131, 10, V4_TEJ),
    ("Marvell, other ARMv5", 0x56456131, 11, V4_TEJ),
    ("FA526", 0x66015261, 12, FA526),
    ("ARM920T", 0x41129200, 13, V4),
    ("ARM922T", 0x41029220, 13, V4),
    ("TI925T", 0x54029252, 13, V4),
    ("XScale PXA255", 0x69052d06, 14, V4),
    ("XScale PXA270", 0x69054117, 14, V4),
    ("ARM1026EJ-S", 0x4106a262, 15, V4_TEJ),
    ("ARM1136 r0", 0x4107b362, 16, V6),
    ("ARM1136 r1", 0x4117b363, 16, V6),
    ("ARM1176", 0x410fb767, 17, V7),
    ("ARM11MPCore", 0x410fb022, 17, V7),
    ("Cortex-A7", 0x410fc075, 17, V7),
    ("Cortex-A8", 0x410fc080, 17, V7),
    ("Cortex-A9", 0x410fc090, 17, V7),
    ("Cortex-A15", 0x414fc0f0, 17, V7),
    ("Qualcomm Scorpion (CPUID scheme)", 0x510f00f2, 17, V7),
    # No match before the last row: left as they are.
    ("Intel, architecture 4", 0x69040000, 18, NONE),
    ("ARM, architecture 1, part 0x910 (no StrongARM)", 0x41019100, 18, NONE),
    ("ARMv4 (architecture 1) of another implementer", 0x4401b000, 18, NONE),
]


def check_table(target_build):
    rows = decode_table(target_build)
    expect(len(rows) == 19, f"{len(rows)} rows, expected 19")
    expect(rows[-1][:2] == (0, 0), "the last row does not match every processor")
    for i, (value, mask, methods) in enumerate(rows):
        expect(value & ~mask == 0, f"row {i}: value 0x{value:08x} has bits outside its mask 0x{mask:08x}")
        for slot, method in methods.items():
            expect(method is None or method.endswith(f"_{slot}_caches"),
                   f"row {i}: the {slot} slot branches to {method}")
    for name, midr, row, expected in PROCESSORS:
        got = matching_row(rows, midr)
        expect(got == row, f"{name} (MIDR 0x{midr:08x}) matches row {got}, expected {row}")
        methods = tuple(rows[got][2][s] for s in SLOTS)
        expect(methods == expected, f"{name}: row {got} selects {methods}, expected {expected}")


def main(argv):
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument("--target-build", required=True)
    args = ap.parse_args(argv)
    try:
        check_table(args.target_build)
    except Failure as e:
        print(f"FAIL cache_table: {e}")
        return 1
    print(f"ok cache_table: {len(PROCESSORS)} processors")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
