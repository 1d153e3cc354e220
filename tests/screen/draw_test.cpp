// Screen drawing: the mode set and its restore, pages, the menu area, list
// lines and the status line, each checked against canaries over all 32 KB
// of text memory so that a write one cell too far shows.
#include "screen/draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"
#include "screen/logo.h"
#include "screen/primitives.h"
#include "screen/screen_capture.h"

namespace {

using screentest::canary;
using screentest::MEMORY_BYTES;

// The fields follow the order of text memory, where the character sits at the even offset and its
// attribute at the odd one after it.
struct Cell {
    uint8_t character;
    uint8_t attribute;
};

// What a cell of page 0 should hold after the call, or nothing when the call
// must leave it (and everything beyond page 0) as the canary had it.
using Expectation = std::function<bool(int row, int column, Cell& cell)>;

class DrawTest : public ::testing::Test {
protected:
    void SetUp() override { scripted::reset(scripted::Machine{}); }

    // Each byte gets the canary of its own offset, so expectMemory can compute the value again
    // later without keeping a copy. It runs inside the body given to onPc, before the drawing call
    // under test.
    static void fillCanaries() {
        VideoByte* memory = videoMemory();
        for (int i = 0; i < MEMORY_BYTES; ++i) {
            memory[i] = canary(i);
        }
    }

    // A failing ASSERT leaves only this helper, not the calling test, whose memory checks still
    // run and report after it.
    static void onPc(const std::function<void()>& body) {
        const scripted::Outcome outcome = scripted::run(body);
        ASSERT_EQ(outcome.exitCode, scripted::RETURNED);
    }

    // The result is a copy, so it remains a valid snapshot when a later reset or run changes the
    // machine's memory.
    static std::vector<uint8_t> memory() {
        const uint8_t* bytes = scripted::videoMemoryBytes();
        return std::vector<uint8_t>(bytes, bytes + MEMORY_BYTES);
    }

    // Every byte of the 32 KB as the expectation says, the rest canaries.
    static void expectMemory(const Expectation& expected) {
        const std::vector<uint8_t> bytes = memory();
        int reported = 0;
        // Ten wrong cells end the scan. A menu area cleared one row too low would otherwise report
        // 2 * 58 = 116 of them.
        for (int offset = 0; offset < MEMORY_BYTES && reported < 10; offset += 2) {
            const int cell = offset / 2;
            // The wanted cell starts as its canaries, so an expectation that leaves it alone
            // demands that the drawing call left it alone too.
            Cell want{canary(offset), canary(offset + 1)};
            // Page 0 is 25 * 80 = 2000 cells. Offset 1458 is cell 729, row 9 column 9; from offset
            // 4000 on the expectation is not asked.
            if (cell < 25 * 80) {
                expected(cell / 80, cell % 80, want);
            }
            if (bytes[offset] != want.character || bytes[offset + 1] != want.attribute) {
                ++reported;
                // std::hex stays in force once set, so row, column and offset go out before it, in
                // decimal. The casts to int keep uint8_t values from printing as characters.
                ADD_FAILURE() << "row " << cell / 80 << " column " << cell % 80 << " (byte "
                              << offset << "): got " << std::hex << int(bytes[offset]) << "/"
                              << int(bytes[offset + 1]) << ", want " << int(want.character) << "/"
                              << int(want.attribute);
            }
        }
    }
};

// The length is a single byte, so the string may hold at most 255 characters; the longest case
// here uses exactly that.
Text255 textOf(const std::string& s) {
    Text255 text{};
    text.length = static_cast<uint8_t>(s.size());
    std::memcpy(text.chars, s.data(), s.size());
    return text;
}

// Neighbouring letters differ, so text drawn one column off shows as a mismatch, which a run of
// equal characters would hide.
std::string letters(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += static_cast<char>('a' + i % 26);
    }
    return s;
}

TEST_F(DrawTest, ClearMenuAreaBlanksExactlyTheMenuRectangle) {
    onPc([] {
        fillCanaries();
        clearMenuArea();
    });
    expectMemory([](int row, int column, Cell& cell) {
        if (row >= 9 && row <= 21 && column >= 8 && column <= 65) {
            cell = {0x20, 0x0F};
        }
        return true;
    });
}

