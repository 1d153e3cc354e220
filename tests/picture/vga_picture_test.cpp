// Pictures of the emulated display: glyph dots, colours and the ninth
// column on a small golden screen, the scan-line position taken from the
// start address and the preset row scan, the real main menu as setup draws
// it, and the cursor and blinking characters.
#include "platform/hosted/picture/vga_picture.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"

namespace {

using picture::CELL_HEIGHT;
using picture::CELL_WIDTH;
using picture::DisplayState;
using picture::Image;
using picture::renderDisplay;
using picture::TEXT_MEMORY_SIZE;

constexpr uint8_t BLACK = 0, BLUE = 1, GREEN = 2, RED = 4, BROWN = 6, LIGHT_GREY = 7;
constexpr uint8_t YELLOW = 14, WHITE = 15;

// The console font read straight from the system's file, apart from the
// renderer's build-time copy: glyph g, line l, bit 7 the leftmost dot.
struct ReferenceFont {
    uint8_t glyphs[256][16];
};

const ReferenceFont& referenceFont() {
    static ReferenceFont font = [] {
        ReferenceFont loaded{};
        gzFile file = gzopen(SKYWHIRL_CONSOLE_FONT, "rb");
        if (file == nullptr) {
            ADD_FAILURE() << "cannot open " << SKYWHIRL_CONSOLE_FONT;
            return loaded;
        }
        uint8_t header[4];
        if (gzread(file, header, sizeof header) != 4 || header[0] != 0x36 || header[1] != 0x04 ||
            header[3] != 16 ||
            gzread(file, loaded.glyphs, sizeof loaded.glyphs) != sizeof loaded.glyphs) {
            ADD_FAILURE() << SKYWHIRL_CONSOLE_FONT << " is not an 8x16 PSF1 font";
        }
        gzclose(file);
        return loaded;
    }();
    return font;
}

// 32 KB of text memory, every cell a blank on black.
std::vector<uint8_t> blankMemory() {
    std::vector<uint8_t> memory(TEXT_MEMORY_SIZE);
    for (size_t i = 0; i < memory.size(); i += 2) {
        memory[i] = ' ';
        memory[i + 1] = 0x00;
    }
    return memory;
}

void putCell(std::vector<uint8_t>& memory, unsigned cell, uint8_t character, uint8_t attribute) {
    memory[cell * 2] = character;
    memory[cell * 2 + 1] = attribute;
}

// The colour a cell's dot should have, from the reference font.
uint8_t expectedDot(uint8_t character, uint8_t attribute, int dot, int line) {
    const uint8_t foreground = attribute & 0x0F;
    const uint8_t background = (attribute >> 4) & 0x07;
    const uint8_t bits = referenceFont().glyphs[character][line];
    if (dot < 8) {
        return (bits & (0x80 >> dot)) ? foreground : background;
    }
    const bool lineGraphics = character >= 0xC0 && character <= 0xDF;
    return lineGraphics && (bits & 0x01) ? foreground : background;
}

// Mismatching dots of the cell drawn at screen cell (row, column), or -1
// if the picture has the wrong size.
int wrongDots(const Image& image, int row, int column, uint8_t character, uint8_t attribute,
              int firstLine = 0) {
    if (image.width != 720 || image.height != 400) {
        return -1;
    }
    int wrong = 0;
    for (int line = 0; line < CELL_HEIGHT; ++line) {
        for (int dot = 0; dot < CELL_WIDTH; ++dot) {
            const int y = row * CELL_HEIGHT + line - firstLine;
            if (y < 0 || y >= image.height) {
                continue;
            }
            if (image.at(column * CELL_WIDTH + dot, y) !=
                expectedDot(character, attribute, dot, line)) {
                ++wrong;
            }
        }
    }
    return wrong;
}

int countColour(const Image& image, uint8_t colour, int top, int bottom) {
    int count = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < image.width; ++x) {
            count += image.at(x, y) == colour;
        }
    }
    return count;
}

