"""The start of SETUP.COM on an 8086, a 286 and a 386. SETUP.COM is 386
code behind crt0's processor test; TUNEPICK.COM is 8086 code and has no such
test (the DOSBox-X runs show it on a real 8086 and 286).

DOSBox has neither an 8086 nor a 286, so the program's first instructions, up
to the point where crt0 knows it has a 386 (the symbol __cpu_checked), run
here on a small interpreter of the 8086 instructions they may use, with the
flags register behaving as each processor's does. An instruction outside
that set fails the test: on an 8086 it could be one that does not exist
there, which would crash the machine instead of printing the refusal.
"""

import os
import sys

import dosboxlib
from support import CPU_REFUSAL as REFUSAL

REGISTERS = ["ax", "cx", "dx", "bx", "sp", "bp", "si", "di"]
ZERO, SIGN = 0x0040, 0x0080


def read_flags(cpu, stored):
    if cpu == "8086":
        return stored | 0xF000  # bits 12-15 always read set
    if cpu == "286":
        return stored & 0x0FFF  # real mode: bits 12-15 always read clear
    return stored & 0x7FFF  # 386: bits 12-14 as loaded, bit 15 clear


class Refused(Exception):
    pass


def run_start(image, cpu, stop_at):
    """Runs `image` (loaded at 100h) until it reaches `stop_at` or ends
    through int 21h AH=4Ch; returns (output, exit code or None)."""
    memory = bytearray(0x10000)
    memory[0x100:0x100 + len(image)] = image
    regs = dict.fromkeys(REGISTERS, 0)
    regs["sp"] = 0xFFFE
    flags = 0x0202
    output = b""
    ip = 0x100

    def word(at):
        return memory[at] | memory[at + 1] << 8

    def push(value):
        regs["sp"] = (regs["sp"] - 2) & 0xFFFF
        memory[regs["sp"]] = value & 0xFF
        memory[regs["sp"] + 1] = value >> 8

    def pop():
        value = word(regs["sp"])
        regs["sp"] = (regs["sp"] + 2) & 0xFFFF
        return value

    def set_result(value):
        nonlocal flags
        flags &= ~(ZERO | SIGN | 0x0001)
        flags |= ZERO if value & 0xFFFF == 0 else 0
        flags |= SIGN if value & 0x8000 else 0

    for _ in range(10000):
        if ip == stop_at:
            return output, None
        op = memory[ip]
        if op == 0x9C:  # pushf
            push(read_flags(cpu, flags))
            ip += 1
        elif op == 0x9D:  # popf
            flags = pop()
            ip += 1
        elif 0x50 <= op <= 0x57:  # push r16
            push(regs[REGISTERS[op - 0x50]])
            ip += 1
        elif 0x58 <= op <= 0x5F:  # pop r16
            regs[REGISTERS[op - 0x58]] = pop()
            ip += 1
        elif op == 0x89 and memory[ip + 1] >> 6 == 3:  # mov r16, r16
            modrm = memory[ip + 1]
            regs[REGISTERS[modrm & 7]] = regs[REGISTERS[modrm >> 3 & 7]]
            ip += 2
        elif op in (0x25, 0x0D, 0x3D, 0xA9):  # and/or/cmp/test ax, imm16
            imm = word(ip + 1)
            if op == 0x25:
                regs["ax"] &= imm
                set_result(regs["ax"])
            elif op == 0x0D:
                regs["ax"] |= imm
                set_result(regs["ax"])
            elif op == 0x3D:
                set_result(regs["ax"] - imm)
            else:
                set_result(regs["ax"] & imm)
            ip += 3
        elif op in (0x74, 0x75, 0xEB):  # je, jne, jmp rel8
            rel = memory[ip + 1] - (0x100 if memory[ip + 1] & 0x80 else 0)
            taken = op == 0xEB or (op == 0x74) == bool(flags & ZERO)
            ip = (ip + 2 + (rel if taken else 0)) & 0xFFFF
        elif 0xB8 <= op <= 0xBF:  # mov r16, imm16
            regs[REGISTERS[op - 0xB8]] = word(ip + 1)
            ip += 3
        elif op == 0xB4:  # mov ah, imm8
            regs["ax"] = memory[ip + 1] << 8 | regs["ax"] & 0xFF
            ip += 2
        elif op == 0xB0:  # mov al, imm8
            regs["ax"] = regs["ax"] & 0xFF00 | memory[ip + 1]
            ip += 2
        elif op == 0xCD and memory[ip + 1] == 0x21:
            function = regs["ax"] >> 8
            if function == 0x09:
                end = memory.index(b"$", regs["dx"])
                output += bytes(memory[regs["dx"]:end])
            elif function == 0x4C:
                return output, regs["ax"] & 0xFF
            else:
                raise Refused(f"int 21h function {function:02X}h at {ip:04X}h")
            ip += 2
        else:
            raise Refused(f"byte {op:02X}h at {ip:04X}h is not an 8086 instruction this "
                          f"start may use")
    raise Refused("the start runs in circles")


def main():
    failures = []
    for program, refusal_code in (("SETUP.COM", 1),):
        path = dosboxlib.dos_program(program)
        elf = os.path.join(os.path.dirname(path), program.split(".")[0].lower() + ".elf")
        with open(path, "rb") as f:
            image = f.read()
        checked = dosboxlib.symbol(elf, "__cpu_checked")
        expectations = {"8086": (REFUSAL, refusal_code), "286": (REFUSAL, refusal_code),
                        "386": (b"", None)}
        for cpu, expected in expectations.items():
            try:
                got = run_start(image, cpu, checked)
            except Refused as problem:
                failures.append(f"{program} on a {cpu}: {problem}")
                continue
            if got != expected:
                failures.append(f"{program} on a {cpu}: output {got[0]!r} and exit code "
                                f"{got[1]}, not {expected[0]!r} and {expected[1]}")
            else:
                print(f"ok   {program} on a {cpu}")
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
