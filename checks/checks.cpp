// The display and processor checks: a VGA-class display, and a 386 or better.
// Each only answers; the warnings and prompts belong to the start-up sequence.
#include "checks/checks.h"

#include <stdint.h>

#include "platform/platform.h"

namespace {

// Display combination codes (int 10h AX=1A00h, BL) from 7 up are a VGA with a
// monochrome or colour display, an MCGA, or a display of no known type; below
// are none at all, MDA, CGA, EGA and PGA. A BIOS without the function leaves
// BL as it was handed in, 0.
constexpr uint8_t FIRST_VGA_CLASS_CODE = 0x07;
constexpr uint16_t NO_DISPLAY_CODE = 0x0000;

// Bits 12-14 of the flags are the I/O privilege level and the nested-task
// flag. An 80286 in real mode always reads them clear; a 386 keeps what is
// loaded. An 8086/8088 reads bits 12-15 as set whatever is loaded, so bit 15
// coming back set although it was loaded clear marks one.
constexpr uint16_t FLAGS_IOPL_AND_NT = 0x7000;
constexpr uint16_t FLAGS_BIT_15 = 0x8000;

// A start line below the end line: a VGA shows no cursor.
constexpr uint8_t CURSOR_HIDDEN_START = 1;
constexpr uint8_t CURSOR_HIDDEN_END = 0;

}  // namespace

bool hasVga() {
    uint16_t bx = biosReadDisplayCombination(NO_DISPLAY_CODE);
    return static_cast<uint8_t>(bx & 0xFF) >= FIRST_VGA_CLASS_CODE;
}

bool has386() {
    uint16_t saved = readFlags();
    writeFlags(FLAGS_IOPL_AND_NT);
    uint16_t readBack = readFlags();
    bool is386 = (readBack & FLAGS_IOPL_AND_NT) != 0 && (readBack & FLAGS_BIT_15) == 0;
    biosSetCursorShape(CURSOR_HIDDEN_START, CURSOR_HIDDEN_END);
    writeFlags(saved);
    return is386;
}
