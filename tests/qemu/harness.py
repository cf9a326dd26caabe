"""Runs boot images under QEMU and reads what the test kernel reports."""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import zlib

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
from elf_symbols import read_symbols  # noqa: E402

REPORT = re.compile(r"tovix-test-kernel:(.*)")
LOADER_AT = 0x7f000000  # where the loader fixture runs on virt (1 GiB of RAM from 0x40000000)


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


class Image:
    """A built image with its symbols, placed at a load address."""

    def __init__(self, target_build, name="tovix"):
        self.path = os.path.join(target_build, name + ".img")
        self.symbols = read_symbols(self.path + ".elf")
        data = open(self.path, "rb").read()
        at = self.symbols["payload_length"][0]
        self.kernel_length = int.from_bytes(data[at:at + 4], "little")

    def sym(self, name, load=0):
        return load + self.symbols[name][0]


def run_qemu(args, timeout=120, semihosting="enable=on,target=native"):
    cmd = ["qemu-system-arm", "-nographic", "-monitor", "none", "-semihosting-config", semihosting, *args]
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        raise Failure(f"QEMU did not finish in {timeout} s: {' '.join(cmd)}\n{e.stdout or ''}")
    return p.returncode, p.stdout + p.stderr


def loader_args(target_build, image, image_at, r1, r2, mode=0, staging=None, extra_files=()):
    """QEMU arguments that place the image and enter it through the loader
    fixture; with a staging address QEMU loads the image there and the
    fixture copies it to image_at."""
    params = LOADER_AT + 0x100
    size = os.path.getsize(image.path) if staging is not None else 0
    words = [r1, r2, image_at, mode, staging or 0, size]
    args = ["-device", f"loader,file={image.path},addr=0x{staging or image_at:x},force-raw=on",
            "-device", f"loader,file={os.path.join(target_build, 'loader-fixture.bin')},addr=0x{LOADER_AT:x},force-raw=on"]
    for path, at in extra_files:
        args += ["-device", f"loader,file={path},addr=0x{at:x},force-raw=on"]
    for i, w in enumerate(words):
        args += ["-device", f"loader,addr=0x{params + 4 * i:x},data=0x{w:x},data-len=4"]
    args += ["-device", f"loader,addr=0x{LOADER_AT:x},cpu-num=0"]
    return args


def parse_report(output, damaged_tree=False):
    """The test kernel's report. A device tree whose header libfdt refuses
    fails every boot that hands one over, whatever the test looks for,
    unless the test placed that damaged tree itself (damaged_tree)."""
    m = REPORT.search(output)
    if not m:
        raise Failure("the test kernel printed no report:\n" + output[-2000:])
    fields = {}
    for item in m.group(1).split():
        key, _, value = item.partition("=")
        fields[key] = int(value, 16) if re.fullmatch(r"[0-9a-f]{8}", value) else value
    if not damaged_tree:
        expect(fields.get("tree") != "damaged",
               f"the kernel was handed a damaged device tree at 0x{fields.get('r2', 0):x}")
    return fields


def expect_tree(report, placed, at=None):
    """The kernel got a valid tree with exactly the bytes that were placed
    (and, given at, at that address)."""
    expect(report.get("tree") == "valid", f"r2 = 0x{report['r2']:x} is not a device tree")
    expect(report["tree_size"] == len(placed) and report["tree_crc"] == zlib.crc32(placed),
           f"the tree at 0x{report['r2']:x} ({report['tree_size']} bytes, CRC 0x{report['tree_crc']:08x}) "
           f"is not the {len(placed)} bytes placed (CRC 0x{zlib.crc32(placed):08x})")
    if at is not None:
        expect(report["r2"] == at, f"r2 = 0x{report['r2']:x}, expected the tree at 0x{at:x}")


def compiled_tree(source, padding=0):
    """A tree compiled by dtc from source text, as bytes, with padding bytes
    of free space at its end."""
    p = subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-p", str(padding), "-o", "-", "-"],
                       input=source.encode(), capture_output=True)
    expect(p.returncode == 0, f"dtc failed: {p.stderr.decode()}")
    return p.stdout