TEST(Palette, HasTheVgaColoursInTheVgaOrder) {
    struct Entry {
        int index;
        picture::Rgb rgb;
    };
    const Entry entries[] = {
        {0, {0x00, 0x00, 0x00}}, {1, {0x00, 0x00, 0xAA}},  {4, {0xAA, 0x00, 0x00}},
        {6, {0xAA, 0x55, 0x00}}, {7, {0xAA, 0xAA, 0xAA}},  {8, {0x55, 0x55, 0x55}},
        {9, {0x55, 0x55, 0xFF}}, {14, {0xFF, 0xFF, 0x55}}, {15, {0xFF, 0xFF, 0xFF}},
    };
    for (const Entry& entry : entries) {
        const picture::Rgb& got = picture::VGA_PALETTE[entry.index];
        EXPECT_EQ(got.red, entry.rgb.red) << "colour " << entry.index;
        EXPECT_EQ(got.green, entry.rgb.green) << "colour " << entry.index;
        EXPECT_EQ(got.blue, entry.rgb.blue) << "colour " << entry.index;
    }
}

// A golden screen of a few known cells in the top row, each checked dot
// for dot against the system's font, and a few dots spelt out by hand so
// that a font read wrongly on both sides still shows up.
TEST(GoldenScreen, EveryDotOfKnownGlyphs) {
    struct Case {
        const char* what;
        uint8_t character;
        uint8_t attribute;
    };
    const Case cases[] = {
        {"full block, yellow on blue", 0xDB, 0x1E},
        {"blank, yellow on blue", 0x20, 0x1E},
        {"letter A, white on red", 'A', 0x4F},
        {"light shade, outside the line-graphics range", 0xB0, 0x04},
        {"horizontal line, whose ninth column joins the next cell", 0xC4, 0x07},
        {"upper half block, inside the line-graphics range", 0xDF, 0x04},
        {"blinking attribute shows its glyph and a dark background", 'A', 0xCE},
        {"code page 437 e acute", 0x82, 0x0A},
    };
    std::vector<uint8_t> memory = blankMemory();
    unsigned column = 0;
    for (const Case& c : cases) {
        putCell(memory, column++, c.character, c.attribute);
    }
    const Image image = renderDisplay(memory.data(), DisplayState{0, 0});
    column = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(wrongDots(image, 0, static_cast<int>(column), c.character, c.attribute), 0)
            << c.what;
        ++column;
    }

    // Spelt out: the full block lights all nine columns (it lies in C0h-DFh),
    // the blank none; the light shade's ninth column stays background even
    // on lines whose eighth dot is lit; the line joins through column nine.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 9; ++x) {
            ASSERT_EQ(image.at(x, y), YELLOW) << "full block at " << x << "," << y;
            ASSERT_EQ(image.at(9 + x, y), BLUE) << "blank at " << x << "," << y;
        }
    }
    int shadeEighthLit = 0;
    for (int y = 0; y < 16; ++y) {
        shadeEighthLit += image.at(3 * 9 + 7, y) == RED;
        EXPECT_EQ(image.at(3 * 9 + 8, y), BLACK) << "light shade's ninth column, line " << y;
    }
    EXPECT_GT(shadeEighthLit, 0) << "the light shade lights its eighth column somewhere";
    int lineDots = 0;
    for (int y = 0; y < 16; ++y) {
        if (image.at(4 * 9 + 7, y) == LIGHT_GREY) {
            ++lineDots;
            EXPECT_EQ(image.at(4 * 9 + 8, y), LIGHT_GREY) << "horizontal line, line " << y;
        }
    }
    EXPECT_GT(lineDots, 0);
    EXPECT_EQ(countColour(image, BROWN, 0, 16), 0);
    EXPECT_GT(countColour(image, WHITE, 0, 16), 10) << "the letter A is drawn";
    // Blinking white-on-red-with-bit-7 (CEh): yellow glyph on red, not on
    // a bright background.
    EXPECT_GT(countColour(image, RED, 0, 16), 0);
    // Nothing below the top row.
    EXPECT_EQ(countColour(image, BLACK, 16, 400), 720 * 384);
}

