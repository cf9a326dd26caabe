"""Command-line handling shared by the Python tools: usage on --help (exit
0), one line and exit 2 on a bad argument, and no traceback on Ctrl-C."""
import argparse
import os
import sys


class Parser(argparse.ArgumentParser):
    """An argument parser whose errors are one line on stderr."""

    def error(self, message):
        self.exit(2, f"{self.prog}: {message} (see {self.prog} --help)\n")


def fail(prog, message, status=2):
    """Ends the tool with one line on stderr."""
    print(f"{prog}: {message}", file=sys.stderr)
    sys.exit(status)


def positive_int(text):
    """An argparse type: a whole number of at least 1."""
    try:
        value = int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a whole number") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"{value} is not at least 1")
    return value


def readable_file(prog, path, what="file"):
    """Ends the tool with one line unless path is a file it can read."""
    if not os.path.exists(path):
        fail(prog, f"{what} '{path}' does not exist")
    if os.path.isdir(path):
        fail(prog, f"{what} '{path}' is a directory")
    if not os.access(path, os.R_OK):
        fail(prog, f"{what} '{path}' cannot be read")


def run(main):
    """Runs main() as the tool's body: its result is the exit status, and
    Ctrl-C ends the tool as the signal would, without a traceback."""
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)
