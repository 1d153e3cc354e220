// The real PC behind platform/platform.h: each operation is the DOS, BIOS or
// processor service it is named after, as inline assembly. The program is a
// tiny-model .COM, so CS = DS = ES = SS throughout and a pointer's value is
// its offset in that one segment; FS stays on video memory (crt0 sets it).
#include "platform/platform.h"

#include <stdint.h>

namespace {

constexpr uint8_t DOS_CREATE = 0x3C;
constexpr uint8_t DOS_OPEN = 0x3D;
constexpr uint8_t DOS_CLOSE = 0x3E;
constexpr uint8_t DOS_READ = 0x3F;
constexpr uint8_t DOS_WRITE = 0x40;
constexpr uint8_t DOS_DELETE = 0x41;
constexpr uint8_t DOS_SEEK = 0x42;
constexpr uint8_t DOS_RENAME = 0x56;
constexpr uint8_t DOS_DISPLAY_STRING = 0x09;
constexpr uint8_t DOS_GET_VECTOR = 0x35;
constexpr uint8_t DOS_SET_VECTOR = 0x25;
constexpr uint8_t DOS_EXIT = 0x4C;

constexpr uint8_t BIOS_SET_VIDEO_MODE = 0x00;
constexpr uint8_t BIOS_SET_CURSOR_SHAPE = 0x01;
constexpr uint16_t BIOS_READ_DISPLAY_COMBINATION = 0x1A00;
constexpr uint8_t BIOS_READ_KEY = 0x00;
constexpr uint16_t BIOS_SET_TYPEMATIC = 0x0305;

// Fields of the program segment prefix, at the start of our segment.
constexpr uint16_t PSP_ENVIRONMENT_SEGMENT = 0x2C;

// The BIOS data area and the timer tick count in it.
constexpr uint16_t BIOS_DATA_SEGMENT = 0x40;
constexpr uint16_t BIOS_TICK_COUNT = 0x6C;
constexpr uint16_t PSP_COMMAND_TAIL = 0x80;
constexpr uint8_t COMMAND_TAIL_MAX = 127;

// DOS keeps the environment under 32 KB; a block without its final empty
// entry is not read past that.
constexpr uint16_t ENVIRONMENT_MAX = 0x8000;

constexpr uint16_t ah(uint8_t function) {
    return static_cast<uint16_t>(function << 8);
}
constexpr uint16_t ax(uint8_t function, uint8_t al) {
    return static_cast<uint16_t>(function << 8 | al);
}

// A byte of another segment, reached through GS, which the compiler never
// uses for anything of its own.
typedef volatile uint8_t __attribute__((address_space(256))) GsByte;
typedef volatile uint16_t __attribute__((address_space(256))) GsWord;

void loadGs(uint16_t segment) {
    asm volatile("mov %0, %%gs" : : "r"(segment) : "memory");
}

uint16_t codeSegment() {
    uint16_t segment;
    asm("mov %%cs, %0" : "=r"(segment));
    return segment;
}

uint8_t pspByte(uint16_t offset) {
    return *reinterpret_cast<volatile uint8_t*>(offset);
}

uint16_t pspWord(uint16_t offset) {
    return static_cast<uint16_t>(pspByte(offset) | pspByte(offset + 1) << 8);
}

DosResult dosCall(uint16_t axIn, uint16_t bx, uint16_t cx, const void* dx) {
    uint16_t axOut = axIn;
    bool failed;
    asm volatile("int $0x21" : "+a"(axOut), "=@ccc"(failed) : "b"(bx), "c"(cx), "d"(dx) : "memory");
    return {failed, axOut};
}

// Vectors that point into this program when it ends would send the next
// interrupt into freed memory. dosSetVector remembers what it replaced, and
// dosExit puts back whatever is still ours.
constexpr int HOOK_CAPACITY = 4;
struct Hook {
    uint8_t number;
    bool active;
    InterruptVector original;
};
Hook hooks[HOOK_CAPACITY];

void setVectorRaw(uint8_t number, InterruptVector vector) {
    uint16_t axInOut = ax(DOS_SET_VECTOR, number);
    asm volatile(
        "push %%ds\n\t"
        "mov %[segment], %%ds\n\t"
        "int $0x21\n\t"
        "pop %%ds"
        : "+a"(axInOut)
        : "d"(vector.offset), [segment] "r"(vector.segment)
        : "memory");
}

void restoreHookedVectors() {
    for (Hook& hook : hooks) {
        if (hook.active && dosGetVector(hook.number).segment == codeSegment()) {
            setVectorRaw(hook.number, hook.original);
        }
        hook.active = false;
    }
}

}  // namespace

// Set by the first dosSetVector. External on purpose: were it private, the
// compiler would see its only possible value and link the restore code into
// programs that never hook a vector (TUNEPICK.COM counts its bytes).
extern void (*dosBeforeExit)();
void (*dosBeforeExit)() = nullptr;