// The display starts at the scan line given by start address and preset
// row scan, down to the single line, and text memory wraps at 32 KB.
TEST(ScanLines, PictureFollowsStartAddressAndPresetRowScan) {
    std::vector<uint8_t> memory = blankMemory();
    // A column of distinct glyphs, one a row, down the whole of memory.
    auto glyphOfRow = [](unsigned row) { return static_cast<uint8_t>('A' + row % 26); };
    for (unsigned row = 0; row < 204; ++row) {
        putCell(memory, row * 80, glyphOfRow(row), 0x0F);
    }
    // The last cells of memory, to be seen wrapping to the first.
    putCell(memory, 16383, 0xDB, 0x0E);

    struct Case {
        const char* what;
        uint16_t start;
        uint8_t preset;
        unsigned topRow;  // text row at display line 0
    };
    const Case cases[] = {
        {"page 0", 0, 0, 0},
        {"one dot line into page 0", 0, 1, 0},
        {"line 790: start 3920, preset 6", 3920, 6, 49},
        {"info header at line 800", 4000, 0, 50},
        {"deepest preset", 4000, 15, 50},
    };
    for (const Case& c : cases) {
        const Image image = renderDisplay(memory.data(), DisplayState{c.start, c.preset});
        for (int textRow = 0; textRow < 26; ++textRow) {
            EXPECT_EQ(wrongDots(image, textRow, 0, glyphOfRow(c.topRow + textRow), 0x0F, c.preset),
                      0)
                << c.what << ", screen row " << textRow;
        }
    }

    // Start address 16383 - 40: the top row's second half lies in the first
    // cells of memory again.
    const Image wrapped = renderDisplay(memory.data(), DisplayState{16383 - 40, 0});
    EXPECT_EQ(wrongDots(wrapped, 0, 40, 0xDB, 0x0E), 0) << "last cell of memory";
    EXPECT_EQ(wrongDots(wrapped, 0, 41, glyphOfRow(0), 0x0F), 0) << "first cell of memory";
}

