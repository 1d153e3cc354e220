// The merged picture of alternating frames, and no trail anywhere else.
#include "platform/hosted/terminal/phosphor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using hosted::Cell;
using hosted::Frame;
using terminal::Phosphor;
using terminal::Picture;

constexpr Cell BLANK = {0x00, 0x00};
constexpr Cell UPPER = {0xDB, 0x04};  // lettering of the copy that comes down
constexpr Cell LOWER = {0xB2, 0x04};  // lettering of the copy that rises

struct TextFrame {
    Frame frame;
    hosted::FrameCells text;
};

// A frame with one lit cell at `row` (the rest black).
TextFrame frameWith(uint64_t number, uint16_t startAddress, int row, Cell lit) {
    TextFrame shown{};
    shown.frame.number = number;
    shown.frame.startAddress = startAddress;
    shown.frame.drawnSinceModeSet = true;
    for (auto& line : shown.text.cells) {
        for (Cell& cell : line) {
            cell = BLANK;
        }
    }
    shown.text.cells[row][40] = lit;
    return shown;
}

Picture& show(Phosphor& phosphor, const TextFrame& shown) {
    static Picture picture;
    terminal::seenPicture(phosphor, shown.frame, shown.text, picture);
    return picture;
}

bool same(Cell a, Cell b) {
    return a.character == b.character && a.attribute == b.attribute;
}

// The intro's display starts (in cells): t = 10, 800 - 22, 34, 800 - 46, ...
// alternate between the page-1 logo shown low and shown high.
TEST(Phosphor, AlternatingFramesAreSeenTogether) {
    Phosphor phosphor{};
    show(phosphor, frameWith(1, 0, 20, LOWER));
    show(phosphor, frameWith(2, 3840, 2, UPPER));
    Picture& third = show(phosphor, frameWith(3, 160, 18, LOWER));
    EXPECT_TRUE(same(third[18][40], LOWER));
    EXPECT_TRUE(same(third[2][40], UPPER)) << "the other copy stays in view";
    Picture& fourth = show(phosphor, frameWith(4, 3760, 3, UPPER));
    EXPECT_TRUE(same(fourth[3][40], UPPER));
    EXPECT_TRUE(same(fourth[18][40], LOWER));
    EXPECT_TRUE(same(fourth[2][40], BLANK)) << "only the last two frames merge";
}

// The newer frame wins where both are lit.
TEST(Phosphor, NewerFrameWinsOnOverlap) {
    Phosphor phosphor{};
    show(phosphor, frameWith(1, 1920, 5, LOWER));
    show(phosphor, frameWith(2, 2080, 5, UPPER));
    Picture& third = show(phosphor, frameWith(3, 1920, 5, LOWER));
    EXPECT_TRUE(same(third[5][40], LOWER));
}

TEST(Phosphor, NoTrailWithoutAlternation) {
    struct Case {
        const char* name;
        uint64_t numbers[3];
        uint16_t starts[3];
    };
    const Case cases[] = {
        {"steady scroll down (the viewer)", {1, 2, 3}, {0, 80, 160}},
        {"steady scroll up", {1, 2, 3}, {800, 720, 640}},
        {"standing still", {1, 2, 3}, {2000, 2000, 2000}},
        {"still, then a jump", {1, 2, 3}, {2000, 2000, 0}},
        {"alternation, but long ago", {1, 2, 30}, {0, 3840, 160}},
        {"alternation after a pause", {1, 20, 21}, {0, 3840, 160}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Phosphor phosphor{};
        show(phosphor, frameWith(c.numbers[0], c.starts[0], 10, LOWER));
        show(phosphor, frameWith(c.numbers[1], c.starts[1], 11, LOWER));
        Picture& last = show(phosphor, frameWith(c.numbers[2], c.starts[2], 12, LOWER));
        EXPECT_TRUE(same(last[11][40], BLANK));
        EXPECT_TRUE(same(last[12][40], LOWER));
    }
}

// A frame presented again with the same number (the program drew while it
// waits for a key) replaces the earlier one instead of counting as a step.
TEST(Phosphor, SameFrameAgainReplacesIt) {
    Phosphor phosphor{};
    show(phosphor, frameWith(1, 0, 20, LOWER));
    show(phosphor, frameWith(2, 3840, 2, UPPER));
    show(phosphor, frameWith(3, 160, 18, LOWER));
    Picture& again = show(phosphor, frameWith(3, 160, 17, LOWER));
    EXPECT_TRUE(same(again[17][40], LOWER));
    EXPECT_TRUE(same(again[18][40], BLANK)) << "the replaced content is gone";
    EXPECT_TRUE(same(again[2][40], UPPER)) << "still alternating with frame 2";
}

TEST(Phosphor, ResetForgetsTheFrames) {
    Phosphor phosphor{};
    show(phosphor, frameWith(1, 0, 20, LOWER));
    show(phosphor, frameWith(2, 3840, 2, UPPER));
    terminal::resetPhosphor(phosphor);
    show(phosphor, frameWith(3, 160, 18, LOWER));
    show(phosphor, frameWith(4, 3760, 3, UPPER));
    Picture& fifth = show(phosphor, frameWith(5, 240, 17, LOWER));
    EXPECT_TRUE(same(fifth[3][40], UPPER));
    terminal::resetPhosphor(phosphor);
    Picture& after = show(phosphor, frameWith(6, 3680, 4, UPPER));
    EXPECT_TRUE(same(after[17][40], BLANK));
}

}  // namespace
