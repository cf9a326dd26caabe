#!/usr/bin/env python3
"""The raw road where what it writes meets what a loader placed: device
trees in the way of the kernel, the page directory, the image's heap or its
moved copy (moved out of the way, the kernel handed the moved tree), length
words that disagree with the stream, and memory banks too small for the
kernel, the moved copy or the moved tree (a halt before anything is written).

Run one case: road_placement.py --target-build DIR CASE"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (HEAP_SIZE, MODE_SVC, Image, expect, expect_halted, expect_tree, compiled_tree,  # noqa: E402
                     loader_args, main, moved_by, moves, parse_report, qemu_tree, run_qemu, temp_path,
                     tree_moved_to)

VIRT_RAM = 0x40000000
KERNEL_ADDRESS = VIRT_RAM + 0x8000
R1 = 0x1234
BELOW_THE_KERNELS_END = 0x42000000  # an image there runs in place, above the kernel
MOVING = 0x40800000  # an image there lies inside the kernel and moves past its end


def virt_tree(ram_start=VIRT_RAM, ram_bytes=0x40000000, padding=0):
    """A tree for QEMU virt whose memory node gives ram_bytes from
    ram_start, with padding bytes of free space, as a boot loader leaves
    room for its additions."""
    return compiled_tree(f"""/dts-v1/;
/ {{
	#address-cells = <1>;
	#size-cells = <1>;
	memory@{ram_start:x} {{
		device_type = "memory";
		reg = <0x{ram_start:x} 0x{ram_bytes:x}>;
	}};
	pl011@9000000 {{
		reg = <0x09000000 0x1000>;
	}};
}};
""", padding)


def boot_with_tree(target_build, image, image_at, tree, tree_at):
    """The loader fixture places the image and the tree, and enters the image
    with r2 = the tree: the kernel's report."""
    path = temp_path(".dtb")
    try:
        open(path, "wb").write(tree)
        code, out = run_qemu(["-M", "virt", "-cpu", "cortex-a15", "-m", "1G"]
                             + loader_args(target_build, image, image_at, R1, tree_at, extra_files=[(path, tree_at)]),
                             timeout=60)
    finally:
        os.unlink(path)
    expect(code == 0, f"exit code {code}:\n{out[-2000:]}")
    report = parse_report(out)
    expect(report["body"] == "ok", "kernel body damaged")
    expect(report["r1"] == R1 and report["cpsr"] & 0x1f == MODE_SVC, f"hand-over: {report}")
    return report


def tree_in_the_way(image_at, tree_at, kernel=KERNEL_ADDRESS, tree=None, stays=False):
    """A tree (64 KiB, as trees are padded for a boot loader's additions)
    placed at tree_at(image), the image at image_at: the kernel gets the same
    bytes, where the README says the road moves a tree in its way, or where
    the loader put it when it lies clear."""

    def case(target_build):
        image = Image(target_build)
        placed = tree or virt_tree(padding=0x10000)
        at = tree_at(image)
        report = boot_with_tree(target_build, image, image_at, placed, at)
        expect(report["pc"] == kernel, f"kernel entered at 0x{report['pc']:x}")
        expect_tree(report, placed, at=at if stays else tree_moved_to(image, image_at, kernel))
    return case


def copy_stack_top(image, image_at):
    """stack_top of the moved copy of an image loaded at image_at."""
    return image.sym("stack_top", image_at) + moved_by(image, image_at, KERNEL_ADDRESS)


def qemu_loader_tree_at_half_of_ram(target_build):
    """QEMU's -kernel with 128 MiB and a 60 MiB kernel: QEMU puts its tree at
    half of RAM, inside the image's moved copy. The kernel gets QEMU's tree,
    byte for byte, past the copy's heap."""
    image = Image(target_build, "tovix-60mib")
    args = ["-M", "virt,dtb-randomness=off", "-cpu", "cortex-a15", "-m", "128M", "-kernel", image.path]
    placed = qemu_tree(args)
    load = VIRT_RAM + 0x10000  # where QEMU's -kernel puts a 32-bit image
    expect(moves(image, load, KERNEL_ADDRESS), "the 60 MiB kernel does not make the image move")
    code, out = run_qemu(args, timeout=120)
    expect(code == 0, f"exit code {code}:\n{out[-2000:]}")
    report = parse_report(out)
    expect(report["body"] == "ok" and report["r1"] == 0xffffffff, f"hand-over: {report}")
    expect_tree(report, placed, at=tree_moved_to(image, load, KERNEL_ADDRESS))