// The main menu as setup draws it on the scripted PC: the logo's block
// lettering, the cursor bar and the status line, each dot of a few cells
// against the reference font.
TEST(GoldenScreen, SetupMainMenu) {
    scripted::TempFolder folder;
    std::ifstream nfo(std::string(SKYWHIRL_SOURCE_DIR) + "/demo/SKYWHIRL.NFO", std::ios::binary);
    ASSERT_TRUE(nfo) << "the demo's info file";
    folder.write("SKYWHIRL.NFO", std::string(std::istreambuf_iterator<char>(nfo), {}));
    // Sound Blaster 16 at 220h, IRQ 7, DMA 1, 16000 Hz: the main menu comes
    // up without the walk-through.
    folder.write("skywhirl.cfg", std::string("\x00\x80\x3E\x20\x02\x07\x00\x01\x00", 9));
    scripted::reset(scripted::Machine{});
    const scripted::IsolatedOutcome run = scripted::runIsolated(programMain, [] {
        const scripted::ShownFrame frame = scripted::visibleFrame();
        std::string state(reinterpret_cast<const char*>(scripted::videoMemoryBytes()),
                          TEXT_MEMORY_SIZE);
        state += static_cast<char>(frame.startAddress >> 8);
        state += static_cast<char>(frame.startAddress);
        state += static_cast<char>(frame.presetRowScan);
        return state;
    });
    ASSERT_EQ(run.outcome.exitCode, scripted::OUT_OF_KEYS) << run.report;
    ASSERT_EQ(run.report.size(), TEXT_MEMORY_SIZE + 3);
    std::vector<uint8_t> memory(run.report.begin(), run.report.begin() + TEXT_MEMORY_SIZE);
    const DisplayState display{
        static_cast<uint16_t>(static_cast<uint8_t>(run.report[TEXT_MEMORY_SIZE]) << 8 |
                              static_cast<uint8_t>(run.report[TEXT_MEMORY_SIZE + 1])),
        static_cast<uint8_t>(run.report[TEXT_MEMORY_SIZE + 2])};
    ASSERT_EQ(display.startAddress, 0);
    ASSERT_EQ(display.presetRowScan, 0);
    const Image image = renderDisplay(memory.data(), display);

    // Every cell of the logo, the menu's first (highlighted) line and the
    // status line, dot for dot.
    const struct {
        const char* what;
        int firstRow, lastRow;
    } areas[] = {{"logo", 0, 8}, {"highlighted first entry", 9, 9}, {"status line", 23, 23}};
    for (const auto& area : areas) {
        int wrong = 0;
        for (int row = area.firstRow; row <= area.lastRow; ++row) {
            for (int column = 0; column < 80; ++column) {
                const size_t cell = static_cast<size_t>(row) * 80 + column;
                wrong += wrongDots(image, row, column, memory[cell * 2], memory[cell * 2 + 1]);
            }
        }
        EXPECT_EQ(wrong, 0) << area.what;
    }
    // And what a person sees there: red lettering, the bar in white on red
    // across columns 8 to 65, green status text, the blank rows black.
    EXPECT_GT(countColour(image, RED, 0, 9 * 16), 2000) << "the logo's red lettering";
    EXPECT_EQ(image.at(8 * 9, 9 * 16 + 15), RED) << "bar starts at column 8";
    EXPECT_EQ(image.at(65 * 9 + 8, 9 * 16 + 15), RED) << "bar ends at column 65";
    EXPECT_EQ(image.at(66 * 9, 9 * 16 + 15), BLACK) << "and not beyond";
    EXPECT_GT(countColour(image, WHITE, 9 * 16, 10 * 16), 100) << "the first entry's text";
    EXPECT_GT(countColour(image, GREEN, 23 * 16, 24 * 16), 200) << "the status line's text";
    EXPECT_EQ(countColour(image, BLACK, 22 * 16, 23 * 16), 720 * 16) << "row 22";
    EXPECT_EQ(countColour(image, BLACK, 24 * 16, 25 * 16), 720 * 16) << "row 24";
}

// Another machine's character generator: its glyphs replace the console
// font's everywhere, the ninth column included, and a font file must be the
// BIOS's table exactly.
TEST(OtherFont, DrawsItsGlyphsAndReadsOnlyWholeTables) {
    picture::Font font{};
    for (int glyph = 0; glyph < picture::FONT_GLYPHS; ++glyph) {
        for (int line = 0; line < CELL_HEIGHT; ++line) {
            // Each glyph a different pattern, none of them the console's.
            font.glyphs[glyph][line] = static_cast<uint8_t>(~referenceFont().glyphs[glyph][line]);
        }
    }
    std::vector<uint8_t> memory = blankMemory();
    putCell(memory, 0, 'A', 0x4F);
    putCell(memory, 1, 0xC4, 0x07);
    const Image image = renderDisplay(memory.data(), DisplayState{0, 0}, font);
    for (int line = 0; line < CELL_HEIGHT; ++line) {
        for (int dot = 0; dot < 8; ++dot) {
            const bool lit = font.glyphs[static_cast<uint8_t>('A')][line] & (0x80 >> dot);
            ASSERT_EQ(image.at(dot, line), lit ? WHITE : RED) << "line " << line << " dot " << dot;
        }
        ASSERT_EQ(image.at(8, line), RED) << "letters leave the ninth column to the background";
        const bool joined = font.glyphs[0xC4][line] & 0x01;
        ASSERT_EQ(image.at(CELL_WIDTH + 8, line), joined ? LIGHT_GREY : BLACK)
            << "line-drawing glyphs repeat their eighth column, line " << line;
    }

    char folder[] = "/tmp/font-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/font.bin";
    struct Case {
        const char* what;
        size_t size;
        bool reads;
    };
    const Case cases[] = {
        {"the whole table", picture::FONT_SIZE, true},
        {"a table one byte short", picture::FONT_SIZE - 1, false},
        {"a file one byte longer", picture::FONT_SIZE + 1, false},
        {"an 8x8 table", 2048, false},
    };
    for (const Case& c : cases) {
        std::string bytes(reinterpret_cast<const char*>(font.glyphs), picture::FONT_SIZE);
        bytes.resize(c.size, '\x55');
        std::ofstream(path, std::ios::binary) << bytes;
        picture::Font read{};
        std::string error;
        EXPECT_EQ(picture::readFont(path, read, error), c.reads) << c.what;
        if (c.reads) {
            EXPECT_EQ(std::memcmp(read.glyphs, font.glyphs, picture::FONT_SIZE), 0) << c.what;
        } else {
            EXPECT_NE(error.find(path), std::string::npos) << c.what << ": " << error;
        }
    }
    std::remove(path.c_str());
    picture::Font unread{};
    std::string error;
    EXPECT_FALSE(picture::readFont(path, unread, error)) << "a missing file";
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    rmdir(folder);
}

