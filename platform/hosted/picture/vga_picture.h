// Pictures of the emulated VGA: what its 80x25 colour text mode puts on the
// monitor, dot for dot (720x400: 9x16 character cells), drawn from text
// memory, the CRT controller's start address and preset row scan, the
// character generator's font and the BIOS's text palette.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/hosted/vga_palette.h"

namespace picture {

constexpr int CELL_WIDTH = 9;  // eight dots of the glyph and one gap column
constexpr int CELL_HEIGHT = 16;
constexpr int TEXT_COLUMNS = 80;
constexpr int TEXT_ROWS = 25;
constexpr int DISPLAY_WIDTH = TEXT_COLUMNS * CELL_WIDTH;  // 720
constexpr int DISPLAY_HEIGHT = TEXT_ROWS * CELL_HEIGHT;   // 400
constexpr size_t TEXT_MEMORY_SIZE = 0x8000;               // B800h window
constexpr int PALETTE_SIZE = hosted::VGA_COLOUR_COUNT;

using hosted::Rgb;
inline constexpr const Rgb (&VGA_PALETTE)[PALETTE_SIZE] = hosted::VGA_COLOURS;

// Palette indexes 0-15, one byte a pixel, row after row.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A character generator's font: 256 glyphs of 16 dot lines, bit 7 the
// leftmost dot, in the layout the VGA BIOS hands out (int 10h AX=1130h) and
// DOS font files keep: glyph after glyph, 4096 bytes.
constexpr int FONT_GLYPHS = 256;
constexpr size_t FONT_SIZE = static_cast<size_t>(FONT_GLYPHS) * CELL_HEIGHT;

struct Font {
    uint8_t glyphs[FONT_GLYPHS][CELL_HEIGHT];
};
static_assert(sizeof(Font) == FONT_SIZE, "a font is the BIOS's table, byte for byte");

// The font of the emulated VGA: the console font taken at build time.
const Font& consoleFont();

// A font in the BIOS's layout read from `path` (another machine's character
// generator, to draw our pictures exactly as it does). False with `error`
// set (one line naming the file) when the file cannot be read or is not
// 4096 bytes.
bool readFont(const std::string& path, Font& font, std::string& error);

// The display registers a picture depends on.
struct DisplayState {
    uint16_t startAddress;  // CRTC 0Ch/0Dh, in character cells
    uint8_t presetRowScan;  // CRTC 08h bits 0-4
};

// What blinks in a text mode: the cursor, and the characters whose
// attribute has bit 7 set (mode 3 leaves the attribute controller's blink
// enable on). The default is the still picture: no cursor, glyphs lit.
struct Blinking {
    bool cursorLit = false;       // the cursor is on and in its lit phase
    uint16_t cursorAddress = 0;   // CRTC 0Eh/0Fh, in cells from the start of text memory
    uint8_t cursorStartLine = 0;  // CRTC 0Ah bits 0-4
    uint8_t cursorEndLine = 0;    // CRTC 0Bh bits 0-4
    bool charactersLit = true;    // blinking characters show their glyph
};

// The VGA's blink counter counts frames: the cursor is lit for 8 frames of
// every 16, blinking characters for 16 of every 32. From the cursor
// registers as they stand (CRTC 0Ah, 0Bh, 0Eh, 0Fh): a start line with
// bit 5 set, or below the end line, shows no cursor.
Blinking blinkingInFrame(uint64_t frameNumber, uint8_t cursorStartRegister,
                         uint8_t cursorEndRegister, uint16_t cursorAddress);

// The cursor's registers as a program last wrote them: CRTC 0Ah (its start
// line; bit 5 hides it), 0Bh (its end line) and 0Eh/0Fh (its cell).
struct CursorRegisters {
    uint8_t start = 0;
    uint8_t end = 0;
    uint16_t address = 0;
};
bool operator==(const CursorRegisters& a, const CursorRegisters& b);

// Reads them through `crtcRegister`, the machine's (or the scripted PC's)
// reader of CRT controller registers.
CursorRegisters readCursorRegisters(uint8_t (*crtcRegister)(uint8_t index));

Blinking blinkingInFrame(uint64_t frameNumber, const CursorRegisters& cursor);

// Whether the blink can change the picture of `display`: a cell with its
// blink bit among the cells it shows (the 25 rows from its start, and the
// row a preset row scan brings in below them), or the cursor, when on, in
// one of those cells.
bool blinkingCharacterShown(const uint8_t* textMemory, DisplayState display);
bool cursorShown(const CursorRegisters& cursor, DisplayState display);

// The 720x400 picture of one frame. `textMemory` is the whole 32 KB window;
// display line y shows dot line (presetRowScan + y) mod 16 of the row that
// begins (presetRowScan + y) div 16 rows after the start address, the cell
// address wrapping at 32 KB. The glyphs come from `font`. The cursor covers
// the eight glyph dots of its lines in the cell's foreground colour.
Image renderDisplay(const uint8_t* textMemory, DisplayState display,
                    const Font& font = consoleFont(), const Blinking& blinking = Blinking{});
// The same into `image`, whose storage is kept from one frame to the next.
void renderDisplay(const uint8_t* textMemory, DisplayState display, const Font& font,
                   const Blinking& blinking, Image& image);

}  // namespace picture
