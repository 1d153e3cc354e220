// The machine as the programs see it: the DOS, BIOS and hardware operations
// they use, one free function each, named after the service it stands for.
//
// Two backends implement this header: platform/dos (the real PC, inline asm)
// and platform/hosted (an emulated PC on Linux). The core includes nothing
// else that touches the machine, and never knows which backend it runs on.
//
// Results carry success or failure exactly as DOS reports it (carry flag and
// AX); the caller decides which outcomes it looks at.
#pragma once

#include <stdint.h>

// Chosen by the build from the backend's folder: defines VideoByte, the type
// of one byte of text video memory (an FS-relative far byte in real mode, a
// plain byte of the emulated VGA on Linux).
#include "video_memory.h"

// ---------------------------------------------------------------- DOS (int 21h)

using FileHandle = uint16_t;

constexpr FileHandle STDOUT_HANDLE = 1;

// Carry flag and AX after an int 21h call: on success `value` is the call's
// result (a handle, a byte count), on failure the DOS error code.
struct DosResult {
    bool failed;
    uint16_t value;
};

constexpr uint16_t DOS_ERROR_FILE_NOT_FOUND = 0x02;
constexpr uint16_t DOS_ERROR_PATH_NOT_FOUND = 0x03;
constexpr uint16_t DOS_ERROR_TOO_MANY_OPEN_FILES = 0x04;
constexpr uint16_t DOS_ERROR_ACCESS_DENIED = 0x05;
constexpr uint16_t DOS_ERROR_INVALID_HANDLE = 0x06;
constexpr uint16_t DOS_ERROR_NOT_SAME_DEVICE = 0x11;
constexpr uint16_t DOS_ERROR_WRITE_FAULT = 0x1D;
constexpr uint16_t DOS_ERROR_READ_FAULT = 0x1E;

constexpr uint8_t DOS_ACCESS_READ = 0;        // open: read only
constexpr uint8_t DOS_ACCESS_WRITE = 1;       // open: write only
constexpr uint8_t DOS_ACCESS_READ_WRITE = 2;  // open: read and write

constexpr uint16_t DOS_ATTRIBUTE_NORMAL = 0x00;

constexpr uint8_t DOS_SEEK_FROM_START = 0;
constexpr uint8_t DOS_SEEK_FROM_CURRENT = 1;
constexpr uint8_t DOS_SEEK_FROM_END = 2;

// File names are zero-terminated code page 437 strings without a path: the
// programs only ever work in the current directory. A read's or a write's
// value is the number of bytes it moved.
DosResult dosCreate(const char* name, uint16_t attributes);                 // AH=3Ch
DosResult dosOpen(const char* name, uint8_t accessMode);                    // AH=3Dh
DosResult dosClose(FileHandle handle);                                      // AH=3Eh
DosResult dosRead(FileHandle handle, void* buffer, uint16_t count);         // AH=3Fh
DosResult dosWrite(FileHandle handle, const void* buffer, uint16_t count);  // AH=40h
DosResult dosDelete(const char* name);                                      // AH=41h
DosResult dosRename(const char* from, const char* to);  // AH=56h, never replaces `to`

// AH=42h: DX:AX is the new position from the start of the file.
struct DosSeekResult {
    bool failed;
    uint16_t error;
    uint32_t position;
};
DosSeekResult dosSeek(FileHandle handle, uint8_t origin, int32_t offset);

// AH=09h: writes `text` to standard output up to, not including, its "$".
void dosDisplayString(const char* text);

// The value of the environment variable `name` (upper case) from the program's
// environment block, copied into `value` without a terminator, at most
// `capacity` bytes (DOS keeps values under 256). Returns its length; 0 for a
// missing variable as for an empty one.
uint16_t dosEnvironmentValue(const char* name, char* value, uint16_t capacity);

// The command tail from PSP:80h, without its length byte and final CR, copied
// into `tail`; at most 127 bytes. Returns its length.
uint8_t dosCommandTail(char* tail, uint8_t capacity);

// AH=4Ch.
[[noreturn]] void dosExit(uint8_t code);

// A real-mode interrupt vector, as AH=35h/25h take it.
struct InterruptVector {
    uint16_t offset;
    uint16_t segment;
};

InterruptVector dosGetVector(uint8_t number);               // AH=35h
void dosSetVector(uint8_t number, InterruptVector vector);  // AH=25h

// A hardware interrupt handler of the program. It runs with interrupts
// disabled and must acknowledge its device and the interrupt controller.
using InterruptHandler = void (*)();

// The vector that enters `handler` as a hardware interrupt handler: the
// backend's entry saves every register, reaches the program's data, calls it,
// restores and returns with a 16-bit IRET. One handler at a time.
InterruptVector interruptEntryFor(InterruptHandler handler);

// ---------------------------------------------------------------- BIOS video (int 10h)

void biosSetVideoMode(uint8_t mode);                          // AH=00h
void biosSetCursorShape(uint8_t startLine, uint8_t endLine);  // AH=01h, CH and CL

// AX=1A00h with BX = `bx` on entry; returns BX afterwards. A BIOS without the
// function leaves BX as it was.
uint16_t biosReadDisplayCombination(uint16_t bx);

// ---------------------------------------------------------------- BIOS data area (segment 40h)

// The low word of the timer tick count at 0040:006Ch, which the BIOS's timer
// interrupt (IRQ 0) raises 18.2 times a second (1 193 182 Hz / 65 536) and
// sets back to 0 at midnight. Read as one word, so an interrupt never splits
// it; the difference of two readings, taken modulo 65 536, is the ticks
// between them.
uint16_t biosTickCount();

// ---------------------------------------------------------------- BIOS keyboard (int 16h)

// AH=00h: waits for a key; scan code high, character low.
uint16_t biosReadKey();

// AX=0305h: BH = delay code (0-3), BL = rate code (0-31).
void biosSetTypematic(uint8_t delayCode, uint8_t rateCode);

// ---------------------------------------------------------------- processor

uint8_t inPort(uint16_t port);
void outPort(uint16_t port, uint8_t value);

void disableInterrupts();  // CLI
void enableInterrupts();   // STI

uint16_t readFlags();             // PUSHF; POP
void writeFlags(uint16_t flags);  // PUSH; POPF

// ---------------------------------------------------------------- VGA text memory

// Byte 0 of the 32 KB of colour text memory at segment B800h.
VideoByte* videoMemory();

constexpr uint16_t VIDEO_MEMORY_SIZE = 0x8000;

// ---------------------------------------------------------------- the program

// Each program defines this; the backend calls it once the machine is ready.
// It ends with dosExit.
[[noreturn]] void programMain();
