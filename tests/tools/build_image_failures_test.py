#!/usr/bin/python3
"""tools/build-image's failures: a kernel file that is empty, a directory
or missing gets one plain line and exit 2; an image the check rejects exits
1, and a build ended by SIGTERM or SIGINT while it compresses or links dies
of the signal with every process it started ended; none leaves anything
at OUT, nor a temporary file beside it, and an OUT from before stays as it
was. An ELF file as the kernel is built as given, with a warning that names
objcopy -O binary.

  build_image_failures_test.py --target-build DIR"""
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tool_runs import Checks, files_under, target_build, tool  # noqa: E402

# An absolute address in code the road keeps, which the check refuses.
ABSOLUTE_WORD = '\t.section .text.road.9, "ax", %progbits\n\t.long boot_entry\n'
# Random bytes compress slowly enough to be caught at it.
SLOW_KERNEL_SIZE = 24 << 20
COMPRESSING = {"xz"}
LINKING = {"collect2", "ld", "lto-wrapper", "lto1"}  # gcc's link-time optimisation
# A signalled build ends its steps rather than waiting for them: well before
# xz would have compressed the slow kernel (some 15 s).
SIGNAL_GRACE = 5


def descendants(pid):
    """The processes below pid, from /proc."""
    found, queue = [], [pid]
    while queue:
        parent = queue.pop()
        try:
            with open(f"/proc/{parent}/task/{parent}/children") as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            continue
        found += children
        queue += children
    return found


def command_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")[0].decode()
    except OSError:
        return ""


def build(kernel, out, objects, extra=(), stop=None):
    """Runs build-image; with stop = (signal, process names), sends the
    signal once a process of one of those names runs, and also returns the
    processes the build had started then. The exit status is None for a
    build that did not end within SIGNAL_GRACE of the signal."""
    p = subprocess.Popen([tool("tools/build-image"), "--objects-from", objects, kernel, out, *extra],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    started = []
    if stop is not None:
        stop_signal, names = stop
        deadline = time.time() + 60
        while time.time() < deadline and not any(os.path.basename(command_of(c)) in names for c in started):
            time.sleep(0.01)
            started = descendants(p.pid)
        p.send_signal(stop_signal)
    try:
        out_text, err_text = p.communicate(timeout=SIGNAL_GRACE if stop else 120)
    except subprocess.TimeoutExpired:
        p.kill()
        out_text, err_text = p.communicate()
        return None, out_text, err_text, started
    return p.returncode, out_text, err_text, started


def running(pid):
    """Whether pid is a process that has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def content(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def main():
    target = target_build()
    objects = os.path.join(target, "image-objects.txt")
    check = Checks()
    with tempfile.TemporaryDirectory() as d:
        inputs = os.path.join(d, "inputs")
        os.mkdir(inputs)
        empty = os.path.join(inputs, "empty.bin")
        open(empty, "wb").close()
        small = os.path.join(inputs, "small.bin")
        with open(small, "wb") as f:
            f.write(bytes(i * 7 % 251 for i in range(65536)))
        slow = os.path.join(inputs, "random.bin")
        with open(slow, "wb") as f:
            f.write(os.urandom(SLOW_KERNEL_SIZE))
        elf = os.path.join(target, "tests", "kernel", "test_kernel.elf")
        absolute = os.path.join(inputs, "absolute.o")
        with open(absolute + ".S", "w") as f:
            f.write(ABSOLUTE_WORD)
        subprocess.run(["arm-none-eabi-gcc", "-c", "-o", absolute, absolute + ".S"], check=True)

        # (case, kernel, extra objects, signal, exit status, a text of the
        # one line on stderr or of the warning, an OUT there from before)
        cases = [
            ("empty kernel", empty, [], None, 2, f"build-image: kernel file '{empty}' is empty", False),
            ("directory as kernel", inputs, [], None, 2, f"build-image: kernel file '{inputs}' is a directory", False),
            ("missing kernel", os.path.join(inputs, "none.bin"), [], None, 2, "does not exist", False),
            ("image the check rejects", small, [absolute], None, 1, "absolute relocation", False),
            ("rejected image over an older one", small, [absolute], None, 1, "absolute relocation", True),
            ("SIGTERM while compressing", slow, [], (signal.SIGTERM, COMPRESSING), -signal.SIGTERM, None, False),
            ("SIGINT while compressing", slow, [], (signal.SIGINT, COMPRESSING), -signal.SIGINT, None, True),
            ("SIGTERM while linking", small, [], (signal.SIGTERM, LINKING), -signal.SIGTERM, None, False),
            ("ELF kernel", elf, [], None, 0, "objcopy -O binary", False),
        ]
        for case, kernel, extra, stop, status, message, older in cases:
            out_dir = os.path.join(d, "out " + case)
            os.mkdir(out_dir)
            out = os.path.join(out_dir, "boot.img")
            if older:
                for path in (out, out + ".elf"):
                    with open(path, "wb") as f:
                        f.write(b"older")
            code, stdout, stderr, started = build(kernel, out, objects, extra, stop)
            check(code == status, f"{case}: exit {code}, expected {status}" + ("" if code == status else "\n" + stderr))
            if message is not None:
                check(message in stderr, f"{case}: stderr names the fault: {stderr!r}")
            if status == 2:
                check(len(stderr.splitlines()) == 1 and stdout == "", f"{case}: one plain line: {stderr!r}")
            if stop is not None:
                check(started != [], f"{case}: the build had started its steps")
                left = [c for c in started if running(c)]
                check(left == [], f"{case}: every process it started has ended: {left}")
                for c in left:
                    os.kill(c, signal.SIGKILL)
            expected = {"boot.img", "boot.img.elf"} if status == 0 or older else set()
            check(files_under(out_dir) == expected, f"{case}: in OUT's directory {sorted(files_under(out_dir))}")
            if older:
                kept = all(content(path) == b"older" for path in (out, out + ".elf"))
                check(kept, f"{case}: the older OUT and OUT.elf are as they were")
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
