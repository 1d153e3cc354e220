"""Fails the build when a .COM program holds an instruction that the 8086
lacks, removing the file, as the size check does for a program over budget.

Usage: check_8086.py PROGRAM.elf PROGRAM.COM

The linked ELF file tells code from data: its executable sections are the
code, everything else that lands in the .COM is data and is never decoded
(a menu text read as instructions would be nonsense, and misleading either
way). The code sections are decoded from their first byte to their last
against the 8086's own instruction set, as Intel documented it: no 186
additions (push immediate, shifts by an immediate count, pusha, enter), no
386 operand or address size prefixes, no 0Fh opcodes, no FS or GS, no
undocumented forms, no coprocessor escapes, a repeat prefix only alone
before a string instruction. Decoding must end exactly at the end of each
section, with a jump or a return (so that the processor never runs on into
data), every direct jump and call must land on an instruction that was
decoded, and indirect or far ones are refused, since where they land cannot
be checked.
The program must start at 100h, where DOS enters a .COM, with an instruction
of the code there, and the file must hold the code as the ELF file has it.
"""

import os
import struct
import sys

SHF_ALLOC, SHF_EXECINSTR = 0x2, 0x4
SHT_PROGBITS = 1
COM_ORIGIN = 0x100

PREFIXES = {0x26, 0x2E, 0x36, 0x3E, 0xF0, 0xF2, 0xF3}  # ES: CS: SS: DS: lock rep
REPEATS = {0xF2, 0xF3}
STRING_OPCODES = {0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF}


class Refused(Exception):
    pass


def _operands():
    """{opcode: (needs a ModRM byte, immediate bytes, allowed ModRM reg
    fields or None for all, register form allowed, kind)} for every
    documented 8086 opcode. kind: None, "rel8", "rel16" or "indirect"."""
    table = {}

    def op(codes, modrm=False, imm=0, regs=None, register_form=True, kind=None):
        for code in codes:
            table[code] = (modrm, imm, regs, register_form, kind)

    # The eight ALU operations, each as r/m,reg and reg,r/m in byte and word
    # size, then AL,imm8 and AX,imm16; interleaved with the segment pushes
    # and pops, the segment prefixes and the decimal adjusts.
    for base in range(0x00, 0x40, 0x08):
        op(range(base, base + 4), modrm=True)
        op([base + 4], imm=1)
        op([base + 5], imm=2)
    op([0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F, 0x27, 0x2F, 0x37, 0x3F])  # 0Fh: pop cs
    op(range(0x40, 0x60))  # inc, dec, push, pop of a word register
    op(range(0x70, 0x80), imm=1, kind="rel8")
    op([0x80], modrm=True, imm=1)
    op([0x81], modrm=True, imm=2)
    op([0x83], modrm=True, imm=1, regs={0, 2, 3, 5, 7})  # add adc sbb sub cmp, sign-extended
    op(range(0x84, 0x8C), modrm=True)  # test, xchg, mov
    op([0x8C], modrm=True, regs={0, 1, 2, 3})  # mov r/m, es/cs/ss/ds
    op([0x8D], modrm=True, register_form=False)  # lea
    op([0x8E], modrm=True, regs={0, 2, 3})  # mov es/ss/ds, r/m
    op([0x8F], modrm=True, regs={0})  # pop r/m
    op(range(0x90, 0x9A))  # xchg ax, cbw, cwd
    op([0x9A], imm=4, kind="indirect")  # call far
    op(range(0x9B, 0xA0))  # wait, pushf, popf, sahf, lahf
    op(range(0xA0, 0xA4), imm=2)  # mov al/ax with a memory offset
    op(range(0xA4, 0xA8))  # movs, cmps
    op([0xA8], imm=1)
    op([0xA9], imm=2)
    op(range(0xAA, 0xB0))  # stos, lods, scas
    op(range(0xB0, 0xB8), imm=1)
    op(range(0xB8, 0xC0), imm=2)
    op([0xC2], imm=2)  # ret imm16
    op([0xC3])
    op([0xC4, 0xC5], modrm=True, register_form=False)  # les, lds
    op([0xC6], modrm=True, imm=1, regs={0})
    op([0xC7], modrm=True, imm=2, regs={0})
    op([0xCA], imm=2)  # retf imm16
    op([0xCB, 0xCC])
    op([0xCD], imm=1)  # int
    op([0xCE, 0xCF])  # into, iret
    op(range(0xD0, 0xD4), modrm=True, regs={0, 1, 2, 3, 4, 5, 7})  # shifts by 1 or CL
    op([0xD4, 0xD5], imm=1)  # aam, aad
    op([0xD7])  # xlat
    op(range(0xE0, 0xE4), imm=1, kind="rel8")  # loopne, loope, loop, jcxz
    op(range(0xE4, 0xE8), imm=1)  # in, out with a port number
    op([0xE8, 0xE9], imm=2, kind="rel16")
    op([0xEA], imm=4, kind="indirect")  # jmp far
    op([0xEB], imm=1, kind="rel8")
    op(range(0xEC, 0xF0))  # in, out through DX
    op([0xF4, 0xF5])  # hlt, cmc
    op([0xF6], modrm=True, regs={0, 2, 3, 4, 5, 6, 7})  # test imm8 (reg 0), not .. idiv
    op([0xF7], modrm=True, regs={0, 2, 3, 4, 5, 6, 7})
    op(range(0xF8, 0xFE))  # clc stc cli sti cld std
    op([0xFE], modrm=True, regs={0, 1})  # inc, dec r/m8
    op([0xFF], modrm=True, regs={0, 1, 2, 3, 4, 5, 6})  # inc dec call callf jmp jmpf push
    return table


