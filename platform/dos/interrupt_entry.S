// The entry of the program's hardware interrupt handler. The compiler's own
// interrupt attribute ends with a 32-bit IRETD under -m16 and leaves DS as
// the interrupted code had it, so the entry is written here: it saves every
// register, points DS and ES at the program, moves to a stack of its own
// (the interrupt may come while the BIOS or DOS runs on theirs), calls the
// handler, and returns with a 16-bit IRET. Interrupts stay disabled all the
// way through, so one stack serves every interrupt.

#define INTERRUPT_STACK_SIZE 512

    .code16
    .section .text.interrupt_entry, "ax", @progbits
    .globl interruptEntry
interruptEntry:
    pushal
    push %ds
    push %es
    push %cs
    pop %ds
    push %cs
    pop %es
    mov %ss, interruptedSs
    mov %esp, interruptedEsp
    push %cs
    pop %ss
    mov $interruptStackTop, %esp
    cld
    calll *interruptHandler
    mov interruptedSs, %ss
    mov interruptedEsp, %esp
    pop %es
    pop %ds
    popal
    iret

    .section .bss.interrupt_entry, "aw", @nobits
    .balign 4
interruptedEsp:
    .skip 4
interruptedSs:
    .skip 2
    .balign 4
    .skip INTERRUPT_STACK_SIZE
interruptStackTop:
