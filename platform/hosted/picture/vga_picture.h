// Pictures of the emulated VGA: what its 80x25 colour text mode puts on the
// monitor, dot for dot (720x400: 9x16 character cells), drawn from text
// memory, the CRT controller's start address and preset row scan, the
// character generator's font and the BIOS's text palette. Also the BIOS
// teletype that DOS writes its console output through, so that a program
// that prints its screen (tunepick) can be pictured as a PC shows it.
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

// The 720x400 picture of one frame. `textMemory` is the whole 32 KB window;
// display line y shows dot line (presetRowScan + y) mod 16 of the row that
// begins (presetRowScan + y) div 16 rows after the start address, the cell
// address wrapping at 32 KB. The glyphs come from `font`.
Image renderDisplay(const uint8_t* textMemory, DisplayState display,
                    const Font& font = consoleFont());

// The BIOS teletype (int 10h AH=0Eh) as DOS drives it for console output
// in mode 3 page 0: CR, LF, backspace and bell act, a tab moves to the next
// multiple of eight, everything else is a glyph written over the cell's
// character, keeping its attribute; the cursor wraps at column 80 and the
// screen scrolls up at the bottom, the new row blank in light grey.
struct Teletype {
    int row = 0;
    int column = 0;
};

void typeOnScreen(uint8_t* textMemory, Teletype& cursor, const uint8_t* bytes, size_t count);

}  // namespace picture
