// BIOS keyboard input and the VGA CRT controller: display start, preset row
// scan, and pacing by the vertical retrace.
#pragma once

#include <stdint.h>

constexpr uint16_t CRTC_INDEX = 0x3D4;
constexpr uint16_t CRTC_DATA = 0x3D5;
constexpr uint16_t INPUT_STATUS_1 = 0x3DA;

constexpr uint8_t CRTC_PRESET_ROW_SCAN = 0x08;
constexpr uint8_t CRTC_START_HIGH = 0x0C;
constexpr uint8_t CRTC_START_LOW = 0x0D;

constexpr uint8_t STATUS_VERTICAL_RETRACE = 0x08;

// Scan codes (the high byte of a key code).
constexpr uint8_t SCAN_ESC = 1;
constexpr uint8_t SCAN_ENTER = 28;
constexpr uint8_t SCAN_HOME = 71;
constexpr uint8_t SCAN_UP = 72;
constexpr uint8_t SCAN_PGUP = 73;
constexpr uint8_t SCAN_END = 79;
constexpr uint8_t SCAN_DOWN = 80;
constexpr uint8_t SCAN_PGDN = 81;

constexpr uint16_t SCAN_LINES_PER_ROW = 16;
constexpr uint16_t CELLS_PER_ROW = 80;

uint16_t readKey();
void setTypematic(uint8_t delayCode, uint8_t rateCode);
void waitInRetrace();
void waitOutOfRetrace();
void setDisplayStart(uint16_t address);
void setPresetRowScan(uint8_t value);
void setScrollLine(uint16_t scanLine);