// Called by the interrupt entry in interrupt_entry.S.
extern "C" InterruptHandler interruptHandler;
InterruptHandler interruptHandler = nullptr;
extern "C" void interruptEntry();

// ---------------------------------------------------------------- DOS files

DosResult dosCreate(const char* name, uint16_t attributes) {
    return dosCall(ah(DOS_CREATE), 0, attributes, name);
}

DosResult dosOpen(const char* name, uint8_t accessMode) {
    return dosCall(ax(DOS_OPEN, accessMode), 0, 0, name);
}

DosResult dosClose(FileHandle handle) {
    return dosCall(ah(DOS_CLOSE), handle, 0, nullptr);
}

DosResult dosRead(FileHandle handle, void* buffer, uint16_t count) {
    return dosCall(ah(DOS_READ), handle, count, buffer);
}

DosResult dosWrite(FileHandle handle, const void* buffer, uint16_t count) {
    return dosCall(ah(DOS_WRITE), handle, count, buffer);
}

DosResult dosDelete(const char* name) {
    return dosCall(ah(DOS_DELETE), 0, 0, name);
}

DosResult dosRename(const char* from, const char* to) {
    uint16_t axOut = ah(DOS_RENAME);
    bool failed;
    asm volatile("int $0x21" : "+a"(axOut), "=@ccc"(failed) : "d"(from), "D"(to) : "memory");
    return {failed, axOut};
}

DosSeekResult dosSeek(FileHandle handle, uint8_t origin, int32_t offset) {
    const uint32_t distance = static_cast<uint32_t>(offset);
    uint16_t axOut = ax(DOS_SEEK, origin);
    uint16_t dxOut = static_cast<uint16_t>(distance);
    bool failed;
    asm volatile("int $0x21"
                 : "+a"(axOut), "+d"(dxOut), "=@ccc"(failed)
                 : "b"(handle), "c"(static_cast<uint16_t>(distance >> 16))
                 : "memory");
    if (failed) {
        return {true, axOut, 0};
    }
    return {false, 0, static_cast<uint32_t>(dxOut) << 16 | axOut};
}

void dosDisplayString(const char* text) {
    dosCall(ah(DOS_DISPLAY_STRING), 0, 0, text);
}

// ---------------------------------------------------------------- environment, command line

uint16_t dosEnvironmentValue(const char* name, char* value, uint16_t capacity) {
    const uint16_t segment = pspWord(PSP_ENVIRONMENT_SEGMENT);
    if (segment == 0) {
        return 0;  // the environment was given back to DOS
    }
    loadGs(segment);
    GsByte* environment = nullptr;
    // Entries are NAME=value, each zero-terminated; an empty entry ends the
    // block. Names are compared in upper case.
    uint16_t at = 0;
    while (at < ENVIRONMENT_MAX && environment[at] != 0) {
        uint16_t n = 0;
        bool same = true;
        for (; at < ENVIRONMENT_MAX && environment[at] != 0 && environment[at] != '='; ++at, ++n) {
            uint8_t c = environment[at];
            if (c >= 'a' && c <= 'z') {
                c = static_cast<uint8_t>(c - 'a' + 'A');
            }
            same = same && name[n] == static_cast<char>(c);
        }
        same = same && name[n] == 0 && at < ENVIRONMENT_MAX && environment[at] == '=';
        if (same) {
            uint16_t length = 0;
            for (++at; at < ENVIRONMENT_MAX && environment[at] != 0 && length < capacity; ++at) {
                value[length++] = static_cast<char>(environment[at]);
            }
            return length;
        }
        while (at < ENVIRONMENT_MAX && environment[at] != 0) {
            ++at;
        }
        ++at;
    }
    return 0;
}

uint8_t dosCommandTail(char* tail, uint8_t capacity) {
    uint8_t length = pspByte(PSP_COMMAND_TAIL);
    if (length > COMMAND_TAIL_MAX) {
        length = COMMAND_TAIL_MAX;
    }
    if (length > capacity) {
        length = capacity;
    }
    for (uint8_t i = 0; i < length; ++i) {
        tail[i] = static_cast<char>(pspByte(PSP_COMMAND_TAIL + 1 + i));
    }
    return length;
}

void dosExit(uint8_t code) {
    if (dosBeforeExit != nullptr) {
        dosBeforeExit();
    }
    asm volatile("int $0x21" : : "a"(ax(DOS_EXIT, code)) : "memory");
    __builtin_unreachable();
}

// ---------------------------------------------------------------- interrupt vectors

InterruptVector dosGetVector(uint8_t number) {
    uint16_t offset;
    uint16_t segment;
    // The answer comes in ES:BX; ES is ours again before the compiler sees it.
    asm volatile(
        "push %%es\n\t"
        "int $0x21\n\t"
        "mov %%es, %[segment]\n\t"
        "pop %%es"
        : "=b"(offset), [segment] "=r"(segment)
        : "a"(ax(DOS_GET_VECTOR, number))
        : "memory");
    return {offset, segment};
}

