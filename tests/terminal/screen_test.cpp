// Colours and painting: what the terminal is sent must leave it showing the
// picture, sending only the cells that changed.
#include "platform/hosted/terminal/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/hosted/text/cp437.h"

namespace {

using hosted::Cell;
using terminal::ColourDepth;
using terminal::Picture;
using terminal::ScreenPainter;

// Attribute colour n is the VGA's colour n: 1 blue, 4 red, 6 brown.
TEST(Colours, VgaOrderInTruecolor) {
    struct Case {
        uint8_t attribute;
        const char* rendition;
    };
    const Case cases[] = {
        {0x14, "\x1b[0;38;2;170;0;0;48;2;0;0;170m"},  // red on blue
        {0x41, "\x1b[0;38;2;0;0;170;48;2;170;0;0m"},  // blue on red
        {0x4F, "\x1b[0;38;2;255;255;255;48;2;170;0;0m"},
        {0x06, "\x1b[0;38;2;170;85;0;48;2;0;0;0m"},
        {0x02, "\x1b[0;38;2;0;170;0;48;2;0;0;0m"},
        {0x08, "\x1b[0;38;2;85;85;85;48;2;0;0;0m"},
        // bit 7 blinks; the background keeps bits 4-6 only
        {0x9E, "\x1b[0;38;2;255;255;85;48;2;0;0;170;5m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(terminal::graphicRendition(c.attribute, ColourDepth::TRUECOLOR), c.rendition)
            << "attribute " << int(c.attribute);
    }
}

TEST(Colours, NearestOf256) {
    // Worked out by hand from the xterm cube (0, 95, 135, 175, 215, 255) and
    // grey ramp (8 + 10n from 232).
    const uint8_t expected[terminal::VGA_COLOUR_COUNT] = {16,  19, 34, 37, 124, 127, 130, 248,
                                                          240, 63, 83, 87, 203, 207, 227, 231};
    for (int colour = 0; colour < terminal::VGA_COLOUR_COUNT; ++colour) {
        EXPECT_EQ(terminal::nearestPaletteColour(terminal::VGA_COLOURS[colour]), expected[colour])
            << "colour " << colour;
    }
    EXPECT_EQ(terminal::graphicRendition(0x4F, ColourDepth::PALETTE_256),
              "\x1b[0;38;5;231;48;5;124m");
}

TEST(Colours, DepthFromColorterm) {
    EXPECT_EQ(terminal::colourDepthFor("truecolor"), ColourDepth::TRUECOLOR);
    EXPECT_EQ(terminal::colourDepthFor("24bit"), ColourDepth::TRUECOLOR);
    EXPECT_EQ(terminal::colourDepthFor(nullptr), ColourDepth::PALETTE_256);
    EXPECT_EQ(terminal::colourDepthFor(""), ColourDepth::PALETTE_256);
    EXPECT_EQ(terminal::colourDepthFor("yes"), ColourDepth::PALETTE_256);
}

TEST(Colours, LitCells) {
    EXPECT_FALSE(terminal::cellIsLit({0x00, 0x00}));
    EXPECT_FALSE(terminal::cellIsLit({0x20, 0x0F}));
    EXPECT_FALSE(terminal::cellIsLit({0xDB, 0x00}));  // black on black
    EXPECT_FALSE(terminal::cellIsLit({0xFF, 0x07}));
    EXPECT_TRUE(terminal::cellIsLit({0xDB, 0x04}));
    EXPECT_TRUE(terminal::cellIsLit({0x20, 0x4F}));  // a red blank
    EXPECT_TRUE(terminal::cellIsLit({0x41, 0x88}));
}

// A small terminal for the test: applies cursor positioning, renditions and
// UTF-8 characters to 25 rows of 80 cells, as a terminal with autowrap off
// does, and fails on anything else.
struct TerminalModel {
    // Each attribute's rendition, to read them back.
    static const std::map<std::string, int>& renditions(ColourDepth depth) {
        static std::map<std::string, int> tables[2];
        std::map<std::string, int>& table = tables[depth == ColourDepth::TRUECOLOR];
        if (table.empty()) {
            for (int a = 0; a < 256; ++a) {
                table[terminal::graphicRendition(static_cast<uint8_t>(a), depth)] = a;
            }
            EXPECT_EQ(table.size(), 256u) << "two attributes look the same";
        }
        return table;
    }

    Picture cells{};
    int row = 0, column = 0;
    int attribute = -1;
    int lineEdits = 0;

    static constexpr Cell DEFAULT_BLANK = {'?', 0xEE};
    // The terminal is a few rows taller than the picture; line editing
    // must leave those rows as blank as they started.
    static constexpr int UNDER_ROWS = 5;
    static constexpr int TERMINAL_ROWS = hosted::SCREEN_ROWS + UNDER_ROWS;
    Cell under[UNDER_ROWS][hosted::SCREEN_COLUMNS];

    TerminalModel() { blankRows(hosted::SCREEN_ROWS, UNDER_ROWS); }

    Cell* rowAt(int r) {
        return r < hosted::SCREEN_ROWS ? cells[r] : under[r - hosted::SCREEN_ROWS];
    }
    void copyRow(int to, int from) { std::memcpy(rowAt(to), rowAt(from), sizeof cells[0]); }
    void blankRows(int first, int count) {
        for (int r = first; r < first + count; ++r) {
            for (int column = 0; column < hosted::SCREEN_COLUMNS; ++column) {
                rowAt(r)[column] = DEFAULT_BLANK;
            }
        }
    }
    // Foreground (38), background (48) in the depth's colour form, blink
    // on (5) and off (25): changes a rendition in force may be given as.
    bool applyChange(const std::string& parameters, ColourDepth depth) {
        std::vector<int> numbers;
        for (size_t at = 0; at <= parameters.size();) {
            const size_t semicolon = std::min(parameters.find(';', at), parameters.size());
            numbers.push_back(std::atoi(parameters.substr(at, semicolon - at).c_str()));
            at = semicolon + 1;
        }
        auto colourAt = [&](size_t& i) {
            for (int colour = 0; colour < terminal::VGA_COLOUR_COUNT; ++colour) {
                const terminal::Rgb rgb = terminal::VGA_COLOURS[colour];
                if (depth == ColourDepth::TRUECOLOR && i + 4 < numbers.size() &&
                    numbers[i + 1] == 2 && numbers[i + 2] == rgb.red &&
                    numbers[i + 3] == rgb.green && numbers[i + 4] == rgb.blue) {
                    i += 5;
                    return colour;
                }
                if (depth == ColourDepth::PALETTE_256 && i + 2 < numbers.size() &&
                    numbers[i + 1] == 5 && numbers[i + 2] == terminal::nearestPaletteColour(rgb)) {
                    i += 3;
                    return colour;
                }
            }
            return -1;
        };
        for (size_t i = 0; i < numbers.size();) {
            if (numbers[i] == 38 || numbers[i] == 48) {
                const bool background = numbers[i] == 48;
                const int colour = colourAt(i);
                if (colour < 0 || (background && colour > 7)) {
                    return false;
                }
                attribute =
                    background ? (attribute & 0x8F) | colour << 4 : (attribute & 0xF0) | colour;
            } else if (numbers[i] == 5 || numbers[i] == 25) {
                attribute = numbers[i] == 5 ? attribute | 0x80 : attribute & 0x7F;
                ++i;
            } else {
                return false;
            }
        }
        return true;
    }

    bool underIsBlank() {
        for (const auto& row : under) {
            for (const Cell& cell : row) {
                if (cell.character != DEFAULT_BLANK.character ||
                    cell.attribute != DEFAULT_BLANK.attribute) {
                    return false;
                }
            }
        }
        return true;
    }

    void apply(const std::string& bytes, ColourDepth depth) {
        size_t at = 0;
        while (at < bytes.size()) {
            if (bytes[at] == '\x1b') {
                ASSERT_LT(at + 1, bytes.size());
                ASSERT_EQ(bytes[at + 1], '[');
                size_t end = at + 2;
                while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) {
                    ++end;
                }
                ASSERT_LT(end, bytes.size());
                const std::string parameters = bytes.substr(at + 2, end - at - 2);
                if (bytes[end] == 'H') {
                    int r = 0, c = 0;
                    ASSERT_EQ(sscanf(parameters.c_str(), "%d;%d", &r, &c), 2);
                    row = r - 1;
                    column = c - 1;
                } else if (bytes[end] == 'm' && parameters == "0") {
                    attribute = -1;  // the terminal's default colours
                } else if (bytes[end] == 'm') {
                    const auto found = renditions(depth).find(bytes.substr(at, end + 1 - at));
                    if (found != renditions(depth).end()) {
                        attribute = found->second;
                    } else {
                        // A change of the rendition in force.
                        ASSERT_NE(attribute, -1) << "a partial rendition with none in force";
                        ASSERT_TRUE(applyChange(parameters, depth)) << "unknown rendition";
                    }
                } else if (bytes[end] == 'M' || bytes[end] == 'L') {
                    // Delete or insert lines at the cursor's row; the rows
                    // that come in are blank in the default colours, which
                    // no VGA cell matches.
                    const int count = std::atoi(parameters.c_str());
                    ASSERT_GT(count, 0);
                    ASSERT_LE(row + count, TERMINAL_ROWS);
                    if (bytes[end] == 'M') {
                        for (int r = row; r < TERMINAL_ROWS - count; ++r) {
                            copyRow(r, r + count);
                        }
                        blankRows(TERMINAL_ROWS - count, count);
                    } else {
                        for (int r = TERMINAL_ROWS - 1; r >= row + count; --r) {
                            copyRow(r, r - count);
                        }
                        blankRows(row, count);
                    }
                    ++lineEdits;
                } else {
                    FAIL() << "unexpected sequence";
                }
                at = end + 1;
                continue;
            }
            char32_t codePoint = 0;
            const int length = text::decodeUtf8(reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                                                bytes.size() - at, codePoint);
            ASSERT_GT(length, 0);
            const int byte = codePoint == U' ' ? 0x20 : text::cp437FromUnicode(codePoint);
            ASSERT_GE(byte, 0);
            ASSERT_LT(row, hosted::SCREEN_ROWS);
            ASSERT_LT(column, hosted::SCREEN_COLUMNS);
            ASSERT_NE(attribute, -1);
            cells[row][column] = {static_cast<uint8_t>(byte), static_cast<uint8_t>(attribute)};
            if (column < hosted::SCREEN_COLUMNS - 1) {
                ++column;
            }
            at += static_cast<size_t>(length);
        }
    }
};

void fill(Picture& picture, uint8_t character, uint8_t attribute) {
    for (auto& row : picture) {
        for (Cell& cell : row) {
            cell = {character, attribute};
        }
    }
}

bool samePicture(const Picture& a, const Picture& b) {
    return std::memcmp(a, b, sizeof(Picture)) == 0;
}

TEST(Painting, OnlyChangedCellsAreSent) {
    ScreenPainter painter{};
    painter.depth = ColourDepth::TRUECOLOR;
    Picture picture;
    fill(picture, 0x20, 0x0F);
    std::string out;
    terminal::paintPicture(painter, picture, out);
    EXPECT_FALSE(out.empty()) << "an unknown screen is painted whole";

    out.clear();
    terminal::paintPicture(painter, picture, out);
    EXPECT_EQ(out, "") << "nothing changed, nothing sent";

    picture[10][40] = {0x93, 0x4F};  // ô under the menu cursor colours
    out.clear();
    terminal::paintPicture(painter, picture, out);
    EXPECT_EQ(
        out, "\x1b[11;41H" + terminal::graphicRendition(0x4F, ColourDepth::TRUECOLOR) + "\xc3\xb4");

    // Two neighbours in one colour: one positioning, one rendition.
    picture[24][78] = {'O', 0x02};
    picture[24][79] = {'K', 0x02};
    out.clear();
    terminal::paintPicture(painter, picture, out);
    EXPECT_EQ(out, "\x1b[25;79H" + terminal::graphicRendition(0x02, ColourDepth::TRUECOLOR) + "OK");
}

// After a glyph that a terminal may draw double-width, the next cell gets a
// positioning of its own, so one wide smiley cannot shift the rest of a row.
TEST(Painting, PositionsAgainAfterAControlRangeGlyph) {
    ScreenPainter painter{};
    painter.depth = ColourDepth::TRUECOLOR;
    Picture picture;
    fill(picture, 0x20, 0x07);
    std::string out;
    terminal::paintPicture(painter, picture, out);
    picture[0][0] = {0x01, 0x07};
    picture[0][1] = {'A', 0x07};
    out.clear();
    terminal::paintPicture(painter, picture, out);
    EXPECT_EQ(out, "\x1b[1;1H" + terminal::graphicRendition(0x07, ColourDepth::TRUECOLOR) +
                       "\xe2\x98\xba\x1b[1;2HA");
}

// A cleared row (all 00h, which goes out as blanks) needs one positioning,
// not one a cell.
TEST(Painting, ClearedRowIsOnePositioningAndBlanks) {
    ScreenPainter painter{};
    painter.depth = ColourDepth::TRUECOLOR;
    Picture picture;
    fill(picture, 'x', 0x07);
    std::string out;
    terminal::paintPicture(painter, picture, out);
    for (Cell& cell : picture[7]) {
        cell = {0x00, 0x00};
    }
    out.clear();
    terminal::paintPicture(painter, picture, out);
    EXPECT_EQ(out, "\x1b[8;1H" + terminal::graphicRendition(0x00, ColourDepth::TRUECOLOR) +
                       std::string(hosted::SCREEN_COLUMNS, ' '));
}

// Between neighbours of different attributes only what changed is sent.
TEST(Painting, RenditionChangesOnlyWhatDiffers) {
    struct Case {
        uint8_t from, to;
        const char* change;
    };
    const Case cases[] = {
        {0x0F, 0x04, "\x1b[38;2;170;0;0m"},                   // foreground only
        {0x04, 0x44, "\x1b[48;2;170;0;0m"},                   // background only
        {0x04, 0x4F, "\x1b[38;2;255;255;255;48;2;170;0;0m"},  // both
        {0x0F, 0x8F, "\x1b[5m"},                              // blink on
        {0x8F, 0x0F, "\x1b[25m"},                             // and off
    };
    for (const Case& c : cases) {
        ScreenPainter painter{};
        painter.depth = ColourDepth::TRUECOLOR;
        Picture picture;
        fill(picture, 'x', 0x07);
        std::string out;
        terminal::paintPicture(painter, picture, out);
        picture[2][10] = {'a', c.from};
        picture[2][11] = {'b', c.to};
        out.clear();
        terminal::paintPicture(painter, picture, out);
        EXPECT_EQ(out, "\x1b[3;11H" + terminal::graphicRendition(c.from, ColourDepth::TRUECOLOR) +
                           "a" + c.change + "b")
            << int(c.from) << " to " << int(c.to);
    }
}

TEST(Painting, ForgottenScreenIsPaintedWhole) {
    ScreenPainter painter{};
    painter.depth = ColourDepth::PALETTE_256;
    Picture picture;
    fill(picture, 'x', 0x1E);
    std::string out;
    terminal::paintPicture(painter, picture, out);
    painter.known = false;
    TerminalModel model;
    out.clear();
    terminal::paintPicture(painter, picture, out);
    model.apply(out, painter.depth);
    EXPECT_TRUE(samePicture(model.cells, picture));
}

// Random pictures, each a few changes from the last, through the painter
// into the model terminal: the terminal must show each picture exactly.
TEST(Painting, TerminalAlwaysShowsThePicture) {
    for (ColourDepth depth : {ColourDepth::TRUECOLOR, ColourDepth::PALETTE_256}) {
        std::mt19937 random(7);
        ScreenPainter painter{};
        painter.depth = depth;
        TerminalModel model;
        Picture picture;
        fill(picture, 0, 0);
        for (int step = 0; step < 60; ++step) {
            const int changes = static_cast<int>(random() % (step % 10 == 0 ? 2000 : 40));
            for (int i = 0; i < changes; ++i) {
                Cell& cell =
                    picture[random() % hosted::SCREEN_ROWS][random() % hosted::SCREEN_COLUMNS];
                cell = {static_cast<uint8_t>(random() % 256), static_cast<uint8_t>(random() % 256)};
            }
            std::string out;
            terminal::paintPicture(painter, picture, out);
            model.apply(out, depth);
            // Cells at 00h show as blanks (the model reads them back as 20h).
            Picture expected;
            std::memcpy(expected, picture, sizeof expected);
            for (auto& row : expected) {
                for (Cell& cell : row) {
                    if (cell.character == 0) {
                        cell.character = 0x20;
                    }
                }
            }
            ASSERT_TRUE(samePicture(model.cells, expected)) << "step " << step;
        }
    }
}

// A picture moved by whole rows (the info viewer's text scrolling, the menu
// sliding up out of view) is brought about by the terminal's own line
// editing: only the rows that came in are sent, and the terminal shows the
// picture exactly.
TEST(Painting, MovedPictureCostsOnlyTheRowsThatCameIn) {
    // 60 rows of text, each its own, in the viewer's colours; the screen
    // shows 25 of them from `top` on.
    auto window = [](int top, Picture& picture) {
        for (int row = 0; row < hosted::SCREEN_ROWS; ++row) {
            const int line = top + row;
            for (int column = 0; column < hosted::SCREEN_COLUMNS; ++column) {
                const bool text = column >= 3 && column < 3 + (line * 7) % 70;
                picture[row][column] = {
                    static_cast<uint8_t>(text ? 'a' + (line + column) % 26 : ' '),
                    static_cast<uint8_t>(text ? (column < 12 ? 0x0E : 0x03) : 0x00)};
            }
        }
    };
    struct Case {
        const char* what;
        int from, to;     // top line before and after
        int changedCell;  // one more cell changed besides, -1: none
    };
    const Case cases[] = {
        {"one row up", 10, 11, -1},
        {"two rows up", 10, 12, -1},
        {"one row down", 10, 9, -1},
        {"twelve rows down", 20, 8, -1},
        {"one row up, and a cell of an old row changed", 10, 11, 5 * 80 + 40},
    };
    for (ColourDepth depth : {ColourDepth::TRUECOLOR, ColourDepth::PALETTE_256}) {
        for (const Case& c : cases) {
            ScreenPainter painter{};
            painter.depth = depth;
            TerminalModel model;
            Picture picture;
            window(c.from, picture);
            std::string full;
            terminal::paintPicture(painter, picture, full);
            model.apply(full, depth);
            window(c.to, picture);
            if (c.changedCell >= 0) {
                picture[c.changedCell / 80][c.changedCell % 80] = {'#', 0x4F};
            }
            std::string out;
            terminal::paintPicture(painter, picture, out);
            model.apply(out, depth);
            ASSERT_TRUE(samePicture(model.cells, picture)) << c.what;
            EXPECT_TRUE(model.underIsBlank()) << c.what << ": the rows under the picture";
            EXPECT_GT(model.lineEdits, 0) << c.what;
            const int rowsIn = c.to > c.from ? c.to - c.from : c.from - c.to;
            const int rowsSent = rowsIn + (c.changedCell >= 0 ? 1 : 0);
            // Rows differ in length: a margin of two rows.
            EXPECT_LE(out.size(), full.size() * (rowsSent + 2) / hosted::SCREEN_ROWS)
                << c.what << ": " << out.size() << " bytes against " << full.size();
        }
    }
}

// A picture that only looks moved in a few blank rows is painted in place.
TEST(Painting, NoLineEditingWhereItSavesNothing) {
    ScreenPainter painter{};
    painter.depth = ColourDepth::TRUECOLOR;
    TerminalModel model;
    Picture picture;
    fill(picture, ' ', 0x00);
    picture[3][5] = {'A', 0x0F};
    std::string out;
    terminal::paintPicture(painter, picture, out);
    model.apply(out, painter.depth);
    picture[3][5] = {' ', 0x00};
    picture[4][5] = {'A', 0x0F};  // moved down a row, but two cells say it cheaper
    out.clear();
    terminal::paintPicture(painter, picture, out);
    model.apply(out, painter.depth);
    EXPECT_TRUE(samePicture(model.cells, picture));
    EXPECT_EQ(model.lineEdits, 0);
}

}  // namespace
