// The emulated VGA's 80x25 picture on a terminal: the VGA's 16 colours as
// terminal colours, and the escape sequences that bring the terminal's
// screen from what it shows to the next picture, sending only the cells
// that changed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hosted/frontend.h"
#include "platform/hosted/vga_palette.h"

namespace terminal {

using Picture = hosted::Cell[hosted::SCREEN_ROWS][hosted::SCREEN_COLUMNS];

using hosted::Rgb;
using hosted::VGA_COLOUR_COUNT;
using hosted::VGA_COLOURS;

// The nearest colour of the xterm 256-colour palette (its 6x6x6 cube and
// grey ramp; never 0-15, which terminals let the user redefine).
uint8_t nearestPaletteColour(Rgb colour);

enum class ColourDepth { TRUECOLOR, PALETTE_256 };

// Terminals announce 24-bit colour through COLORTERM ("truecolor" or
// "24bit"); without it the 256-colour palette is the safe choice.
ColourDepth colourDepthFor(const char* colorterm);

// Attribute byte: bits 0-3 foreground, 4-6 background, 7 blink (a VGA's
// text modes start with blinking enabled, so bit 7 is not a bright
// background).
constexpr uint8_t ATTRIBUTE_FOREGROUND = 0x0F;
constexpr uint8_t ATTRIBUTE_BACKGROUND = 0x70;
constexpr uint8_t ATTRIBUTE_BLINK = 0x80;
constexpr int ATTRIBUTE_BACKGROUND_SHIFT = 4;

// The select graphic rendition sequence for an attribute byte.
std::string graphicRendition(uint8_t attribute, ColourDepth depth);

// Whether a cell lights any pixel: a glyph in a colour of its own, or a
// background other than black.
bool cellIsLit(hosted::Cell cell);

// What the terminal's screen is known to show.
struct ScreenPainter {
    Picture shown;
    bool known;  // false: repaint every cell next time (a new screen, a resize)
    ColourDepth depth;
};

// Appends to `out` the sequences that turn the terminal's screen (top-left
// 80x25 cells, autowrap off) from `painter.shown` into `picture`, and
// records `picture` as shown. Appends nothing when nothing changed.
void paintPicture(ScreenPainter& painter, const Picture& picture, std::string& out);

}  // namespace terminal
