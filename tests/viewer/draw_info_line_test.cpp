// drawInfoLine: the colour of a line follows the column of its first
// non-blank character; all 80 cells of the row are written, and nothing else.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"
#include "viewer/viewer.h"

namespace {

constexpr int ROW_BYTES = 160;
constexpr uint8_t CANARY = 0xA5;

CountedString<80> counted(const std::string& text) {
    CountedString<80> line{};
    line.length = static_cast<uint8_t>(text.size());
    std::memcpy(line.chars, text.data(), text.size());
    return line;
}

// Fills video memory with a canary, draws one line and hands back the row.
// Every byte outside the row must still hold the canary.
std::string drawAndRead(int16_t row, const CountedString<80>& text) {
    scripted::reset(scripted::Machine{});
    const scripted::Outcome out = scripted::run([&] {
        VideoByte* memory = videoMemory();
        for (int i = 0; i < VIDEO_MEMORY_SIZE; ++i) {
            memory[i] = CANARY;
        }
        drawInfoLine(row, text);
    });
    EXPECT_EQ(out.exitCode, scripted::RETURNED);
    const uint8_t* memory = scripted::videoMemoryBytes();
    const int start = (row - 1) * ROW_BYTES;
    const bool inside = start >= 0 && start + ROW_BYTES <= VIDEO_MEMORY_SIZE;
    for (int i = 0; i < VIDEO_MEMORY_SIZE; ++i) {
        if (!inside || i < start || i >= start + ROW_BYTES) {
            EXPECT_EQ(memory[i], CANARY) << "byte " << i << " outside row " << row;
        }
    }
    if (!inside) {
        return "";
    }
    return std::string(reinterpret_cast<const char*>(memory) + start, ROW_BYTES);
}

struct ColourCase {
    const char* name;
    std::string text;
    // One digit or letter per column: the attribute as a hex digit. Columns
    // past the string repeat its last digit up to column 80.
    std::string attributes;
};

void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.name;
}

// Column numbers in the comments count from 1, as the colours are defined.
// clang-format off
const ColourCase colourCases[] = {
    {"Empty",                  "",                        "0"},
    {"AllBlank",               "     ",                   "0"},
    {"HeaderAtColumn2",        " Browse the text",        "08"},
    {"DashAtColumn2IsHeader",  " - not a bullet",         "08"},
    {"DashIsBullet",           "   - item",               "000a"},
    {"DashAtColumn10IsBullet", "         - item",         "000000000a"},
    {"DashAtColumn17IsBullet", "                - item",  "0000000000000000a"},
    {"HeadingUpToColon",       "         About: what",    "000000000eeeeee3"},
    {"HeadingUpToDash",        "         Ab - cd",        "000000000eeee3"},
    {"HeadingChangesOnce",     "         a:b-c:d",        "000000000ee3"},
    {"HeadingWithoutBreak",    "         Heading",        "000000000e"},
    {"HeadingColonLast",       "         Keys:",          "000000000eeeee3"},
    {"EmphasisAtColumn17",     "                Code ..", "0000000000000000f"},
    {"BodyAtColumn1",          "text",                    "3"},
    {"BodyAtColumn4",          "   Three tunes",          "0003"},
    {"BodyAtColumn11",         "          x",             "00000000003"},
    {"TabIsNotBlank",          "\tx",                     "3"},
    {"ColonOutsideHeading",    "   a: b - c",             "0003"},
};
// clang-format on

std::string expandedAttributes(const std::string& digits) {
    std::string all = digits;
    all.resize(80, digits.back());
    return all;
}

class InfoLineColours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(InfoLineColours, ColoursTheRowByItsFirstNonBlank) {
    const ColourCase& c = GetParam();
    const std::string row = drawAndRead(60, counted(c.text));
    ASSERT_EQ(row.size(), 160u);
    const std::string expected = expandedAttributes(c.attributes);
    for (int column = 0; column < 80; ++column) {
        const char shown = column < static_cast<int>(c.text.size()) ? c.text[column] : ' ';
        EXPECT_EQ(row[2 * column], shown) << "character of column " << column + 1;
        const int attribute = std::stoi(std::string(1, expected[column]), nullptr, 16);
        EXPECT_EQ(static_cast<uint8_t>(row[2 * column + 1]), attribute)
            << "attribute of column " << column + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InfoLineColours, ::testing::ValuesIn(colourCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InfoLine, AFullLineGetsNoPadding) {
    const std::string text = "   " + std::string(77, 'x');
    const std::string row = drawAndRead(51, counted(text));
    ASSERT_EQ(row.size(), 160u);
    for (int column = 0; column < 80; ++column) {
        EXPECT_EQ(row[2 * column], text[column]);
        EXPECT_EQ(row[2 * column + 1], column < 3 ? 0 : 3);
    }
}

// Row n begins at byte (n - 1) * 160; rows 1 and 204 are the first and the
// last within the 32 KB of text memory.
TEST(InfoLine, RowsAreCountedFromOne) {
    for (int16_t row : {1, 51, 204}) {
        SCOPED_TRACE(row);
        const std::string bytes = drawAndRead(row, counted("x"));
        ASSERT_EQ(bytes.size(), 160u);
        EXPECT_EQ(bytes.substr(0, 4), std::string("x\x03 \x03", 4));
    }
}

// A row past the end of text memory (or before its start) is not drawn at
// all: on a PC the bytes would land outside the display's memory.
TEST(InfoLine, RowsOutsideVideoMemoryAreNotDrawn) {
    for (int16_t row : {0, -1, 205, 300, 32767}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(drawAndRead(row, counted("anything")), "");
    }
}

// A length byte above 80 (a record filled by hand) draws 80 cells, no more.
TEST(InfoLine, ALengthAboveEightyDrawsEightyCells) {
    CountedString<80> line = counted(std::string(80, 'q'));
    line.length = 200;
    const std::string row = drawAndRead(100, line);
    ASSERT_EQ(row.size(), 160u);
    EXPECT_EQ(row[158], 'q');
}

}  // namespace