def length_word(value):
    """The payload's length word set to value(exact length): the image at
    0x40800000, where the exact length makes it move, boots with the exact
    length; any other value halts in halt_with_message of the loaded image,
    before anything is moved or written."""

    def case(target_build):
        image = Image(target_build)
        word = value(image.kernel_length)
        if word == image.kernel_length:
            report = boot_with_tree(target_build, image, MOVING, virt_tree(), 0x7e000000)
            expect(report["pc"] == KERNEL_ADDRESS, f"kernel entered at 0x{report['pc']:x}")
            return
        changed = temp_path(".img")
        try:
            data = bytearray(open(image.path, "rb").read())
            at = image.sym("payload_length")
            data[at:at + 4] = word.to_bytes(4, "little")
            open(changed, "wb").write(data)
            image.path = changed
            expect_halted(image, ["-M", "virt", "-cpu", "cortex-a15", "-m", "1G"]
                          + loader_args(target_build, image, MOVING, R1, 0x00abcdef), MOVING)
        finally:
            os.unlink(changed)
    return case


def bank(ram_bytes, image_at, halts, tree_at=lambda image: 0x7e000000):
    """A tree whose memory node gives ram_bytes(image) from 0x40000000: a
    road that fits boots, one whose kernel, moved copy or moved tree would
    end past the bank halts in halt_with_message of the loaded image."""

    def case(target_build):
        image = Image(target_build)
        tree = virt_tree(ram_bytes=ram_bytes(image), padding=0x10000)
        at = tree_at(image)
        if not halts:
            report = boot_with_tree(target_build, image, image_at, tree, at)
            expect_tree(report, tree)
            return
        path = temp_path(".dtb")
        try:
            open(path, "wb").write(tree)
            expect_halted(image, ["-M", "virt", "-cpu", "cortex-a15", "-m", "1G"]
                          + loader_args(target_build, image, image_at, R1, at, extra_files=[(path, at)]), image_at)
        finally:
            os.unlink(path)
    return case


def moved_copy_end(image):
    return copy_stack_top(image, MOVING) + HEAP_SIZE - VIRT_RAM


CASES = {
    "qemu_loader_tree_at_half_of_ram": qemu_loader_tree_at_half_of_ram,
    # Trees that lie in what the road writes.
    "tree_at_the_kernels_end": tree_in_the_way(
        MOVING, lambda image: KERNEL_ADDRESS + image.kernel_length),
    # (The heap's first blocks are the decoder's state.)
    "tree_in_the_moved_copys_heap": tree_in_the_way(MOVING, lambda image: copy_stack_top(image, MOVING)),
    "tree_inside_the_kernel": tree_in_the_way(BELOW_THE_KERNELS_END, lambda image: 0x41000000),
    "tree_in_the_heap": tree_in_the_way(
        BELOW_THE_KERNELS_END, lambda image: image.sym("stack_top", BELOW_THE_KERNELS_END)),
    # The tree sets the start of RAM to 0x50000000 and lies where the page
    # directory goes, the 16 KB below 0x50008000.
    "tree_in_the_page_directory": tree_in_the_way(
        BELOW_THE_KERNELS_END, lambda image: 0x50004000, kernel=0x50008000,
        tree=virt_tree(ram_start=0x50000000, ram_bytes=0x10000000, padding=0x10000)),
    # Trees clear of the road stay where they are: far above it, and in the
    # 0x801-0x900 bytes between the kernel's end and the moved copy.
    "tree_clear_of_the_road": tree_in_the_way(BELOW_THE_KERNELS_END, lambda image: 0x7e000000, stays=True),
    "small_tree_between_kernel_and_copy": tree_in_the_way(
        MOVING, lambda image: KERNEL_ADDRESS + image.kernel_length, tree=virt_tree(), stays=True),
    # Length words that are not the stream's uncompressed size.
    "length_word_0": length_word(lambda exact: 0),
    "length_word_1": length_word(lambda exact: 1),
    "length_word_exact_less_1": length_word(lambda exact: exact - 1),
    "length_word_exact": length_word(lambda exact: exact),
    "length_word_exact_plus_1": length_word(lambda exact: exact + 1),
    "length_word_0x80000000": length_word(lambda exact: 0x80000000),
    "length_word_0xbfff8000": length_word(lambda exact: 0xbfff8000),  # kernel_address + it wraps to 0
    "length_word_0xffffffff": length_word(lambda exact: 0xffffffff),
    # The memory bank that the tree gives, from 0x40000000.
    "kernel_past_the_bank": bank(lambda image: 0x01000000, BELOW_THE_KERNELS_END, halts=True),
    "moved_copy_past_the_bank": bank(lambda image: 0x8000 + image.kernel_length + 0x10000, MOVING, halts=True),
    "moved_copy_at_the_banks_end": bank(moved_copy_end, MOVING, halts=False),
    "moved_tree_past_the_bank": bank(lambda image: moved_copy_end(image) + 0x1000, MOVING, halts=True,
                                     tree_at=lambda image: copy_stack_top(image, MOVING)),
}

if __name__ == "__main__":
    sys.exit(main(CASES, sys.argv[1:]))
