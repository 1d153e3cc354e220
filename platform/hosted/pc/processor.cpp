// The emulated processor: the flags register as an 8086, a 286 or a 386
// shows it, the interrupt flag with CLI and STI, the interrupt vector table,
// the entry of an interrupt into the program's handler or the BIOS's, and
// IN and OUT, which reach the device that answers at the port.
#include <cstdio>

#include "platform/hosted/pc/pc.h"

namespace hosted {
namespace {

// What a read of a port that no device answers gives.
constexpr uint8_t FLOATING_BUS = 0xFF;

constexpr uint16_t FLAG_CARRY_ETC = 0x0FD7;  // bits 0-11 that a flags load keeps
constexpr uint16_t FLAG_ALWAYS_ONE = 0x0002;
constexpr uint16_t FLAG_INTERRUPT = 0x0200;
constexpr uint16_t FLAGS_IOPL_NT = 0x7000;
constexpr uint16_t FLAGS_HIGH_NIBBLE = 0xF000;

constexpr uint8_t KEYBOARD_VECTOR = 9;
constexpr uint16_t BIOS_SEGMENT = 0xF000;
constexpr uint16_t BIOS_KEYBOARD_ENTRY = 0xE987;
constexpr uint16_t BIOS_IRET_ENTRY = 0xFF53;
// Where the program's handlers appear to live: its code segment, one entry
// stub per registered handler.
constexpr uint16_t PROGRAM_SEGMENT = 0x1000;
constexpr uint16_t PROGRAM_ENTRY_BASE = 0x0100;
constexpr uint16_t PROGRAM_ENTRY_STRIDE = 0x10;
constexpr int MAX_PROGRAM_HANDLERS = 16;

struct Processor {
    uint16_t flags = FLAG_ALWAYS_ONE | FLAG_INTERRUPT;
    bool interruptsEnabled = true;
    InterruptVector vectors[256] = {};
    InterruptHandler programHandlers[MAX_PROGRAM_HANDLERS] = {};
    int programHandlerCount = 0;
};

Processor processor;

bool isBiosKeyboardEntry(InterruptVector vector) {
    return vector.segment == BIOS_SEGMENT && vector.offset == BIOS_KEYBOARD_ENTRY;
}

// Runs whatever vector 9 leads to: the BIOS's handler, or one of the
// program's through its entry stub. Anywhere else a real PC would run
// whatever bytes lie there.
void enterKeyboardInterrupt() {
    InterruptVector vector = processor.vectors[KEYBOARD_VECTOR];
    if (isBiosKeyboardEntry(vector)) {
        biosKeyboardHandler();
        return;
    }
    if (vector.segment == PROGRAM_SEGMENT && vector.offset >= PROGRAM_ENTRY_BASE) {
        int index = (vector.offset - PROGRAM_ENTRY_BASE) / PROGRAM_ENTRY_STRIDE;
        if ((vector.offset - PROGRAM_ENTRY_BASE) % PROGRAM_ENTRY_STRIDE == 0 &&
            index < processor.programHandlerCount) {
            processor.programHandlers[index]();
            return;
        }
    }
    char message[160];
    std::snprintf(message, sizeof message,
                  "keyboard interrupt through vector 9 = %04X:%04X, where no handler is",
                  vector.segment, vector.offset);
    fault(message);
}

}  // namespace

// ---------------------------------------------------------------- for the other parts

void powerOnProcessor() {
    processor = Processor{};
    for (InterruptVector& vector : processor.vectors) {
        vector = InterruptVector{BIOS_IRET_ENTRY, BIOS_SEGMENT};
    }
    processor.vectors[KEYBOARD_VECTOR] = InterruptVector{BIOS_KEYBOARD_ENTRY, BIOS_SEGMENT};
}

void serviceInterrupts() {
    loadKeyboardOutput();
    while (processor.interruptsEnabled && acceptKeyboardInterrupt()) {
        // The interrupt clears IF; the handler's IRET brings back the
        // interrupted code's flags, which had IF set.
        processor.interruptsEnabled = false;
        enterKeyboardInterrupt();
        processor.interruptsEnabled = true;
        loadKeyboardOutput();
    }
}

void setInterruptFlag(bool enabled) {
    processor.interruptsEnabled = enabled;
}

InterruptVector interruptVector(uint8_t number) {
    return processor.vectors[number];
}

void setInterruptVector(uint8_t number, InterruptVector vector) {
    processor.vectors[number] = vector;
}

bool biosOwnsKeyboardVector() {
    return isBiosKeyboardEntry(processor.vectors[KEYBOARD_VECTOR]);
}

// ---------------------------------------------------------------- machine.h

bool interruptsEnabled() {
    return processor.interruptsEnabled;
}

}  // namespace hosted

