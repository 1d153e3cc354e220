"""The command tail, byte for byte, as DOS's shell builds it and as the
hosted build builds it from the program's arguments. TAILDUMP (a test
program of both builds) writes the tail it finds in its PSP, length byte
first; it runs with the same command lines on DOSBox, on DOSBox-X and on
the emulated PC, and the three must agree.

DOS keeps the blank after the program's name and counts it towards the
tail's 126 bytes, so a parameter of 126 characters ending in h loses the h
and setup takes the unattended path, not the help: the hosted build must
see the same bytes."""

import os
import subprocess
import sys
import shutil
import tempfile

import dosboxlib
import dosboxxlib

# Command lines with single blanks between parameters: a Linux shell hands
# the program its arguments without the blanks, so more than one in a row
# cannot be carried over.
LINES = [
    "",
    "go",
    "/x /?",
    "a" * 124 + "h",        # 126 bytes with the blank: the h stays
    "a" * 125 + "h",        # 127: the h is cut
    "a" * 130,
    "c" * 124 + " d",       # the cut falls on the blank before the last one
    "c" * 123 + " d",
    " ".join(["arg"] * 40),
]


def hosted_tail(line):
    binary = os.environ.get("TAILDUMP_BIN", "")
    if not os.path.exists(binary):
        sys.exit(f"FAILED: TAILDUMP_BIN does not name the hosted tail program: {binary!r}")
    folder = tempfile.mkdtemp(prefix="skywhirl-tail-")
    try:
        done = subprocess.run([binary] + line.split(), cwd=folder, capture_output=True,
                              env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")},
                              timeout=30, check=True)
        return done.stdout
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def dosbox_tails():
    folder = tempfile.mkdtemp(prefix="skywhirl-tail-")
    try:
        return [dosboxlib.run("TAILDUMP.COM", folder, line).stdout for line in LINES]
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def dosboxx_tails():
    program = dosboxlib.dos_program("TAILDUMP.COM")
    batch = [f"D:\\TAILDUMP.COM {line}".rstrip() + f" > E:\\T{n}.BIN"
             for n, line in enumerate(LINES)]
    folder = tempfile.mkdtemp(prefix="skywhirl-tail-")
    with open(os.path.join(folder, "EMPTY.TXT"), "wb"):
        pass  # the engine makes C: only from a folder with a file in it
    try:
        result = dosboxxlib.run(batch, folder, [program], what="command tails")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    assert not result.timed_out, "DOSBox-X did not finish the batch"
    return [result.scratch.get(f"T{n}.BIN") for n in range(len(LINES))]


def shown(tail):
    if tail is None:
        return "nothing"
    return f"length {tail[0]} {tail[1:]!r}" if tail else "no bytes"


def main():
    dosboxlib.require_dosbox()
    dosboxxlib.require_engine()
    engines = {"DOSBox": dosbox_tails(), "DOSBox-X": dosboxx_tails()}
    problems = []
    for n, line in enumerate(LINES):
        hosted = hosted_tail(line)
        for engine, tails in engines.items():
            if tails[n] != hosted:
                problems.append(f"{line[:20]!r}… ({len(line)} characters): {engine} gives "
                                f"{shown(tails[n])}, the hosted build {shown(hosted)}")
        # What the lines are about: the blank first, at most 126 bytes.
        if line and hosted[1:2] != b" ":
            problems.append(f"{line[:20]!r}…: the hosted tail does not start with a blank")
        if not hosted[0] == len(hosted) - 1 == min(len(line) + (1 if line else 0), 126):
            problems.append(f"{line[:20]!r}…: the hosted tail is {shown(hosted)}")
    assert not problems, "\n".join(problems)
    print(f"{len(LINES)} command lines: the hosted tail is DOS's, byte for byte, on "
          f"{' and '.join(engines)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
