"""The build's check that TUNEPICK.COM is 8086 code (platform/dos/
check_8086.py): it must refuse what the 8086 lacks, in short pieces of code
and in SETUP.COM, which is the compiler's 386 code as TUNEPICK.COM was
before, and pass the TUNEPICK.COM the build made.
"""

import os
import sys

import dosboxlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "platform", "dos"))
import check_8086  # noqa: E402

# (what, code at 100h, the start of the refusal or None for 8086 code)
CASES = [
    ("moves, string store, int and a short loop",
     bytes.fromhex("b80300 cd10 fc f3aa 8b7702 e2f3 c3"), None),
    ("segment override and a memory operand with a 16-bit offset",
     bytes.fromhex("2e a10200 8c cb 8e d8 c3"), None),
    ("sign-extended add and cmp", bytes.fromhex("83c304 83f801 c3"), None),
    ("a forward call over a return", bytes.fromhex("e80100 c3 c3"), None),
    ("the compiler's 32-bit operand prefix", bytes.fromhex("660fb7e4"), "0100h: opcode 66h"),
    ("movzx without a prefix", bytes.fromhex("0fb6c0"), "0100h: opcode 0Fh"),
    ("push of an immediate (186)", bytes.fromhex("6a05"), "0100h: opcode 6Ah"),
    ("shift by an immediate count (186)", bytes.fromhex("c1e002"), "0100h: opcode C1h"),
    ("pusha (186)", bytes.fromhex("90 60"), "0101h: opcode 60h"),
    ("enter (186)", bytes.fromhex("c8040000"), "0100h: opcode C8h"),
    ("mov fs, ax (386)", bytes.fromhex("8ee0"), "0100h: opcode 8Eh with ModRM reg field 4"),
    ("or with a sign-extended byte, not documented", bytes.fromhex("83c801"),
     "0100h: opcode 83h with ModRM reg field 1"),
    ("lea from a register", bytes.fromhex("8dc0"), "0100h: opcode 8Dh takes a memory"),
    ("a jump into the middle of an instruction", bytes.fromhex("eb01 b80000 c3"),
     "0100h: jumps to 0103h"),
    ("a jump through memory", bytes.fromhex("ff260001"), "0100h: opcode FFh jumps"),
    ("code cut off in its immediate", bytes.fromhex("b800"), "0100h: opcode B8h is cut off"),
    ("code that runs on into the data after it", bytes.fromhex("b8004c cd21"),
     "the code at 0100h runs off its end"),
    ("a repeat before a multiply, which an 8086 negates", bytes.fromhex("f3f7e3 c3"),
     "0100h: opcode F7h after a repeat prefix"),
    ("a repeated move with a segment override", bytes.fromhex("f326a4 c3"),
     "0100h: opcode A4h repeated with another prefix"),
    ("a segment override before a repeated move", bytes.fromhex("90 26f3a4 c3"),
     "0101h: opcode A4h repeated with another prefix"),
]


def refusal(code):
    try:
        check_8086.check_code([(0x100, code)])
    except check_8086.Refused as problem:
        return str(problem)
    return None


def check_file(program):
    path = dosboxlib.dos_program(program)
    elf = os.path.join(os.path.dirname(path), program.split(".")[0].lower() + ".elf")
    with open(elf, "rb") as f, open(path, "rb") as g:
        elf_bytes, com = f.read(), g.read()
    try:
        check_8086.check(elf_bytes, com)
    except check_8086.Refused as problem:
        return str(problem)
    return None


def main():
    failures = []
    for what, code, expected in CASES:
        got = refusal(code)
        if expected is None and got is not None:
            failures.append(f"{what}: refused ({got})")
        elif expected is not None and (got is None or not got.startswith(expected)):
            failures.append(f"{what}: {got!r}, not a refusal starting {expected!r}")
        else:
            print(f"ok   {what}")
    try:
        check_8086.check_code([(0x110, bytes.fromhex("c3"))])
        failures.append("code that does not hold 100h, where DOS enters, passed the check")
    except check_8086.Refused as problem:
        print(f"ok   code that does not hold 100h refused: {problem}")
    setup = check_file("SETUP.COM")
    if setup is None:
        failures.append("SETUP.COM, the compiler's 386 code, passed the check")
    else:
        print(f"ok   SETUP.COM refused: {setup}")
    tunepick = check_file("TUNEPICK.COM")
    if tunepick is not None:
        failures.append(f"TUNEPICK.COM refused: {tunepick}")
    else:
        print("ok   TUNEPICK.COM is 8086 code")
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
