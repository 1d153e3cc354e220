// Colours and the cell-by-cell painting of the terminal front end.
#include "platform/hosted/terminal/screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/hosted/terminal/cp437.h"

namespace terminal {

// clang-format off
const Rgb VGA_COLOURS[] = {
    {0x00, 0x00, 0x00},  // 0 black
    {0x00, 0x00, 0xAA},  // 1 blue
    {0x00, 0xAA, 0x00},  // 2 green
    {0x00, 0xAA, 0xAA},  // 3 cyan
    {0xAA, 0x00, 0x00},  // 4 red
    {0xAA, 0x00, 0xAA},  // 5 magenta
    {0xAA, 0x55, 0x00},  // 6 brown
    {0xAA, 0xAA, 0xAA},  // 7 light grey
    {0x55, 0x55, 0x55},  // 8 dark grey
    {0x55, 0x55, 0xFF},  // 9 light blue
    {0x55, 0xFF, 0x55},  // 10 light green
    {0x55, 0xFF, 0xFF},  // 11 light cyan
    {0xFF, 0x55, 0x55},  // 12 light red
    {0xFF, 0x55, 0xFF},  // 13 light magenta
    {0xFF, 0xFF, 0x55},  // 14 yellow
    {0xFF, 0xFF, 0xFF},  // 15 white
};
// clang-format on
static_assert(sizeof(VGA_COLOURS) / sizeof(VGA_COLOURS[0]) == VGA_COLOUR_COUNT,
              "one entry per attribute colour");

namespace {

constexpr const char CSI[] = "\x1b[";

// The xterm palette above 15: a cube of six levels per channel from 16 on,
// then 24 greys from 232 on.
constexpr int CUBE_FIRST = 16;
constexpr int CUBE_LEVELS[6] = {0, 95, 135, 175, 215, 255};
constexpr int GREY_FIRST = 232;
constexpr int GREY_COUNT = 24;

int squaredDistance(int r1, int g1, int b1, int r2, int g2, int b2) {
    return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

int nearestCubeLevel(int value) {
    int best = 0;
    for (int i = 1; i < 6; ++i) {
        if (std::abs(CUBE_LEVELS[i] - value) < std::abs(CUBE_LEVELS[best] - value)) {
            best = i;
        }
    }
    return best;
}

// Glyphs that some terminals draw as wide emoji: after one of them the
// cursor column is not trusted.
bool mayBeWide(uint8_t character) {
    return character < 0x20 || character == 0x7F;
}

void appendNumber(std::string& out, int value) {
    char digits[12];
    const int length = std::snprintf(digits, sizeof digits, "%d", value);
    out.append(digits, static_cast<size_t>(length));
}

void appendColour(std::string& out, bool background, int colour, ColourDepth depth) {
    const Rgb rgb = VGA_COLOURS[colour];
    out += background ? ";48" : ";38";
    if (depth == ColourDepth::TRUECOLOR) {
        out += ";2;";
        appendNumber(out, rgb.red);
        out += ';';
        appendNumber(out, rgb.green);
        out += ';';
        appendNumber(out, rgb.blue);
    } else {
        out += ";5;";
        appendNumber(out, nearestPaletteColour(rgb));
    }
}

}  // namespace

uint8_t nearestPaletteColour(Rgb colour) {
    const int r = colour.red, g = colour.green, b = colour.blue;
    const int cr = nearestCubeLevel(r), cg = nearestCubeLevel(g), cb = nearestCubeLevel(b);
    int best = CUBE_FIRST + 36 * cr + 6 * cg + cb;
    int bestDistance = squaredDistance(r, g, b, CUBE_LEVELS[cr], CUBE_LEVELS[cg], CUBE_LEVELS[cb]);
    for (int i = 0; i < GREY_COUNT; ++i) {
        const int level = 8 + 10 * i;
        const int distance = squaredDistance(r, g, b, level, level, level);
        if (distance < bestDistance) {
            best = GREY_FIRST + i;
            bestDistance = distance;
        }
    }
    return static_cast<uint8_t>(best);
}

ColourDepth colourDepthFor(const char* colorterm) {
    if (colorterm != nullptr &&
        (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0)) {
        return ColourDepth::TRUECOLOR;
    }
    return ColourDepth::PALETTE_256;
}

std::string graphicRendition(uint8_t attribute, ColourDepth depth) {
    std::string out = CSI;
    out += '0';
    appendColour(out, false, attribute & ATTRIBUTE_FOREGROUND, depth);
    appendColour(out, true, (attribute & ATTRIBUTE_BACKGROUND) >> ATTRIBUTE_BACKGROUND_SHIFT,
                 depth);
    if (attribute & ATTRIBUTE_BLINK) {
        out += ";5";
    }
    out += 'm';
    return out;
}

bool cellIsLit(hosted::Cell cell) {
    if (cell.attribute & ATTRIBUTE_BACKGROUND) {
        return true;
    }
    const bool blankGlyph =
        cell.character == 0x00 || cell.character == 0x20 || cell.character == 0xFF;
    return !blankGlyph && (cell.attribute & ATTRIBUTE_FOREGROUND) != 0;
}

void paintPicture(ScreenPainter& painter, const Picture& picture, std::string& out) {
    int attribute = -1;  // the rendition in force is not known at the start
    for (int row = 0; row < hosted::SCREEN_ROWS; ++row) {
        int cursorColumn = -1;  // where the terminal's cursor stands in this row, -1 unknown
        for (int column = 0; column < hosted::SCREEN_COLUMNS; ++column) {
            const hosted::Cell cell = picture[row][column];
            hosted::Cell& shown = painter.shown[row][column];
            if (painter.known && shown.character == cell.character &&
                shown.attribute == cell.attribute) {
                continue;
            }
            if (cursorColumn != column) {
                out += CSI;
                appendNumber(out, row + 1);
                out += ';';
                appendNumber(out, column + 1);
                out += 'H';
            }
            if (attribute != cell.attribute) {
                out += graphicRendition(cell.attribute, painter.depth);
                attribute = cell.attribute;
            }
            char utf8[UTF8_MAX_BYTES];
            out.append(utf8, encodeUtf8(CP437_GLYPHS[cell.character], utf8));
            cursorColumn = mayBeWide(cell.character) ? -1 : column + 1;
            shown = cell;
        }
    }
    painter.known = true;
}

}  // namespace terminal
