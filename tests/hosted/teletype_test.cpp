// The BIOS teletype and the DOS console written through it: the rules of
// int 10h AH=0Eh on a bare page, and console output landing on the PC's
// screen (tab expansion, the BIOS's cursor) only for a front end that shows
// the PC's screen.
#include "platform/hosted/pc/teletype.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"

namespace {

constexpr size_t PAGE_BYTES = 80 * 25 * 2;

std::vector<uint8_t> greyPage() {
    std::vector<uint8_t> memory(PAGE_BYTES);
    for (size_t i = 0; i < memory.size(); i += 2) {
        memory[i] = ' ';
        memory[i + 1] = 0x07;
    }
    return memory;
}

void type(std::vector<uint8_t>& memory, hosted::TeletypeCursor& cursor, const std::string& text) {
    hosted::teletypeWrite(memory.data(), cursor, reinterpret_cast<const uint8_t*>(text.data()),
                          text.size());
}

TEST(Teletype, WritesWrapsAndScrollsAsTheBiosDoes) {
    std::vector<uint8_t> memory = greyPage();
    auto charAt = [&](int row, int column) { return memory[(row * 80 + column) * 2]; };
    hosted::TeletypeCursor cursor;

    type(memory, cursor, "ab\rc\n\tT\x08X\a");
    EXPECT_EQ(charAt(0, 0), 'c') << "CR returns to column 0";
    EXPECT_EQ(charAt(0, 1), 'b');
    EXPECT_EQ(charAt(1, 1), 0x09) << "LF keeps the column; the BIOS shows a tab as its glyph";
    EXPECT_EQ(charAt(1, 2), 'X') << "backspace goes back without erasing; X overwrites T";
    EXPECT_EQ(cursor.row, 1);
    EXPECT_EQ(cursor.column, 3) << "the bell moves nothing";

    cursor = hosted::TeletypeCursor{1, 0};
    type(memory, cursor, "\x08\x08Q");
    EXPECT_EQ(charAt(1, 0), 'Q') << "backspace stops at column 0";

    // A full line wraps to the next; at the bottom the screen scrolls up.
    cursor = hosted::TeletypeCursor{24, 0};
    memory[24 * 160 + 1] = 0x1F;  // the cell the cursor wraps back to
    type(memory, cursor, std::string(80, 'w') + "z");
    EXPECT_EQ(cursor.row, 24);
    EXPECT_EQ(cursor.column, 1);
    EXPECT_EQ(charAt(23, 0), 'w') << "the full line moved up one row";
    EXPECT_EQ(charAt(24, 0), 'z');
    EXPECT_EQ(charAt(24, 1), ' ');
    EXPECT_EQ(charAt(0, 2), 'X') << "row 1 became row 0";
    EXPECT_EQ(memory[24 * 160 + 3], 0x1F) << "the new row takes the attribute under the cursor";
    EXPECT_EQ(memory[23 * 160 + 3], 0x07) << "the moved row keeps its own";

    // A line feed on the last row scrolls too, and keeps the column.
    cursor = hosted::TeletypeCursor{24, 40};
    type(memory, cursor, "\n");
    EXPECT_EQ(cursor.row, 24);
    EXPECT_EQ(cursor.column, 40);
    EXPECT_EQ(charAt(23, 0), 'z');
    EXPECT_EQ(charAt(22, 0), 'w');
}

// The console as DOS writes it (AH=09h and AH=40h on handle 1), on a PC that
// shows it on its screen and on one that does not.
struct ConsoleCase {
    const char* what;
    bool onScreen;
    std::string text;
    // Row 0 and 1 of the screen afterwards (characters only), and the
    // BIOS's cursor (CRTC 0Eh/0Fh).
    std::string row0, row1;
    unsigned cursor;
};

class ConsoleOnScreen : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleOnScreen, LandsThroughTheTeletypeAtTheBiosCursor) {
    const ConsoleCase& c = GetParam();
    scripted::Machine machine;
    machine.consoleOnScreen = c.onScreen;
    scripted::reset(machine);
    const scripted::Outcome out = scripted::run([&] {
        biosSetVideoMode(0x03);
        // Half through the string call, half through a write on handle 1.
        const std::string half = c.text.substr(0, c.text.size() / 2) + "$";
        dosDisplayString(half.c_str());
        const std::string rest = c.text.substr(c.text.size() / 2);
        dosWrite(STDOUT_HANDLE, rest.data(), static_cast<uint16_t>(rest.size()));
        dosExit(0);
    });
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.standardOutput, c.text) << "standard output gets every byte either way";
    const uint8_t* memory = scripted::videoMemoryBytes();
    auto row = [&](int r) {
        std::string text;
        for (int column = 0; column < 80; ++column) {
            text += static_cast<char>(memory[(r * 80 + column) * 2]);
        }
        return text.substr(0, text.find_last_not_of(' ') + 1);
    };
    EXPECT_EQ(row(0), c.row0);
    EXPECT_EQ(row(1), c.row1);
    const unsigned cursor =
        static_cast<unsigned>(scripted::crtcRegister(0x0E) << 8 | scripted::crtcRegister(0x0F));
    EXPECT_EQ(cursor, c.cursor);
    for (int i = 0; i < 80 * 25; ++i) {
        EXPECT_EQ(memory[i * 2 + 1], 0x07) << "the teletype keeps every attribute, cell " << i;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, ConsoleOnScreen, ::testing::Values(
    ConsoleCase{"a terminal keeps the PC's screen free of console text",
                false, "Hello\r\nworld", "", "", 0},
    ConsoleCase{"lines and the cursor after them",
                true,  "Hello\r\nworld", "Hello", "world", 80 + 5},
    ConsoleCase{"DOS expands a tab to the next multiple of eight",
                true,  "a\tb\t\tc\r\n", "a       b               c", "", 80},
    ConsoleCase{"a tab at a tab stop still moves a full stop",
                true,  "12345678\tx", "12345678        x", "", 17}),
    [](const ::testing::TestParamInfo<ConsoleCase>& info) {
        return "case" + std::to_string(info.index);
    });
// clang-format on

}  // namespace
