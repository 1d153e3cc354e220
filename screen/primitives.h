// BIOS keyboard input and the VGA CRT controller: display start, preset row
// scan, and pacing by the vertical retrace. The names of every port and
// register the program touches.
#pragma once

#include <stdint.h>

// The VGA's CRT controller and its input status register.
constexpr uint16_t CRTC_INDEX = 0x3D4;
constexpr uint16_t CRTC_DATA = 0x3D5;
constexpr uint16_t INPUT_STATUS_1 = 0x3DA;

constexpr uint8_t CRTC_PRESET_ROW_SCAN = 0x08;
constexpr uint8_t CRTC_START_HIGH = 0x0C;
constexpr uint8_t CRTC_START_LOW = 0x0D;

constexpr uint8_t STATUS_VERTICAL_RETRACE = 0x08;

// The keyboard controller and the interrupt controller, which the info
// viewer's own keyboard interrupt handler talks to.
constexpr uint8_t KEYBOARD_VECTOR = 0x09;  // IRQ 1
constexpr uint16_t KEYBOARD_DATA = 0x60;
constexpr uint16_t KEYBOARD_CONTROL = 0x61;  // port B of the keyboard controller
constexpr uint8_t KEYBOARD_ACKNOWLEDGE = 0x80;
constexpr uint16_t PIC_COMMAND = 0x20;
constexpr uint8_t PIC_END_OF_INTERRUPT = 0x20;

// Scan codes (the high byte of a key code).
constexpr uint8_t SCAN_ESC = 1;
constexpr uint8_t SCAN_ENTER = 28;
constexpr uint8_t SCAN_HOME = 71;
constexpr uint8_t SCAN_UP = 72;
constexpr uint8_t SCAN_PGUP = 73;
constexpr uint8_t SCAN_END = 79;
constexpr uint8_t SCAN_DOWN = 80;
constexpr uint8_t SCAN_PGDN = 81;
constexpr uint8_t SCAN_BREAK = 0x80;  // set in break codes, and in the E0h prefix

constexpr uint16_t SCAN_LINES_PER_ROW = 16;
constexpr uint16_t CELLS_PER_ROW = 80;

uint16_t readKey();
void setTypematic(uint8_t delayCode, uint8_t rateCode);
void waitInRetrace();
void waitOutOfRetrace();
void setDisplayStart(uint16_t address);
void setPresetRowScan(uint8_t value);
void setScrollLine(uint16_t scanLine);