OPCODES = _operands()
# What may end a piece of code: a jump or a return, after which the processor
# never runs into the bytes that follow (data, as far as this check knows).
LAST_OPCODES = {0xC2, 0xC3, 0xCA, 0xCB, 0xCF, 0xE9, 0xEB}


def decode(code, origin):
    """The start addresses of the instructions of `code` (loaded at
    `origin`) and the targets of its direct jumps; Refused at the first byte
    that is no 8086 instruction."""
    starts, targets = set(), []
    at = 0
    opcode = None
    while at < len(code):
        start = at
        starts.add(origin + start)
        while at < len(code) and code[at] in PREFIXES:
            at += 1
        if at == len(code):
            raise Refused(f"{origin + start:04X}h: a prefix with no instruction after it")
        prefixes = code[start:at]
        opcode = code[at]
        at += 1
        where = f"{origin + start:04X}h: opcode {opcode:02X}h"
        if opcode not in OPCODES:
            raise Refused(where + " is not an 8086 instruction")
        if REPEATS & set(prefixes):
            # Before anything but a string instruction a repeat is undefined
            # (an 8086 negates the result of a multiply or divide after it).
            # And an 8086 interrupted in a repeated string instruction goes
            # back to its last prefix only: with a segment override, a lock
            # or a second repeat, one of them is lost when it resumes.
            if opcode not in STRING_OPCODES:
                raise Refused(where + " after a repeat prefix, which only a string "
                              "instruction takes")
            if len(prefixes) > 1:
                raise Refused(where + " repeated with another prefix, which an 8086 loses "
                              "when an interrupt comes")
        modrm, imm, regs, register_form, kind = OPCODES[opcode]
        if modrm:
            if at == len(code):
                raise Refused(where + " is cut off")
            byte = code[at]
            at += 1
            mod, reg, rm = byte >> 6, byte >> 3 & 7, byte & 7
            if regs is not None and reg not in regs:
                raise Refused(where + f" with ModRM reg field {reg} is not an 8086 instruction")
            if mod == 3 and not register_form:
                raise Refused(where + " takes a memory operand only")
            if opcode in (0xF6, 0xF7) and reg == 0:
                imm = 1 if opcode == 0xF6 else 2  # test r/m, immediate
            if opcode == 0xFF and reg in (2, 3, 4, 5):
                kind = "indirect"
            if mod == 1:
                at += 1
            elif mod == 2 or (mod == 0 and rm == 6):
                at += 2
        operand = code[at:at + imm]
        at += imm
        if at > len(code):
            raise Refused(where + " is cut off at the end of the code")
        if kind == "indirect":
            raise Refused(where + " jumps or calls far or through memory: where it lands "
                          "cannot be checked")
        if kind == "rel8":
            targets.append((origin + start, origin + at + struct.unpack("<b", operand)[0]))
        elif kind == "rel16":
            targets.append((origin + start, (origin + at + struct.unpack("<h", operand)[0])
                            & 0xFFFF))
    if opcode not in LAST_OPCODES:
        raise Refused(f"the code at {origin:04X}h runs off its end into what follows")
    return starts, targets


