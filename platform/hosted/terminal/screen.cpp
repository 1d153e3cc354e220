// Colours and the cell-by-cell painting of the terminal front end.
#include "platform/hosted/terminal/screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/hosted/text/cp437.h"

namespace terminal {

namespace {

constexpr const char CSI[] = "\x1b[";
constexpr char DELETE_LINE = 'M';
constexpr char INSERT_LINE = 'L';
// What moving the rows costs, counted in cells sent: about the bytes of the
// two positionings and line edits, and of one cell with its rendition.
constexpr int LINE_EDIT_COST_IN_CELLS = 8;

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
// cursor column is not trusted. 00h is sent as a plain blank, and a
// cleared page is all 00h.
bool mayBeWide(uint8_t character) {
    return (character > 0x00 && character < 0x20) || character == 0x7F;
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

namespace {

bool sameRow(const hosted::Cell (&a)[hosted::SCREEN_COLUMNS],
             const hosted::Cell (&b)[hosted::SCREEN_COLUMNS]) {
    return std::memcmp(a, b, sizeof a) == 0;
}

int differingCells(const hosted::Cell (&a)[hosted::SCREEN_COLUMNS],
                   const hosted::Cell (&b)[hosted::SCREEN_COLUMNS]) {
    int cells = 0;
    for (int column = 0; column < hosted::SCREEN_COLUMNS; ++column) {
        cells += a[column].character != b[column].character ||
                 a[column].attribute != b[column].attribute;
    }
    return cells;
}

// Cells to send if the terminal's rows were first moved up by `shift`
// (down for a negative one): every cell of the rows that came in, and the
// cells that still differ in the others.
int cellsToSendAfterShift(const Picture& shown, const Picture& picture, int shift) {
    int cells = 0;
    for (int row = 0; row < hosted::SCREEN_ROWS; ++row) {
        const int from = row + shift;
        if (from < 0 || from >= hosted::SCREEN_ROWS) {
            cells += hosted::SCREEN_COLUMNS;
        } else if (!sameRow(picture[row], shown[from])) {
            cells += differingCells(picture[row], shown[from]);
        }
    }
    return cells;
}

int rowsMatchedAfterShift(const Picture& shown, const Picture& picture, int shift) {
    int rows = 0;
    for (int row = 0; row < hosted::SCREEN_ROWS; ++row) {
        const int from = row + shift;
        rows += from >= 0 && from < hosted::SCREEN_ROWS && sameRow(picture[row], shown[from]);
    }
    return rows;
}

// The shift that leaves the fewest cells to send, if it saves more than
// the line editing costs; 0 for none. Only shifts that line up more whole
// rows than none does are worth counting cells for.
int bestShift(const Picture& shown, const Picture& picture) {
    const int matchedInPlace = rowsMatchedAfterShift(shown, picture, 0);
    int best = 0;
    int bestCells = -1;
    for (int shift = 1 - hosted::SCREEN_ROWS; shift < hosted::SCREEN_ROWS; ++shift) {
        if (shift == 0 || rowsMatchedAfterShift(shown, picture, shift) <= matchedInPlace) {
            continue;
        }
        if (bestCells < 0) {
            bestCells = cellsToSendAfterShift(shown, picture, 0) - LINE_EDIT_COST_IN_CELLS;
        }
        const int cells = cellsToSendAfterShift(shown, picture, shift);
        if (cells < bestCells) {
            best = shift;
            bestCells = cells;
        }
    }
    return best;
}

// From one attribute to the next only what differs is sent: a row of the
// logo changes colour every few cells, and a whole rendition in 24-bit
// colour is 35 bytes. An unknown rendition gets the whole one.
void appendRenditionChange(std::string& out, int from, uint8_t to, ColourDepth depth) {
    if (from < 0) {
        out += graphicRendition(to, depth);
        return;
    }
    const uint8_t changed = static_cast<uint8_t>(from ^ to);
    std::string parameters;
    if (changed & ATTRIBUTE_FOREGROUND) {
        appendColour(parameters, false, to & ATTRIBUTE_FOREGROUND, depth);
    }
    if (changed & ATTRIBUTE_BACKGROUND) {
        appendColour(parameters, true, (to & ATTRIBUTE_BACKGROUND) >> ATTRIBUTE_BACKGROUND_SHIFT,
                     depth);
    }
    if (changed & ATTRIBUTE_BLINK) {
        parameters += (to & ATTRIBUTE_BLINK) ? ";5" : ";25";
    }
    out += CSI;
    out.append(parameters, 1, std::string::npos);  // without the first ';'
    out += 'm';
}

void appendLineEdit(std::string& out, int row, int count, char edit) {
    out += CSI;
    appendNumber(out, row + 1);
    out += ";1H";
    out += CSI;
    appendNumber(out, count);
    out += edit;
}

// Moves the terminal's top 25 rows by `shift` with delete line (DL) and
// insert line (IL), which every terminal in use has (the Linux console
// too, unlike scroll up and down), and which need no scrolling region that
// an interrupted program could leave behind. Rows under the picture are
// blank: deleting at the top pulls them up, and what inserting at the top
// pushes off the bottom was deleted from the picture's last rows first.
// The rows that come in are blank in the default colours (the rendition is
// reset first, for terminals that fill with the current background).
void shiftRows(ScreenPainter& painter, int shift, bool (&exposed)[hosted::SCREEN_ROWS],
               std::string& out) {
    out += CSI;
    out += "0m";
    const int count = shift > 0 ? shift : -shift;
    if (shift > 0) {
        appendLineEdit(out, 0, count, DELETE_LINE);
        std::memmove(painter.shown[0], painter.shown[count],
                     sizeof(painter.shown[0]) * (hosted::SCREEN_ROWS - count));
        for (int row = hosted::SCREEN_ROWS - count; row < hosted::SCREEN_ROWS; ++row) {
            exposed[row] = true;
        }
    } else {
        appendLineEdit(out, hosted::SCREEN_ROWS - count, count, DELETE_LINE);
        appendLineEdit(out, 0, count, INSERT_LINE);
        std::memmove(painter.shown[count], painter.shown[0],
                     sizeof(painter.shown[0]) * (hosted::SCREEN_ROWS - count));
        for (int row = 0; row < count; ++row) {
            exposed[row] = true;
        }
    }
}

}  // namespace

void paintPicture(ScreenPainter& painter, const Picture& picture, std::string& out) {
    int attribute = -1;  // the rendition in force is not known at the start
    // A picture that is the shown one moved by whole rows (the info viewer
    // scrolling, the menu sliding away) costs the rows that came in, not a
    // screen: the terminal moves the rest itself.
    bool exposed[hosted::SCREEN_ROWS] = {};
    if (painter.known) {
        const int shift = bestShift(painter.shown, picture);
        if (shift != 0) {
            shiftRows(painter, shift, exposed, out);
        }
    }
    for (int row = 0; row < hosted::SCREEN_ROWS; ++row) {
        int cursorColumn = -1;  // where the terminal's cursor stands in this row, -1 unknown
        for (int column = 0; column < hosted::SCREEN_COLUMNS; ++column) {
            const hosted::Cell cell = picture[row][column];
            hosted::Cell& shown = painter.shown[row][column];
            if (painter.known && !exposed[row] && shown.character == cell.character &&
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
                appendRenditionChange(out, attribute, cell.attribute, painter.depth);
                attribute = cell.attribute;
            }
            char utf8[text::UTF8_MAX_BYTES];
            out.append(utf8, text::encodeUtf8(text::CP437_GLYPHS[cell.character], utf8));
            cursorColumn = mayBeWide(cell.character) ? -1 : column + 1;
            shown = cell;
        }
    }
    painter.known = true;
}

}  // namespace terminal
