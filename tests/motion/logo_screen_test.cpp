// The logo screen's arrangement: lettering of block and shade characters in
// rows 0 to 8 between columns 16 and 62, blanks on bright white everywhere
// else, since the menus draw over rows 9 to 24 and expect them blank.
#include <gtest/gtest.h>

#include <set>

#include "screen/logo.h"

namespace {

constexpr uint8_t BLANK = 0x20;
constexpr uint8_t ATTR_BLANK = 0x0F;
constexpr uint8_t ATTR_RED = 0x04;
constexpr uint8_t ATTR_WHITE_ON_RED = 0x4F;

struct Cell {
    uint8_t character;
    uint8_t attribute;
};

Cell cellAt(int row, int column) {
    const int offset = row * 160 + column * 2;
    return {logoScreen[offset], logoScreen[offset + 1]};
}

bool isBlank(Cell cell) {
    return cell.character == BLANK && cell.attribute == ATTR_BLANK;
}

TEST(LogoScreen, LetteringLiesInRowsZeroToEightBetweenColumns16And62) {
    const std::set<uint8_t> lettering = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF};
    std::set<int> rowsWithLettering;
    int red = 0;
    int whiteOnRed = 0;
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 80; ++column) {
            const Cell cell = cellAt(row, column);
            if (isBlank(cell)) {
                continue;
            }
            SCOPED_TRACE(::testing::Message() << "row " << row << " column " << column);
            EXPECT_LE(row, 8);
            EXPECT_GE(column, 16);
            EXPECT_LE(column, 62);
            EXPECT_TRUE(lettering.count(cell.character)) << int(cell.character);
            if (cell.attribute == ATTR_WHITE_ON_RED) {
                EXPECT_LE(row, 4);
                ++whiteOnRed;
            } else {
                EXPECT_EQ(cell.attribute, ATTR_RED);
                ++red;
            }
            rowsWithLettering.insert(row);
        }
    }
    EXPECT_GT(red, 100);
    EXPECT_GT(whiteOnRed, 0);
    EXPECT_LT(whiteOnRed, red);
    EXPECT_EQ(rowsWithLettering.size(), 9u);  // the title fills rows 0 to 8
    // The title spans the whole width it is given.
    bool column16 = false;
    bool column62 = false;
    for (int row = 0; row <= 8; ++row) {
        column16 = column16 || !isBlank(cellAt(row, 16));
        column62 = column62 || !isBlank(cellAt(row, 62));
    }
    EXPECT_TRUE(column16);
    EXPECT_TRUE(column62);
}

TEST(LogoScreen, EveryOtherCellIsABlankOnBrightWhite) {
    for (int row = 9; row < 25; ++row) {
        for (int column = 0; column < 80; ++column) {
            EXPECT_TRUE(isBlank(cellAt(row, column))) << "row " << row << " column " << column;
        }
    }
    for (int row = 0; row <= 8; ++row) {
        for (int column : {0, 15, 63, 79}) {
            EXPECT_TRUE(isBlank(cellAt(row, column))) << "row " << row << " column " << column;
        }
    }
}

}  // namespace
