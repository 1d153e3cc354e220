"""A DOS program that ends with interrupt vectors still pointing into itself
leaves the next interrupt to jump into freed memory. The DOS backend puts
back, on exit, every vector the program took and did not return.
HOOKEXIT.COM (a test program of the real-mode build) takes vectors 60h and
61h and ends; a probe reads both before and after.
"""

import os
import struct
import sys
import tempfile
import shutil

import dosboxlib


def vector_probe():
    """A .COM writing vectors 60h and 61h (offset, segment; little-endian)."""
    buffer = 0x12C
    lo, hi = buffer & 0xFF, buffer >> 8

    def save(vector, at):
        return bytes([0xB8, vector, 0x35,                    # mov ax, 35xxh
                      0xCD, 0x21,                            # int 21h
                      0x89, 0x1E, (buffer + at) & 0xFF, hi,  # mov [buffer+at], bx
                      0x8C, 0x06, (buffer + at + 2) & 0xFF, hi])  # mov [buffer+at+2], es

    code = (save(0x60, 0) + save(0x61, 4)
            + bytes([0xB4, 0x40,          # mov ah, 40h
                     0xBB, 0x01, 0x00,    # mov bx, 1
                     0xB9, 0x08, 0x00,    # mov cx, 8
                     0xBA, lo, hi,        # mov dx, buffer
                     0xCD, 0x21,          # int 21h
                     0xB8, 0x00, 0x4C,    # mov ax, 4C00h
                     0xCD, 0x21]))        # int 21h
    assert len(code) == buffer - 0x100
    return code + bytes(8)


def main():
    program = dosboxlib.dos_program("HOOKEXIT.COM")
    folder = tempfile.mkdtemp(prefix="dos-vectors-")
    try:
        lines = ["C:", "E:\\VECS.COM >E:\\BEFORE.BIN",
                 "D:\\HOOKEXIT.COM set >E:\\HOOKED1.BIN", "E:\\VECS.COM >E:\\AFTER1.BIN",
                 "D:\\HOOKEXIT.COM back >E:\\HOOKED2.BIN", "E:\\VECS.COM >E:\\AFTER2.BIN"]
        out = dosboxlib.run_batch(lines, folder, os.path.dirname(program),
                                  {"VECS.COM": vector_probe()}, timeout=60)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if out is None:
        print("FAIL DOSBox did not finish: a vector left behind may have hung it")
        return 1
    failures = []
    before = out.get("BEFORE.BIN", b"")
    if len(before) != 8:
        failures.append(f"the probe wrote {before!r}")
    for case in ("1", "2"):
        hooked = out.get(f"HOOKED{case}.BIN", b"")
        after = out.get(f"AFTER{case}.BIN", b"")
        if len(hooked) != 4 or hooked == before[:4]:
            failures.append(f"run {case}: vector 60h was never hooked ({hooked!r})")
        if after != before:
            vectors = lambda b: [f"{s:04X}:{o:04X}" for o, s in struct.iter_unpack("<HH", b)]
            failures.append(f"run {case}: vectors 60h and 61h are {vectors(after)} after the "
                            f"program, {vectors(before)} before it")
    for failure in failures:
        print("FAIL " + failure)
    if not failures:
        print("ok   the vectors a program left hooked are back after it ends")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
