"""How deep the stack of SETUP.COM and TUNEPICK.COM goes on their paths.

A .COM has one 64 KB segment, and its stack lies right above .bss: a stack
that outgrows its room overwrites the program's data without a sound. crt0
fills the stack with a pattern; DOS leaves memory as a program left it and
loads the next program at the same place, so a probe run right afterwards
counts how much of the pattern is still there. Each path must stay within
half of its stack.
"""

import os
import shutil
import struct
import sys
import tempfile

import dosboxlib
import scenarios
import support

STACK_FILL = 0xA5


def probe(bottom, top):
    """A .COM that writes to standard output, as a little-endian word, how
    many bytes from `bottom` up still hold the fill pattern."""
    code = (bytes([0xBE]) + struct.pack("<H", bottom)      # mov si, bottom
            + bytes([0xB9]) + struct.pack("<H", top)       # mov cx, top
            + bytes([0x29, 0xF1,                           # sub cx, si
                     0x31, 0xD2,                           # xor dx, dx
                     0x80, 0x3C, STACK_FILL,               # scan: cmp byte [si], fill
                     0x75, 0x04,                           # jne done
                     0x42,                                 # inc dx
                     0x46,                                 # inc si
                     0xE2, 0xF7,                           # loop scan
                     0x89, 0x16, 0x29, 0x01,               # done: mov [result], dx
                     0xB4, 0x40,                           # mov ah, 40h
                     0xBB, 0x01, 0x00,                     # mov bx, 1
                     0xB9, 0x02, 0x00,                     # mov cx, 2
                     0xBA, 0x29, 0x01,                     # mov dx, result
                     0xCD, 0x21,                           # int 21h
                     0xB8, 0x00, 0x4C,                     # mov ax, 4C00h
                     0xCD, 0x21]))                         # int 21h
    assert len(code) == 0x29
    return code + b"\0\0"                                  # result


# (name, program, arguments, files added to the sample folder, keys)
PATHS = [
    ("unattended", "SETUP", "go", {"skywhirl.cfg": support.SB16_SETTINGS}, ()),
    ("help", "SETUP", "/?", {}, ()),
    ("info prompt", "SETUP", "go", {"SKYWHIRL.NFO": b"changed",
                                    "skywhirl.cfg": support.SB16_SETTINGS},
     ("y",)),
    ("first-run walk-through through every menu", "SETUP", "", {},
     ("Home",) + ("Enter",) * 6),
    ("main menu, device and rate menus, then start", "SETUP", "",
     {"skywhirl.cfg": support.settings_file(5, 44000, 0x240, 11, 1)},
     ("Down", "Enter", "Home", "Enter", "Down", "Down", "Enter", "End", "Up", "Enter",
      "Home", "Enter")),
    ("music choice", "TUNEPICK", "", {}, ("1",)),
]


def main():
    dosboxlib.require_dosbox()
    setup = dosboxlib.dos_program("SETUP.COM")
    build = os.path.dirname(setup)
    layout = {}
    for program in ("SETUP", "TUNEPICK"):
        elf = os.path.join(build, program.lower() + ".elf")
        layout[program] = (dosboxlib.symbol(elf, "__stack_bottom"),
                           dosboxlib.symbol(elf, "__stack_top"))
    root = tempfile.mkdtemp(prefix="stack-depth-")
    try:
        scratch_files = {f"PROBE{p[0]}.COM": probe(*layout[p]) for p in layout}
        lines = ["C:"]
        for n, (name, program, args, files, keys) in enumerate(PATHS):
            folder = f"PATH{n}"
            os.mkdir(os.path.join(root, folder))
            scenarios.prepare(scenarios.Scenario(name, files=files), os.path.join(root, folder))
            if keys:
                scratch_files[f"KEYS{n}.COM"] = dosboxlib.key_stuffer(list(keys))
                lines.append(f"E:\\KEYS{n}.COM")
            lines += [f"CD \\{folder}", f"D:\\{program}.COM {args} >NUL",
                      f"E:\\PROBE{program[0]}.COM >E:\\DEPTH{n}.BIN"]
        scratch = dosboxlib.run_batch(lines, root, build, scratch_files)
        if scratch is None:
            print("FAIL the runs did not finish within their time (one waits or hangs)")
            return 1
        failures = 0
        for n, (name, program, _, _, _) in enumerate(PATHS):
            bottom, top = layout[program]
            size = top - bottom
            result = scratch.get(f"DEPTH{n}.BIN", b"")
            if len(result) != 2:
                print(f"FAIL {program} {name}: the probe wrote {result!r}")
                failures += 1
                continue
            untouched = struct.unpack("<H", result)[0]
            used = size - untouched
            if untouched == 0:
                print(f"FAIL {program} {name}: none of the stack's pattern is left: it "
                      f"overflowed, or the probe was loaded elsewhere")
                failures += 1
            elif used > size // 2:
                print(f"FAIL {program} {name}: {used} of {size} stack bytes used")
                failures += 1
            else:
                print(f"ok   {program} {name}: {used} of {size} stack bytes used")
        return 1 if failures else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