def qemu_tree(args):
    """The exact tree QEMU hands over when run with args (which hold -M): its
    machine option dumpdtb writes it. The machine needs dtb-randomness=off,
    else QEMU puts new random seeds into "/chosen" at every reset."""
    args = list(args)
    at = args.index("-M") + 1
    path = temp_path(".dtb")
    try:
        args[at] += f",dumpdtb={path}"
        code, out = run_qemu(args, timeout=60)
        expect(code == 0, f"QEMU did not dump its tree:\n{out[-2000:]}")
        return open(path, "rb").read()
    finally:
        os.unlink(path)


def exec_trace_args(log, ranges):
    """Log translated blocks that start in the given [start, end) ranges. A
    block's first run always goes through QEMU's main loop, where it is logged
    (later runs may be chained and are not), so the log shows every such
    address that ran at least once."""
    spec = ",".join(f"0x{a:x}..0x{b - 1:x}" for a, b in ranges)
    return ["-d", "exec", "-dfilter", spec, "-D", log]


def executed_in_order(log):
    """The logged block addresses, each once, in the order they first ran."""
    pcs = []
    with open(log, errors="replace") as f:
        for line in f:
            m = re.match(r"Trace \d+: \S+ \[[0-9a-f]+/([0-9a-f]+)/", line)
            if m and int(m.group(1), 16) not in pcs:
                pcs.append(int(m.group(1), 16))
    return pcs


def executed_pcs(log):
    return set(executed_in_order(log))


class Monitor:
    """QEMU's human monitor on a Unix socket, for reading registers."""

    def __init__(self, path):
        self.path = path

    def registers(self):
        s = socket.socket(socket.AF_UNIX)
        s.connect(self.path)
        s.settimeout(5)
        data = b""
        s.sendall(b"info registers\n")
        deadline = time.time() + 5
        while b"PSR=" not in data and time.time() < deadline:
            try:
                data += s.recv(65536)
            except socket.timeout:
                break
        time.sleep(0.1)
        s.close()
        text = data.decode(errors="replace")
        regs = {k: int(v, 16) for k, v in re.findall(r"(R\d\d)=([0-9a-f]{8})", text)}
        psr = re.search(r"PSR=([0-9a-f]{8})", text)
        if psr:
            regs["PSR"] = int(psr.group(1), 16)
        return regs


MODE_SVC, MODE_HYP = 0x13, 0x1a  # processor mode numbers, as CPSR bits 4:0

TREES = None  # the directory of dtc-built trees, from --trees


def booted(code, out, damaged_tree=False):
    """The test kernel's report of a boot that ended well: QEMU exited with 0,
    the kernel found its body intact and any tree it got sound (unless the
    test placed a damaged one, damaged_tree)."""
    expect(code == 0, f"exit code {code}:\n{out[-3000:]}")
    report = parse_report(out, damaged_tree)
    expect(report["body"] == "ok", "kernel body damaged")
    return report


def main(cases, argv):
    """Runs the named case from a table of cases (name -> function(target_build))."""
    global TREES
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument("--target-build", required=True)
    ap.add_argument("--trees", help="the directory of dtc-built trees")
    ap.add_argument("case", choices=sorted(cases))
    args = ap.parse_args(argv)
    TREES = args.trees
    try:
        cases[args.case](args.target_build)
    except Failure as e:
        print(f"FAIL {args.case}: {e}")
        return 1
    print(f"ok {args.case}")
    return 0


def temp_path(suffix):
    fd, path = tempfile.mkstemp(suffix=suffix)
    os.close(fd)
    return path


AAVMF_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
AAVMF_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"