struct ListLineCase {
    const char* name;
    std::string text;
    uint8_t attribute;
    // A line lands on row 9 + index, so index 12 reaches row 21, the last of the menu area, and
    // index 13 must draw nothing.
    uint8_t index;
    int row;  // -1: nothing drawn
    // Differs from the attribute passed in only where that is 0: black on black would be
    // invisible, and the line is expected in 0x0F.
    uint8_t shownAttribute;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of the type;
// without it a failure would dump the parameter's raw bytes.
void PrintTo(const ListLineCase& c, std::ostream* out) {
    *out << c.name;
}

class ListLineTest : public DrawTest, public ::testing::WithParamInterface<ListLineCase> {};

TEST_P(ListLineTest, CoversItsRowFromColumnEightToSixtyFive) {
    const ListLineCase& c = GetParam();
    onPc([&] {
        fillCanaries();
        drawListLine(textOf(c.text), c.attribute, c.index);
    });
    expectMemory([&](int row, int column, Cell& cell) {
        // With a row of -1 this matches no cell, so the whole memory must still hold its canaries.
        if (row == c.row && column >= 8 && column <= 65) {
            const size_t j = static_cast<size_t>(column - 8);
            // "Hello" fills columns 8 to 12 and blanks follow up to 65. Of 69 letters only the
            // first 58 are looked at, and column 66 must keep its canary.
            cell.character = j < c.text.size() ? static_cast<uint8_t>(c.text[j]) : 0x20;
            cell.attribute = c.shownAttribute;
        }
        return true;
    });
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Lines, ListLineTest, ::testing::Values(
    //            name              text          attr  index row  shown
    ListLineCase{"FirstRow",        "Hello",      0x4F, 0,    9,   0x4F},
    ListLineCase{"LastRow",         "Hello",      0x08, 12,   21,  0x08},
    ListLineCase{"IndexThirteen",   "Hello",      0x0F, 13,   -1,  0},
    ListLineCase{"IndexMax",        "Hello",      0x0F, 255,  -1,  0},
    ListLineCase{"EmptyText",       "",           0x4F, 4,    13,  0x4F},
    ListLineCase{"ExactlyWidth",    letters(58),  0x0F, 1,    10,  0x0F},
    ListLineCase{"LongerThanWidth", letters(69),  0x0F, 2,    11,  0x0F},
    ListLineCase{"LongestText",     letters(255), 0x0F, 3,    12,  0x0F},
    ListLineCase{"AttributeZero",   "Hello",      0x00, 5,    14,  0x0F}),
    [](const ::testing::TestParamInfo<ListLineCase>& info) { return info.param.name; });
// clang-format on

struct StatusCase {
    const char* name;
    size_t length;
};

void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.name;
}

class StatusLineTest : public DrawTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusLineTest, FillsRowTwentyThreeInGreenAndNothingElse) {
    const std::string text = letters(GetParam().length);
    onPc([&] {
        fillCanaries();
        drawStatusLine(textOf(text));
    });
    expectMemory([&](int row, int column, Cell& cell) {
        if (row == 23) {
            const size_t j = static_cast<size_t>(column);
            // With 17 letters, columns 17 to 79 must be blank; with 84, the last four appear
            // nowhere and row 24 keeps its canaries.
            cell.character = j < text.size() ? static_cast<uint8_t>(text[j]) : 0x20;
            cell.attribute = 0x02;
        }
        return true;
    });
}

// Over 80 characters the text is cut at column 79 instead of running on
// into row 24.
INSTANTIATE_TEST_SUITE_P(Lengths, StatusLineTest,
                         ::testing::Values(StatusCase{"Empty", 0}, StatusCase{"Short", 17},
                                           StatusCase{"Exactly80", 80}, StatusCase{"Cut84", 84},
                                           StatusCase{"Cut255", 255}),
                         [](const ::testing::TestParamInfo<StatusCase>& info) {
                             return info.param.name;
                         });

