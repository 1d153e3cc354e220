// The motion table and the two logo transitions, checked on what the display
// controller was told frame by frame and on the pages they leave behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/hosted/scripted/scripted.h"
#include "screen/draw.h"
#include "screen/logo.h"

namespace {

// The scan line each frame showed, from the frame log: start address (in
// cells, 80 a row) and preset row scan together.
std::vector<int> shownSince(size_t firstFrame) {
    std::vector<int> lines;
    const auto& log = scripted::frameLog();
    for (size_t i = firstFrame; i < log.size(); ++i) {
        lines.push_back(log[i].startAddress / 80 * 16 + log[i].presetRowScan);
    }
    return lines;
}

bool pageIsZero(int page) {
    const uint8_t* memory = scripted::videoMemoryBytes() + page * PAGE_SIZE;
    for (int i = 0; i < PAGE_SIZE; ++i) {
        if (memory[i] != 0) {
            return false;
        }
    }
    return true;
}

bool pageIsLogo(int page) {
    return std::memcmp(scripted::videoMemoryBytes() + page * PAGE_SIZE, logoScreen, PAGE_SIZE) == 0;
}

TEST(MotionTable, HoldsSixtySixFallingValues) {
    motionTable = MotionTable{};
    buildMotionTable();
    ASSERT_EQ(motionTable.count, 66);

    // Five positions for each step size, the step growing by one from group
    // to group after six still positions.
    struct Group {
        int firstPosition;
        std::vector<int> values;
    };
    const Group groups[] = {
        {1, {400, 400, 400, 400, 400, 400}}, {7, {399, 398, 397, 396, 395}},
        {12, {393, 391, 389, 387, 385}},     {17, {382, 379, 376, 373, 370}},
        {22, {366, 362, 358, 354, 350}},     {56, {125, 114, 103, 92, 81, 70}},
        {62, {58, 46, 34, 22, 10}},
    };
    for (const Group& group : groups) {
        for (size_t i = 0; i < group.values.size(); ++i) {
            EXPECT_EQ(motionTable.values[group.firstPosition + i], group.values[i])
                << "position " << group.firstPosition + i;
        }
    }
    for (int position = 7; position <= 66; ++position) {
        const int step = (position - 2) / 5;
        EXPECT_EQ(motionTable.values[position - 1] - motionTable.values[position], step)
            << "position " << position;
    }
}

TEST(MotionTable, BuildingTwiceGivesTheSameTable) {
    buildMotionTable();
    const MotionTable first = motionTable;
    buildMotionTable();
    EXPECT_EQ(std::memcmp(&first, &motionTable, sizeof first), 0);
}

class Transitions : public ::testing::Test {
protected:
    void SetUp() override {
        scripted::reset(scripted::Machine{});
        scrollPhase = true;
        buildMotionTable();
    }