def run_aavmf(args, machine="virt", timeout=240):
    """Runs AAVMF on QEMU virt (Cortex-A15, 1 GiB, no network card) with the
    given further arguments; each run gets its own copy of the variable
    store."""
    with tempfile.TemporaryDirectory() as d:
        variables = os.path.join(d, "vars.fd")
        shutil.copy(AAVMF_VARS, variables)
        return run_qemu(["-M", machine, "-cpu", "cortex-a15", "-m", "1G", "-net", "none",
                         "-drive", f"if=pflash,format=raw,readonly=on,file={AAVMF_CODE}",
                         "-drive", f"if=pflash,format=raw,file={variables}", *args], timeout=timeout)


def aavmf_kernel_boot(image_path, command_line=None, initrd=None, devices=(), timeout=120):
    """Starts the image through QEMU's kernel loader under AAVMF: the
    firmware starts it at once as a UEFI application, passes the command line
    as its load options and offers the initrd through Load File 2 on the
    initrd's media path (and then adds " initrd=initrd" to the load
    options). Returns QEMU's exit code and output."""
    args = ["-kernel", image_path]
    if initrd is not None:
        args += ["-initrd", initrd]
    if command_line is not None:
        args += ["-append", command_line]
    return run_aavmf(args + list(devices), timeout=timeout)


def moved_by(image, load, kernel_address):
    """How far the raw road moves an image loaded at load that decodes its
    kernel to kernel_address: the code from relocation_restart on (from its
    32-byte line) goes to a 256-byte boundary past the kernel's end."""
    source = (load + image.sym("relocation_restart")) & ~0x1f
    return ((kernel_address + image.kernel_length + 0x900) & ~0xff) - source


HEAP_SIZE = 0x10000


def moves(image, load, kernel_address):
    """Whether the raw road moves the image: the kernel starts below the
    heap's end + 16 KB and ends past after_placement."""
    return (kernel_address < image.sym("stack_top", load) + HEAP_SIZE + 0x4000
            and kernel_address + image.kernel_length > image.sym("after_placement", load))


def tree_moved_to(image, load, kernel_address):
    """Where the raw road moves a tree that lies in its way, as the README
    says: 8-byte aligned, just past the kernel and the image's stack and heap
    (of its moved copy when it moves)."""
    heap_end = image.sym("stack_top", load) + HEAP_SIZE
    if moves(image, load, kernel_address):
        heap_end += moved_by(image, load, kernel_address)
    return (max(kernel_address + image.kernel_length, heap_end) + 7) & ~7


def hyp_vectors_in_use(table):
    """The copy of a HYP vector table (at its run-time address) that HVBAR
    holds: the one of its eight copies, 28 bytes apart, that is 32-byte
    aligned."""
    return table + 7 * (table & 31)


def expect_halted(image, args, halt_at, seconds=90):
    """Runs QEMU with args and expects the processor to spin in
    halt_with_message of the image copy at halt_at, in SVC mode, and the
    kernel never to be entered. The registers are read from QEMU's monitor."""
    sock = temp_path(".sock")
    os.unlink(sock)
    proc = subprocess.Popen(
        ["qemu-system-arm", *args, "-nographic", "-monitor", f"unix:{sock},server=on,wait=off",
         "-semihosting-config", "enable=on,target=native"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    halt = image.sym("halt_with_message", halt_at)
    halt_end = halt + image.symbols["halt_with_message"][1]
    try:
        deadline, in_loop, regs = time.time() + seconds, 0, {}
        while time.time() < deadline and in_loop < 3 and proc.poll() is None:
            time.sleep(1)
            if not os.path.exists(sock):
                continue
            try:
                regs = Monitor(sock).registers()
            except OSError:
                continue
            pc = regs.get("R15")
            in_loop = in_loop + 1 if pc is not None and halt <= pc < halt_end else 0
        expect(in_loop == 3, f"the processor is not spinning in halt_with_message "
                             f"[0x{halt:x}, 0x{halt_end:x}): {regs}")
        expect(regs.get("PSR", 0) & 0x1f == MODE_SVC, f"halted in mode 0x{regs.get('PSR', 0) & 0x1f:x}")
    finally:
        proc.kill()
        out = proc.communicate()[0]
        if os.path.exists(sock):
            os.unlink(sock)
    expect("tovix-test-kernel" not in out, "the kernel was entered")
