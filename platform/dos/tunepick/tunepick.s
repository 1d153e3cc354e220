# TUNEPICK.COM: the music selector, for every PC from the 8086 on.
#
# The compiler makes 386 code only, and nothing in choosing a tune needs a
# 386, so this program is written for the 8086 by hand and assembled with the
# 8086's instruction set alone (.arch i8086: the assembler refuses anything
# later). It holds no rule of its own: tunepick_tables.inc, written at build
# time by trace_core from the core's tunepick/tunepick.cpp, gives the video
# mode, the menu text, and for each key that chooses, its renames and exit
# code. This file plays that table back: set the mode, show the menu, wait
# for a key of the table, do its renames in order, exit.
#
# The start is the one every program of ours has: enough memory, our own
# stack filled with a pattern (tests read back how deep it went), and the
# Ctrl-Break and critical-error handlers that keep DOS from ending the
# program between two renames.

    .code16
    .arch i8086

    .equ DOS_INT, 0x21
    .equ DOS_DISPLAY_STRING, 0x09
    .equ DOS_SET_VECTOR, 0x25
    .equ DOS_RENAME, 0x56
    .equ DOS_EXIT, 0x4C
    .equ BIOS_VIDEO_INT, 0x10
    .equ BIOS_KEYBOARD_INT, 0x16
    .equ BIOS_READ_KEY, 0x00

    .equ VECTOR_CTRL_BREAK, 0x23
    .equ VECTOR_CRITICAL_ERROR, 0x24
    .equ CRITICAL_ERROR_FAIL, 3

    .equ PSP_MEMORY_TOP, 0x02

    # A choice in the table: character code, exit code, address of its
    # rename list.
    .equ CHOICE_EXIT_CODE, 1
    .equ CHOICE_RENAMES, 2
    .equ CHOICE_SIZE, 4

    .text
    .globl _start
_start:
    # DOS gives a .COM all the memory it has, but that may be less than the
    # image and the stack take.
    mov PSP_MEMORY_TOP, %ax
    mov %cs, %bx
    sub %bx, %ax
    cmp $__memory_paragraphs, %ax
    jae memoryOk
    mov $noMemoryMessage, %dx
    mov $DOS_DISPLAY_STRING, %ah
    int $DOS_INT
    mov $__refusal_exit_code, %al
    mov $DOS_EXIT, %ah
    int $DOS_INT
memoryOk:

    cld
    .include "stack_fill.inc"

    # DOS calls int 23h when it sees Ctrl-C or Ctrl-Break during one of our
    # calls, and its own handler would end the program there, with one
    # module moved and the next not. Ours lets the call go on. A failing
    # disk would stop at "Abort, Retry, Fail?", and Abort ends the program
    # as well; we answer Fail, and a failed rename leaves both names as they
    # were. DOS restores both vectors at exit.
    mov $(DOS_SET_VECTOR << 8) | VECTOR_CTRL_BREAK, %ax
    mov $ignoreCtrlBreak, %dx
    int $DOS_INT
    mov $(DOS_SET_VECTOR << 8) | VECTOR_CRITICAL_ERROR, %ax
    mov $failCriticalError, %dx
    int $DOS_INT

    mov $VIDEO_MODE, %ax  # AH=00h: set video mode AL
    int $BIOS_VIDEO_INT
    mov $menuText, %dx
    mov $DOS_DISPLAY_STRING, %ah
    int $DOS_INT

    # Only the character code counts: the keypad's digits choose like the
    # main keyboard's, and keys without a character are passed over.
waitForKey:
    mov $BIOS_READ_KEY, %ah
    int $BIOS_KEYBOARD_INT
    mov $choices, %bx
    mov $CHOICE_COUNT, %cx
findChoice:
    cmp (%bx), %al
    je chosen
    add $CHOICE_SIZE, %bx
    loop findChoice
    jmp waitForKey

    # DS:DX the old name, ES:DI the new one (DS = ES = CS in a .COM). DOS's
    # rename never replaces an existing name; the table's order makes that
    # the rule that puts each module in its place. No result is looked at.
chosen:
    cld
    mov CHOICE_RENAMES(%bx), %si
nextRename:
    lodsw
    test %ax, %ax
    jz renamed
    mov %ax, %dx
    lodsw
    mov %ax, %di
    mov $DOS_RENAME, %ah
    int $DOS_INT
    jmp nextRename
renamed:
    mov CHOICE_EXIT_CODE(%bx), %al
    mov $DOS_EXIT, %ah
    int $DOS_INT

ignoreCtrlBreak:
    iret

failCriticalError:
    mov $CRITICAL_ERROR_FAIL, %al
    iret

    .section .rodata
noMemoryMessage:
    .include "no_memory_message.inc"

    .include "tunepick_tables.inc"
