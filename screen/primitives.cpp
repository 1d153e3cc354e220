// Owns the lowest layer of the text screen: keys through the BIOS keyboard
// service, the typematic rate, and the CRT controller's display start and
// preset row scan, paced by the vertical retrace.
#include "screen/primitives.h"

#include "platform/platform.h"

namespace {

// CRTC register 08h: bits 7-5 belong to other functions (byte panning) and
// are kept; bit 4 is left clear; bits 3-0 hold the scan lines skipped at the
// top of the first row (a cell is 16 lines high here, so 0-15 suffices).
constexpr uint8_t PRESET_ROW_SCAN_KEEP = 0xE0;
constexpr uint8_t PRESET_ROW_SCAN_LINES = 0x0F;

// A VGA starts a retrace every 14.3 ms and ends it 64 us later. A wait that
// has not seen the state it waits for after more than two ticks of the BIOS
// clock (at least 110 ms, eight frames) is on a display without a VGA's
// status register at 3DAh: a monochrome or Hercules card, whose ports lie at
// 3Bxh, leaves that port floating, so it reads FFh with the bit always set.
// The user may have chosen to go on without a VGA: the wait then gives up,
// so that the program goes on, one step in every such wait, and never hangs.
constexpr uint16_t RETRACE_PATIENCE_TICKS = 2;

bool inVerticalRetrace() {
    return (inPort(INPUT_STATUS_1) & STATUS_VERTICAL_RETRACE) != 0;
}

void waitForRetraceState(bool inRetrace) {
    const uint16_t start = biosTickCount();
    while (inVerticalRetrace() != inRetrace) {
        if (static_cast<uint16_t>(biosTickCount() - start) > RETRACE_PATIENCE_TICKS) {
            return;
        }
    }
}

}  // namespace

uint16_t readKey() {
    return biosReadKey();
}

void setTypematic(uint8_t delayCode, uint8_t rateCode) {
    biosSetTypematic(delayCode, rateCode);
}

// Busy polls on the status register; on a VGA the timer is only looked at
// between polls and never holds a wait up.
void waitInRetrace() {
    waitForRetraceState(true);
}

void waitOutOfRetrace() {
    waitForRetraceState(false);
}

// The two halves of the start address must not be split by an interrupt
// handler that touches the CRTC index register in between; the CRTC latches
// the pair only at the next retrace, so the order high-then-low is harmless.
void setDisplayStart(uint16_t address) {
    disableInterrupts();
    outPort(CRTC_INDEX, CRTC_START_HIGH);
    outPort(CRTC_DATA, static_cast<uint8_t>(address >> 8));
    outPort(CRTC_INDEX, CRTC_START_LOW);
    outPort(CRTC_DATA, static_cast<uint8_t>(address & 0xFF));
    enableInterrupts();
}

void setPresetRowScan(uint8_t value) {
    outPort(CRTC_INDEX, CRTC_PRESET_ROW_SCAN);
    const uint8_t old = inPort(CRTC_DATA);
    outPort(CRTC_DATA,
            static_cast<uint8_t>((old & PRESET_ROW_SCAN_KEEP) | (value & PRESET_ROW_SCAN_LINES)));
}

// The start address is latched when the retrace begins and the row scan when
// the next frame begins: setting the address while the frame is drawn and the
// row scan inside the retrace makes both take effect on the same frame, and
// leaves the caller at the start of a retrace, one call per frame.
void setScrollLine(uint16_t scanLine) {
    waitOutOfRetrace();
    setDisplayStart(static_cast<uint16_t>((scanLine / SCAN_LINES_PER_ROW) * CELLS_PER_ROW));
    waitInRetrace();
    setPresetRowScan(static_cast<uint8_t>(scanLine % SCAN_LINES_PER_ROW));
}