// ---------------------------------------------------------------- platform.h: processor

InterruptVector interruptEntryFor(InterruptHandler handler) {
    hosted::Processor& processor = hosted::processor;
    int index = 0;
    while (index < processor.programHandlerCount && processor.programHandlers[index] != handler) {
        ++index;
    }
    if (index == processor.programHandlerCount) {
        if (processor.programHandlerCount == hosted::MAX_PROGRAM_HANDLERS) {
            hosted::fault("too many interrupt handlers registered");
        }
        processor.programHandlers[processor.programHandlerCount++] = handler;
    }
    return InterruptVector{
        static_cast<uint16_t>(hosted::PROGRAM_ENTRY_BASE + index * hosted::PROGRAM_ENTRY_STRIDE),
        hosted::PROGRAM_SEGMENT};
}

uint8_t inPort(uint16_t port) {
    hosted::interruptiblePoint();
    uint8_t value = hosted::FLOATING_BUS;
    if (hosted::readKeyboardPort(port, value) || hosted::readInterruptControllerPort(port, value) ||
        hosted::readDisplayPort(port, value)) {
        return value;
    }
    return hosted::FLOATING_BUS;
}

void outPort(uint16_t port, uint8_t value) {
    hosted::interruptiblePoint();
    if (hosted::Probe* probe = hosted::attachedProbe()) {
        probe->portWritten(port, value, hosted::processor.interruptsEnabled);
    }
    // The device that decodes the port takes the byte; a port that none
    // decodes lets it go.
    if (!hosted::writeKeyboardPort(port, value) &&
        !hosted::writeInterruptControllerPort(port, value)) {
        hosted::writeDisplayPort(port, value);
    }
}

void disableInterrupts() {
    hosted::interruptiblePoint();
    hosted::processor.interruptsEnabled = false;
}

void enableInterrupts() {
    hosted::processor.interruptsEnabled = true;
    hosted::interruptiblePoint();
}

uint16_t readFlags() {
    hosted::interruptiblePoint();
    const hosted::Processor& processor = hosted::processor;
    uint16_t flags =
        static_cast<uint16_t>((processor.flags & ~hosted::FLAG_INTERRUPT) |
                              (processor.interruptsEnabled ? hosted::FLAG_INTERRUPT : 0));
    switch (hosted::machineDescription().cpu) {
        case hosted::Cpu::I8086:
            // Bits 12-15 are not there and always read as set.
            return static_cast<uint16_t>((flags & hosted::FLAG_CARRY_ETC) |
                                         hosted::FLAGS_HIGH_NIBBLE | hosted::FLAG_ALWAYS_ONE);
        case hosted::Cpu::I286:
            // In real mode the 286 cannot set IOPL and NT: they read clear.
            return static_cast<uint16_t>((flags & hosted::FLAG_CARRY_ETC) |
                                         hosted::FLAG_ALWAYS_ONE);
        case hosted::Cpu::I386:
            break;
    }
    return static_cast<uint16_t>((flags & (hosted::FLAG_CARRY_ETC | hosted::FLAGS_IOPL_NT)) |
                                 hosted::FLAG_ALWAYS_ONE);
}

void writeFlags(uint16_t flags) {
    hosted::processor.flags = flags;
    hosted::processor.interruptsEnabled = (flags & hosted::FLAG_INTERRUPT) != 0;
    hosted::interruptiblePoint();
}
