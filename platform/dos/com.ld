/* Layout of a .COM program: one 64 KB segment, the program segment prefix
   in its first 256 bytes, the image from 100h on, then .bss and the stack.
   Only the image is in the file; __stack_size and __refusal_exit_code come
   from the link command of each program. */
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.crt0))
        *(.text .text.*)
    }
    .rodata : {
        *(.rodata .rodata.*)
    }
    .data : {
        __init_array_start = .;
        KEEP(*(.init_array .init_array.*))
        __init_array_end = .;
        *(.data .data.*)
    }
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }
    .stack (NOLOAD) : ALIGN(16) {
        __stack_bottom = .;
        . += __stack_size;
    }
    __stack_top = .;
    __memory_paragraphs = (__stack_top + 15) / 16;

    /DISCARD/ : {
        *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*)
    }
}

ASSERT(__stack_top <= 0xFFF0, "the program, its .bss and its stack do not fit in one segment")
