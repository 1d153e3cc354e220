// Program entry of a .COM file: DOS has loaded the whole image at CS:100h,
// with CS = DS = ES = SS pointing at the program segment prefix, and jumps
// here. This file owns everything up to the first C++ call: the processor
// test, the memory test, the zeroed .bss, the program's own stack, FS on
// video memory, and the handlers that keep DOS from ending the program
// behind its back (Ctrl-C, critical disk errors).
//
// The compiler's code uses 32-bit registers and operand prefixes: on an 8086
// or a 286 the first such instruction would crash the machine, so everything
// before __cpu_checked is plain 8086 code, and a machine below a 386 gets a
// clear message and an exit code instead.

#define DOS_INT 0x21
#define DOS_DISPLAY_STRING 0x09
#define DOS_SET_VECTOR 0x25
#define DOS_EXIT 0x4C

#define VECTOR_CTRL_BREAK 0x23
#define VECTOR_CRITICAL_ERROR 0x24
#define CRITICAL_ERROR_FAIL 3

#define PSP_MEMORY_TOP 0x02
#define VIDEO_SEGMENT 0xB800

#define FLAGS_HIGH_NIBBLE 0xF000
#define FLAGS_IOPL_NT 0x7000

    .code16
    .section .text.crt0, "ax", @progbits
    .globl _start
_start:
    // Bits 12-15 of the flags cannot be cleared on an 8086/8088 (and its
    // relatives); bits 12-14 cannot be set on a 286 in real mode.
    pushf
    pop %cx
    mov %cx, %ax
    and $~FLAGS_HIGH_NIBBLE & 0xFFFF, %ax
    push %ax
    popf
    pushf
    pop %ax
    and $FLAGS_HIGH_NIBBLE, %ax
    cmp $FLAGS_HIGH_NIBBLE, %ax
    je .Lrefuse
    mov %cx, %ax
    or $FLAGS_IOPL_NT, %ax
    push %ax
    popf
    pushf
    pop %ax
    push %cx
    popf
    test $FLAGS_IOPL_NT, %ax
    jnz .Lcpu_ok
.Lrefuse:
    mov $needs386Message, %dx
.Lrefuse_with_message:
    mov $DOS_DISPLAY_STRING, %ah
    int $DOS_INT
    mov $__refusal_exit_code, %al
    mov $DOS_EXIT, %ah
    int $DOS_INT
.Lcpu_ok:
    .globl __cpu_checked
__cpu_checked:

    // DOS gives a .COM all the memory it has, but that may be less than the
    // 64 KB the image, the .bss and the stack are laid out in.
    mov PSP_MEMORY_TOP, %ax
    mov %cs, %bx
    sub %bx, %ax
    cmp $__memory_paragraphs, %ax
    jae .Lmemory_ok
    mov $noMemoryMessage, %dx
    jmp .Lrefuse_with_message
.Lmemory_ok:

    // DOS leaves whatever was in memory before: .bss starts out zero only
    // because we make it so.
    cld
    mov $__bss_start, %di
    mov $__bss_end, %cx
    sub %di, %cx
    xor %al, %al
    rep stosb
#include "stack_fill.inc"
    // The compiler addresses the stack through ESP.
    movzwl %sp, %esp
    xor %ebp, %ebp

    mov $VIDEO_SEGMENT, %ax
    mov %ax, %fs

    // DOS calls int 23h when it sees Ctrl-C or Ctrl-Break during one of our
    // calls, and its own handler ends the program right there: between two
    // file operations, with an exit code the program never chose. Ours lets
    // the call go on; the program reads its keys through the BIOS anyway.
    mov $(DOS_SET_VECTOR << 8) | VECTOR_CTRL_BREAK, %ax
    mov $ignoreCtrlBreak, %dx
    int $DOS_INT
    // A write-protected or failing disk would stop at DOS's "Abort, Retry,
    // Fail?" question, and Abort too ends the program behind its back. We
    // answer Fail: the call returns an ordinary error, which the program
    // judges as its own rules say. DOS restores both vectors at exit.
    mov $(DOS_SET_VECTOR << 8) | VECTOR_CRITICAL_ERROR, %ax
    mov $failCriticalError, %dx
    int $DOS_INT

    calll dosStart

ignoreCtrlBreak:
    iret

failCriticalError:
    mov $CRITICAL_ERROR_FAIL, %al
    iret

    .section .rodata.crt0, "a", @progbits
needs386Message:
    .ascii "I can't find a 386SX or higher in your machine. I need one.\r\n"
    .ascii "Have a sad DOS (without a 386 it sure will be).\r\n$"
noMemoryMessage:
#include "no_memory_message.inc"
