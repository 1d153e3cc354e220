// The PC's ports, registers and bits that the tests and benchmarks look at,
// written out here from the hardware's documentation and never taken from
// the program's own names: a test that shared the program's constants would
// agree with a wrong one.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace ports {

// The interrupt controller: command and mask ports, and the end of interrupt
// a handler writes to the command port.
constexpr uint16_t PIC_COMMAND = 0x20;
constexpr uint16_t PIC_MASK = 0x21;
constexpr uint8_t PIC_END_OF_INTERRUPT = 0x20;

// The keyboard controller's data port and system control port B (bit 7
// acknowledges a byte to the keyboard); IRQ 1 arrives on vector 9.
constexpr uint16_t KEYBOARD_DATA = 0x60;
constexpr uint16_t SYSTEM_CONTROL_B = 0x61;
constexpr uint8_t KEYBOARD_VECTOR = 9;
// A keyboard byte with bit 7 set is a break (release); E0h announces a key
// of the cursor block.
constexpr uint8_t SCAN_BREAK_BIT = 0x80;
constexpr uint8_t SCAN_EXTENDED_PREFIX = 0xE0;

// The VGA's CRT controller (index and data port) and the input status
// register, whose bit 3 is set during the vertical retrace.
constexpr uint16_t CRTC_INDEX = 0x3D4;
constexpr uint16_t CRTC_DATA = 0x3D5;
constexpr uint16_t INPUT_STATUS_1 = 0x3DA;
constexpr uint8_t STATUS_VERTICAL_RETRACE = 0x08;

// CRT controller registers: the preset row scan (bits 0-4) and the display
// start address, high and low byte.
constexpr uint8_t CRTC_PRESET_ROW_SCAN = 0x08;
constexpr uint8_t CRTC_START_HIGH = 0x0C;
constexpr uint8_t CRTC_START_LOW = 0x0D;

// Returns at the start of the next vertical retrace, as a program finds it:
// out of any retrace under way, then into the next one.
inline void waitForRetraceStart() {
    while (inPort(INPUT_STATUS_1) & STATUS_VERTICAL_RETRACE) {
    }
    while (!(inPort(INPUT_STATUS_1) & STATUS_VERTICAL_RETRACE)) {
    }
}

}  // namespace ports
