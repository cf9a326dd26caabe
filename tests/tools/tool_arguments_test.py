#!/usr/bin/python3
"""Every tool answers --help with its usage and exit 0, writing nothing, and
a bad argument with one line on stderr and exit 2, without a traceback and
without writing anything.

  tool_arguments_test.py --target-build DIR"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tool_runs import Checks, files_under, target_build, tool  # noqa: E402

TOOLS = ["tools/build-image", "tools/check-image", "tools/install-deps", "tools/make-test-kernel", "tools/bench",
         "tests/fuzz/run"]
APT_SOURCES = "/etc/apt/sources.list.d"


def bad_arguments(build, d):
    """(tool, arguments) that each tool must refuse, with the files they
    name made in d."""
    code = os.path.join(build, "test-kernel.bin.code")
    image = os.path.join(build, "tovix.img")
    not_elf = os.path.join(d, "not-elf.bin")
    with open(not_elf, "wb") as f:
        f.write(bytes(4096))
    truncated = os.path.join(d, "truncated.img")
    with open(image, "rb") as src, open(truncated, "wb") as f:
        f.write(src.read(70000))
    empty_build = os.path.join(d, "no-fuzz-build")
    os.mkdir(empty_build)
    return [
        ("tools/build-image", ["--no-such-option"]),
        ("tools/build-image", ["only-a-kernel"]),
        ("tools/check-image", ["missing.elf", "missing.img"]),
        ("tools/check-image", [not_elf, not_elf]),
        ("tools/check-image", [image + ".elf", truncated]),
        ("tools/install-deps", ["--no-such-option"]),
        ("tools/make-test-kernel", [code, "kernel.bin", "16"]),
        ("tools/make-test-kernel", [code, "kernel.bin", "-5"]),
        ("tools/make-test-kernel", [code, "kernel.bin", "1M"]),
        ("tools/make-test-kernel", ["missing.bin", "kernel.bin", "1048576"]),
        ("tools/bench", ["--runs", "0"]),
        ("tests/fuzz/run", ["--no-such-option"]),
        ("tests/fuzz/run", ["--build-dir", empty_build, "--no-build", "0"]),
        ("tests/fuzz/run", ["--build-dir", empty_build, "--no-build", "5", "no_such_target"]),
    ]


def run(path, args, cwd, home):
    env = dict(os.environ, HOME=home, TOVIX_DEPS_CACHE=os.path.join(home, "deps"))
    env.pop("XDG_CACHE_HOME", None)
    return subprocess.run([tool(path), *args], cwd=cwd, env=env, capture_output=True, text=True, timeout=60)


def main():
    target = target_build()
    check = Checks()
    with tempfile.TemporaryDirectory() as d:
        cases = [(path, ["--help"], 0) for path in TOOLS]
        cases += [(path, arguments, 2) for path, arguments in bad_arguments(target, d)]
        for i, (path, arguments, status) in enumerate(cases):
            name = f"{path} {' '.join(os.path.basename(a) for a in arguments)}"
            work, home = os.path.join(d, f"work-{i}"), os.path.join(d, f"home-{i}")
            os.mkdir(work)
            os.mkdir(home)
            apt_before = sorted(os.listdir(APT_SOURCES))
            p = run(path, arguments, work, home)
            written = files_under(work) | files_under(home)
            check(p.returncode == status, f"{name}: exit {p.returncode}, expected {status}")
            check("Traceback" not in p.stderr, f"{name}: no traceback")
            check(not written and sorted(os.listdir(APT_SOURCES)) == apt_before,
                  f"{name}: nothing written ({sorted(written)})")
            if status == 0:
                check(p.stdout.strip() != "" and p.stderr == "", f"{name}: usage on stdout, nothing on stderr")
            else:
                check(len(p.stderr.splitlines()) == 1 and p.stdout == "",
                      f"{name}: one line on stderr, nothing on stdout: {p.stderr!r}")
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
