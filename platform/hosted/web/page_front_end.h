// The page's front end: the emulated PC attached to a browser tab. The PC's
// own time is paced by the page's monotonic clock; a wait returns to the
// browser's event loop
// (the module is built with Asyncify) until its deadline or the next key;
// keys come from the page's keyboard events by their place on the
// keyboard; every frame the machine presents is kept as the newest picture,
// which the page draws at its own refresh; standard output goes through the
// BIOS teletype onto the screen, as DOS's console output does on a PC.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/hosted/frontend.h"
#include "platform/hosted/key_positions.h"

namespace web {

// One frame as the display presented it: the retrace before it, its start
// address and the preset row scan latched at its start, how many times the
// screen's text had changed by then, whether the page drew its picture (a
// newer frame can replace it before the page's next refresh), how late the
// picture was drawn against the frame's start on the host's clock, and how
// far the PC's time lagged the host's when the frame was presented
// (microseconds).
struct LoggedFrame {
    uint32_t number;
    uint16_t startAddress;
    uint8_t presetRowScan;
    uint8_t shown;
    uint32_t textVersion;
    int32_t lateUs;
    int32_t lagUs;
};
static_assert(sizeof(LoggedFrame) == 20, "the page reads the log 20 bytes a frame");

hosted::FrontEnd& pageFrontEnd();

// A key from the page; false when no PC key sits at `code`. Keys wait in
// order until the machine takes them, however long the tab was hidden, and
// reach the PC at the machine time of their moment: `atMs` on the page's
// clock (emscripten_get_now), or, when 0, the moment of this call.
bool pageKey(const char* code, hosted::KeyEvent::Kind kind, uint32_t unicode,
             const hosted::KeyModifiers& modifiers, double atMs);

// Draws the newest frame into the RGBA picture if anything in it changed
// since the last draw (the cursor and the blinking characters in the
// frame's phase included). True when the picture changed.
bool drawPicture();
const uint8_t* picturePixels();  // 720x400, four bytes a dot

// Every frame since power-on, in order, up to a limit, the one on the
// display now last; `count` is set to the number kept.
const LoggedFrame* frameLog(size_t& count);

}  // namespace web