    // Runs `body` on the PC and returns the scan lines its frames showed.
    std::vector<int> framesOf(void (*body)()) {
        size_t first = 0;
        const scripted::Outcome out = scripted::run([&] {
            initTextScreen();
            first = scripted::frameLog().size();
            body();
        });
        EXPECT_EQ(out.exitCode, scripted::RETURNED);
        return shownSince(first);
    }
};

TEST_F(Transitions, IntroConvergesOnTheLogo) {
    const std::vector<int> frames = framesOf(showIntro);
    ASSERT_EQ(frames.size(), 67u);  // 66 steps, then page 0 at line 0
    EXPECT_EQ(frames[0], 10);
    EXPECT_EQ(frames[1], 778);
    EXPECT_EQ(frames[64], 400);
    EXPECT_EQ(frames[65], 400);
    EXPECT_EQ(frames[66], 0);

    // Seen as two copies: odd steps below the resting place (t < 400), even
    // steps as far above (800 - t); the distance shrinks to nothing.
    int previousDistance = 400;
    for (int step = 1; step <= 66; ++step) {
        const int line = frames[step - 1];
        const int distance = std::abs(line - 400);
        EXPECT_LE(distance, previousDistance) << "step " << step;
        if (distance != 0) {
            EXPECT_EQ(line < 400, step % 2 == 1) << "step " << step;
        }
        previousDistance = distance;
    }
    EXPECT_EQ(std::abs(frames[0] - 400), 390);
    EXPECT_NE(frames[59], 400);  // step 60 still moves
    for (int step = 61; step <= 66; ++step) {
        EXPECT_EQ(frames[step - 1], 400) << "step " << step;
    }
    // The upper copy's lettering (rows 0 to 8, 144 lines) comes into view
    // at step 26.
    EXPECT_GE(frames[23] - 400, 144);
    EXPECT_LT(frames[25] - 400, 144);
    EXPECT_GT(frames[25], 400);

    EXPECT_TRUE(scrollPhase);
    EXPECT_TRUE(pageIsLogo(0));
    EXPECT_TRUE(pageIsZero(1));
    EXPECT_TRUE(pageIsZero(2));
    EXPECT_EQ(scripted::crtcRegister(0x0C), 0);
    EXPECT_EQ(scripted::crtcRegister(0x0D), 0);
    EXPECT_EQ(scripted::crtcRegister(0x08) & 0x1F, 0);
}

TEST_F(Transitions, OutroSplitsTheLogoApart) {
    const std::vector<int> frames = framesOf(showOutro);
    ASSERT_EQ(frames.size(), 67u);  // line 400, then 66 steps
    for (int i = 0; i <= 6; ++i) {
        EXPECT_EQ(frames[i], 400) << "frame " << i;
    }
    EXPECT_EQ(frames[7], 399);  // step 7
    EXPECT_EQ(frames[8], 402);  // step 8
    EXPECT_EQ(frames[65], 22);
    EXPECT_EQ(frames[66], 790);  // step 66: black screen

    int previousDistance = 0;
    for (int step = 1; step <= 66; ++step) {
        const int distance = std::abs(frames[step] - 400);
        EXPECT_GE(distance, previousDistance) << "step " << step;
        previousDistance = distance;
    }

    EXPECT_TRUE(scrollPhase);
    EXPECT_TRUE(pageIsZero(0));
    EXPECT_TRUE(pageIsLogo(1));
    EXPECT_TRUE(pageIsZero(2));
}

// The outro moves a fresh copy of the logo screen, not the menu screen: the
// menu lines and the status line vanish at its first frame.
TEST_F(Transitions, OutroMovesTheBareLogoWithoutTheMenus) {
    scripted::run([] {
        initTextScreen();
        copyLogoScreen(PAGE_0);
        drawStatusLine(makeCounted<255>("menu text that must vanish"));
        showOutro();
    });
    EXPECT_TRUE(pageIsLogo(1));
}

TEST_F(Transitions, IntroThenOutroKeepTheAlternationInStep) {
    size_t first = 0;
    scripted::run([&] {
        initTextScreen();
        showIntro();
        first = scripted::frameLog().size();
        showOutro();
    });
    const std::vector<int> outro = shownSince(first);
    ASSERT_EQ(outro.size(), 67u);
    EXPECT_EQ(outro[7], 399);  // begins again with t itself, not 800 - t
    EXPECT_EQ(outro[66], 790);
}

TEST(AlternateScroll, ShowsTAndItsMirrorInTurn) {
    scripted::reset(scripted::Machine{});
    scrollPhase = true;
    size_t first = 0;
    scripted::run([&] {
        first = scripted::frameLog().size();
        for (int16_t t : {10, 10, 100, 100, 399}) {
            alternateScroll(t);
        }
    });
    EXPECT_EQ(shownSince(first), (std::vector<int>{10, 790, 100, 700, 399}));
    EXPECT_FALSE(scrollPhase);
}

}  // namespace