// The cursor and blinking characters over one frame's picture: which cells
// and dot lines change from the still picture, and in which frames.
TEST(Blinking, CursorAndBlinkingCharactersFollowTheFrameCounter) {
    std::vector<uint8_t> memory = blankMemory();
    const unsigned cursorCell = 3 * 80 + 5;
    memory[cursorCell * 2] = ' ';
    memory[cursorCell * 2 + 1] = 0x1E;  // yellow on blue
    const unsigned blinkCell = 10 * 80 + 7;
    memory[blinkCell * 2] = 0xDB;      // full block
    memory[blinkCell * 2 + 1] = 0x84;  // blinking red on black
    const Image still = renderDisplay(memory.data(), DisplayState{0, 0});

    struct Case {
        uint64_t frame;
        uint8_t cursorStart, cursorEnd;
        bool cursorShows, blockShows;
        const char* what;
    };
    // clang-format off
    const Case cases[] = {
        {0,  6,    7,  true,  true,  "frame 0: both lit"},
        {7,  6,    7,  true,  true,  "the cursor's lit phase is 8 frames"},
        {8,  6,    7,  false, true,  "then 8 frames dark"},
        {16, 6,    7,  true,  false, "characters: 16 lit, 16 dark"},
        {31, 6,    7,  false, false, "the end of both dark phases"},
        {32, 0,    15, true,  true,  "a full-cell cursor"},
        {0,  0x26, 7,  false, true,  "bit 5 of the start line hides it"},
        {0,  8,    7,  false, true,  "a start below the end shows none"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const picture::Blinking blinking = picture::blinkingInFrame(
            c.frame, c.cursorStart, c.cursorEnd, static_cast<uint16_t>(cursorCell));
        const Image image =
            renderDisplay(memory.data(), DisplayState{0, 0}, picture::consoleFont(), blinking);
        int changed = 0, cursorDots = 0;
        for (int y = 0; y < picture::DISPLAY_HEIGHT; ++y) {
            for (int x = 0; x < picture::DISPLAY_WIDTH; ++x) {
                if (image.at(x, y) == still.at(x, y)) {
                    continue;
                }
                ++changed;
                const int column = x / CELL_WIDTH, row = y / CELL_HEIGHT, line = y % CELL_HEIGHT;
                if (row == 3 && column == 5) {
                    EXPECT_EQ(image.at(x, y), YELLOW) << "the cursor is the cell's foreground";
                    EXPECT_LT(x % CELL_WIDTH, 8) << "over the glyph's eight dots";
                    EXPECT_GE(line, c.cursorStart & 0x1F);
                    EXPECT_LE(line, c.cursorEnd & 0x1F);
                    ++cursorDots;
                } else {
                    EXPECT_EQ(row, 10);
                    EXPECT_EQ(column, 7);
                    EXPECT_EQ(image.at(x, y), BLACK) << "a dark blinking glyph is background";
                }
            }
        }
        const int lines = c.cursorShows ? (c.cursorEnd & 0x1F) - (c.cursorStart & 0x1F) + 1 : 0;
        EXPECT_EQ(cursorDots, lines * 8);
        EXPECT_EQ(changed - cursorDots, c.blockShows ? 0 : 8 * CELL_HEIGHT + CELL_HEIGHT)
            << "the block's eight dots and its repeated ninth";
    }
}

// What the front ends ask before they repaint for a blink step: does
// anything that blinks lie among the cells the display shows? With a preset
// row scan the display shows part of a 26th row; the start address and the
// cell addresses wrap at 32 KB.
TEST(Blinking, OnlyWhatTheDisplayShowsCounts) {
    constexpr unsigned COLUMNS = picture::TEXT_COLUMNS;
    constexpr unsigned LAST_CELL = TEXT_MEMORY_SIZE / 2 - 1;
    struct Case {
        const char* what;
        DisplayState display;
        unsigned cell;  // the blinking character's cell, and the cursor's
        bool shown;
    };
    // clang-format off
    const Case cases[] = {
        {"the first cell",                      {0, 0},              0,                  true},
        {"the last cell of row 24",             {0, 0},              25 * COLUMNS - 1,   true},
        {"row 25 without a preset",             {0, 0},              25 * COLUMNS,       false},
        {"row 25 under a preset",               {0, 5},              25 * COLUMNS,       true},
        {"row 26 under a preset",               {0, 5},              26 * COLUMNS,       false},
        {"a preset of 16 is a row deeper",      {0, 16},             0,                  false},
        {"... and shows row 25",                {0, 16},             25 * COLUMNS,       true},
        {"before a later start address",        {4000, 0},           3999,               false},
        {"from a later start address",          {4000, 0},           4000,               true},
        {"wrapped past the end of text memory", {LAST_CELL - 9, 0},  100,                true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> memory(TEXT_MEMORY_SIZE, 0x07);
        EXPECT_FALSE(picture::blinkingCharacterShown(memory.data(), c.display));
        memory[c.cell * 2 + 1] = 0x87;
        EXPECT_EQ(picture::blinkingCharacterShown(memory.data(), c.display), c.shown);

        picture::CursorRegisters cursor;
        cursor.start = 6;
        cursor.end = 7;
        cursor.address = static_cast<uint16_t>(c.cell);
        EXPECT_EQ(picture::cursorShown(cursor, c.display), c.shown);
        cursor.start = 0x26;  // bit 5: the cursor is off
        EXPECT_FALSE(picture::cursorShown(cursor, c.display));
        cursor.start = 8;  // below its end line: none shows
        EXPECT_FALSE(picture::cursorShown(cursor, c.display));
    }
}

// The registers read back as the front ends take them, whichever reader
// they come through.
TEST(Blinking, CursorRegistersComeFromTheirCrtcRegisters) {
    static uint8_t crtc[0x19];
    for (uint8_t& value : crtc) {
        value = 0xAA;  // canary: a register read that is not the cursor's
    }
    crtc[0x0A] = 0x0D;
    crtc[0x0B] = 0x0E;
    crtc[0x0E] = 0x01;
    crtc[0x0F] = 0x42;
    const picture::CursorRegisters cursor =
        picture::readCursorRegisters([](uint8_t index) { return crtc[index]; });
    EXPECT_EQ(cursor.start, 0x0D);
    EXPECT_EQ(cursor.end, 0x0E);
    EXPECT_EQ(cursor.address, 0x0142);
    const picture::Blinking blinking = picture::blinkingInFrame(0, cursor);
    EXPECT_TRUE(blinking.cursorLit);
    EXPECT_EQ(blinking.cursorAddress, 0x0142);
    EXPECT_EQ(blinking.cursorStartLine, 0x0D);
    EXPECT_EQ(blinking.cursorEndLine, 0x0E);
}

}  // namespace
