"""What the tool tests share: where the tools are, and a list of checks
that prints each result and gives the exit status."""
import argparse
import os

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def tool(path):
    """The absolute path of a tool, given relative to the source root."""
    return os.path.join(TOP, path)


def target_build():
    """The target build that the test's --target-build names."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--target-build", required=True)
    return os.path.abspath(ap.parse_args().target_build)


class Checks:
    def __init__(self):
        self.failures = []
        self.count = 0

    def __call__(self, ok, message):
        self.count += 1
        print(("ok   " if ok else "FAIL ") + message)
        if not ok:
            self.failures.append(message)

    def status(self):
        print(f"{self.count - len(self.failures)} passed, {len(self.failures)} failed")
        return 1 if self.failures else 0


def files_under(directory):
    """Every path below directory, relative to it."""
    found = set()
    for root, dirs, files in os.walk(directory):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(root, name), directory))
    return found