def code_sections(elf):
    """(entry, [(name, address, bytes)]) of the executable sections of a
    32-bit little-endian ELF file, and the allocated sections with contents."""
    if elf[:4] != b"\x7fELF" or elf[4] != 1 or elf[5] != 1:
        raise Refused("not a 32-bit little-endian ELF file")
    entry = struct.unpack_from("<I", elf, 24)[0]
    shoff = struct.unpack_from("<I", elf, 32)[0]
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", elf, 46)
    headers = [struct.unpack_from("<IIIIIIIIII", elf, shoff + i * shentsize)
               for i in range(shnum)]
    names = headers[shstrndx]

    def name(header):
        at = names[4] + header[0]
        return elf[at:elf.index(b"\0", at)].decode()

    code, loaded = [], []
    for header in headers:
        _, kind, flags, address, offset, size = header[:6]
        if kind != SHT_PROGBITS or not flags & SHF_ALLOC or size == 0:
            continue
        section = (name(header), address, elf[offset:offset + size])
        loaded.append(section)
        if flags & SHF_EXECINSTR:
            code.append(section)
    return entry, code, loaded


def check(elf, com):
    entry, code, loaded = code_sections(elf)
    if entry != COM_ORIGIN:
        raise Refused(f"the program starts at {entry:04X}h, not at {COM_ORIGIN:04X}h")
    if not code:
        raise Refused("the program has no code")
    for name, address, contents in loaded:
        if com[address - COM_ORIGIN:address - COM_ORIGIN + len(contents)] != contents:
            raise Refused(f"the .COM file does not hold {name} as the ELF file has it")
    return check_code([(address, contents) for _, address, contents in code])


def check_code(pieces):
    """Decodes [(address, bytes)] of code, which DOS enters at 100h;
    returns (bytes, instructions), or Refused."""
    starts, targets = set(), []
    for address, contents in pieces:
        found, jumps = decode(contents, address)
        starts |= found
        targets += jumps
    if COM_ORIGIN not in starts:
        raise Refused(f"{COM_ORIGIN:04X}h, where DOS enters the program, is no instruction "
                      f"of the code")
    for source, target in targets:
        if target not in starts:
            raise Refused(f"{source:04X}h: jumps to {target:04X}h, which is no instruction "
                          f"of the code")
    return sum(len(contents) for _, contents in pieces), len(starts)


def main():
    elf_path, com_path = sys.argv[1:3]
    with open(elf_path, "rb") as f:
        elf = f.read()
    with open(com_path, "rb") as f:
        com = f.read()
    program = os.path.basename(com_path)
    try:
        size, count = check(elf, com)
    except Refused as problem:
        os.remove(com_path)
        print(f"{program} is not 8086 code: {problem}", file=sys.stderr)
        return 1
    print(f"-- {program}: {count} instructions in {size} bytes of code, all of them the 8086's")
    return 0


if __name__ == "__main__":
    sys.exit(main())