TEST_F(DrawTest, ClearPageZeroesItsFourThousandBytesOnly) {
    for (uint16_t page : {PAGE_0, PAGE_1, PAGE_2, PAGE_3}) {
        SCOPED_TRACE(page);
        // SetUp runs once per test, not once per page, so the loop resets the machine itself.
        scripted::reset(scripted::Machine{});
        onPc([&] {
            fillCanaries();
            clearPage(page);
        });
        const std::vector<uint8_t> bytes = memory();
        for (int i = 0; i < MEMORY_BYTES; ++i) {
            const bool inPage = i >= page && i < page + PAGE_SIZE;
            ASSERT_EQ(bytes[i], inPage ? 0 : canary(i)) << "byte " << i;
        }
    }
}

TEST_F(DrawTest, ClearPageNearTheEndStopsAtTheEndOfTextMemory) {
    // The start is 32768 - 1000 = 31768, so a full page of 4000 bytes would run 3000 bytes past
    // the end.
    const uint16_t start = MEMORY_BYTES - 1000;
    onPc([&] {
        fillCanaries();
        clearPage(start);
    });
    const std::vector<uint8_t> bytes = memory();
    for (int i = 0; i < MEMORY_BYTES; ++i) {
        ASSERT_EQ(bytes[i], i >= start ? 0 : canary(i)) << "byte " << i;
    }
}

TEST_F(DrawTest, CopyLogoScreenCopiesTheImageCellForCell) {
    for (uint16_t page : {PAGE_0, PAGE_1}) {
        SCOPED_TRACE(page);
        scripted::reset(scripted::Machine{});
        onPc([&] {
            fillCanaries();
            copyLogoScreen(page);
        });
        const std::vector<uint8_t> bytes = memory();
        for (int i = 0; i < MEMORY_BYTES; ++i) {
            const bool inPage = i >= page && i < page + PAGE_SIZE;
            // The image is indexed from the start of the page, so page 1 must receive it from its
            // first byte too, not from the page's offset.
            ASSERT_EQ(bytes[i], inPage ? logoScreen[i - page] : canary(i)) << "byte " << i;
        }
    }
}

TEST_F(DrawTest, InitTextScreenZeroesFourPagesAndHidesTheCursor) {
    // What the mode set alone leaves beyond the four pages.
    onPc([] {
        fillCanaries();
        restoreTextMode();
    });
    const std::vector<uint8_t> afterModeSet = memory();

    // The second run has to start from the same state as the first, or the bytes beyond the four
    // pages could not be compared.
    scripted::reset(scripted::Machine{});
    onPc([] {
        fillCanaries();
        initTextScreen();
    });
    const std::vector<uint8_t> bytes = memory();
    for (int i = 0; i < MEMORY_BYTES; ++i) {
        ASSERT_EQ(bytes[i], i < 16000 ? 0 : afterModeSet[i]) << "byte " << i;
    }
    // A start line below the end line in the cell, here 1 against 0, is how a VGA cursor is
    // hidden.
    EXPECT_EQ(scripted::cursorStartLine(), 1);
    EXPECT_EQ(scripted::cursorEndLine(), 0);
}

TEST_F(DrawTest, RestoreTextModeGivesBackTheBiosScreen) {
    // Taken straight after the reset in SetUp, before any body has run, as the reference for the
    // restored screen.
    const std::vector<uint8_t> atPowerOn = memory();
    const uint8_t cursorStart = scripted::cursorStartLine();
    const uint8_t cursorEnd = scripted::cursorEndLine();
    onPc([] {
        initTextScreen();
        clearMenuArea();
        drawStatusLine(textOf("status"));
        // The start address counts cells, and 2000 is 0x07D0, so both of its registers become
        // nonzero and the restore has to clear each.
        setDisplayStart(2000);
        restoreTextMode();
    });
    const std::vector<uint8_t> bytes = memory();
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + PAGE_SIZE, atPowerOn.begin()))
        << "page 0 is not the blank screen the BIOS gives";
    EXPECT_EQ(scripted::crtcRegister(CRTC_START_HIGH), 0);
    EXPECT_EQ(scripted::crtcRegister(CRTC_START_LOW), 0);
    EXPECT_EQ(scripted::cursorStartLine(), cursorStart);
    EXPECT_EQ(scripted::cursorEndLine(), cursorEnd);
}

}  // namespace