void dosSetVector(uint8_t number, InterruptVector vector) {
    const bool ours = vector.segment == codeSegment();
    Hook* free = nullptr;
    Hook* known = nullptr;
    for (Hook& hook : hooks) {
        if (hook.active && hook.number == number) {
            known = &hook;
        } else if (!hook.active && free == nullptr) {
            free = &hook;
        }
    }
    if (ours && known == nullptr && free != nullptr) {
        *free = {number, true, dosGetVector(number)};
        dosBeforeExit = restoreHookedVectors;
    } else if (!ours && known != nullptr) {
        known->active = false;
    }
    setVectorRaw(number, vector);
}

InterruptVector interruptEntryFor(InterruptHandler handler) {
    interruptHandler = handler;
    return {static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&interruptEntry)), codeSegment()};
}

// ---------------------------------------------------------------- BIOS video

// Some video BIOSes do not keep BP (nor the upper halves of the 32-bit
// registers, which they never heard of); the compiler relies on EBP. AX is
// always taken as changed: several functions return something in AL.
void biosSetVideoMode(uint8_t mode) {
    uint16_t axInOut = ax(BIOS_SET_VIDEO_MODE, mode);
    asm volatile("push %%ebp\n\tint $0x10\n\tpop %%ebp"
                 : "+a"(axInOut)
                 :
                 : "ebx", "ecx", "edx", "esi", "edi", "memory", "cc");
}

void biosSetCursorShape(uint8_t startLine, uint8_t endLine) {
    uint16_t axInOut = ah(BIOS_SET_CURSOR_SHAPE);
    uint16_t cx = static_cast<uint16_t>(startLine << 8 | endLine);
    asm volatile("push %%ebp\n\tint $0x10\n\tpop %%ebp"
                 : "+a"(axInOut), "+c"(cx)
                 :
                 : "ebx", "edx", "esi", "edi", "memory", "cc");
}

uint16_t biosReadDisplayCombination(uint16_t bx) {
    uint16_t axInOut = BIOS_READ_DISPLAY_COMBINATION;
    asm volatile("push %%ebp\n\tint $0x10\n\tpop %%ebp"
                 : "+a"(axInOut), "+b"(bx)
                 :
                 : "ecx", "edx", "esi", "edi", "memory", "cc");
    return bx;
}

// ---------------------------------------------------------------- BIOS data area

// One 16-bit load through GS: the timer interrupt cannot come between its
// two bytes.
uint16_t biosTickCount() {
    loadGs(BIOS_DATA_SEGMENT);
    return *reinterpret_cast<GsWord*>(BIOS_TICK_COUNT);
}

// ---------------------------------------------------------------- BIOS keyboard

uint16_t biosReadKey() {
    uint16_t key = ah(BIOS_READ_KEY);
    asm volatile("push %%ebp\n\tint $0x16\n\tpop %%ebp"
                 : "+a"(key)
                 :
                 : "ebx", "ecx", "edx", "esi", "edi", "memory", "cc");
    return key;
}

void biosSetTypematic(uint8_t delayCode, uint8_t rateCode) {
    uint16_t axInOut = BIOS_SET_TYPEMATIC;
    uint16_t bx = static_cast<uint16_t>(delayCode << 8 | rateCode);
    asm volatile("push %%ebp\n\tint $0x16\n\tpop %%ebp"
                 : "+a"(axInOut), "+b"(bx)
                 :
                 : "ecx", "edx", "esi", "edi", "memory", "cc");
}

// ---------------------------------------------------------------- processor

uint8_t inPort(uint16_t port) {
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

void outPort(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port) : "memory");
}

void disableInterrupts() {
    asm volatile("cli" : : : "memory");
}
void enableInterrupts() {
    asm volatile("sti" : : : "memory");
}

uint16_t readFlags() {
    uint16_t flags;
    asm volatile("pushfw\n\tpopw %0" : "=r"(flags) : : "memory");
    return flags;
}

void writeFlags(uint16_t flags) {
    asm volatile("pushw %0\n\tpopfw" : : "r"(flags) : "memory", "cc");
}

// ---------------------------------------------------------------- video memory

VideoByte* videoMemory() {
    return nullptr;
}  // offset 0 of segment B800h, through FS

// ---------------------------------------------------------------- start

// crt0 comes here with the machine ready: a 386, .bss zeroed, our stack, FS
// on video memory.
extern "C" [[noreturn]] void dosStart() {
    extern void (*const __init_array_start[])();
    extern void (*const __init_array_end[])();
    for (auto* init = __init_array_start; init != __init_array_end; ++init) {
        (*init)();
    }
    programMain();
}
