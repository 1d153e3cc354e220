// Keyboard and CRT controller primitives, checked against the port traffic
// and registers of the scripted PC.
#include "screen/primitives.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <ostream>
#include <vector>

#include "platform/hosted/machine.h"
#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"

namespace {

class PrimitivesTest : public ::testing::Test {
protected:
    void SetUp() override { scripted::reset(scripted::Machine{}); }

    static void onPc(const std::function<void()>& body) {
        const scripted::Outcome outcome = scripted::run(body);
        ASSERT_EQ(outcome.exitCode, scripted::RETURNED);
    }
};

uint16_t startAddress() {
    return static_cast<uint16_t>(scripted::crtcRegister(CRTC_START_HIGH) << 8 |
                                 scripted::crtcRegister(CRTC_START_LOW));
}

struct ScrollCase {
    uint16_t scanLine;
    uint16_t startAddress;
    uint8_t presetRowScan;
};

void PrintTo(const ScrollCase& c, std::ostream* out) {
    *out << "line " << c.scanLine;
}

class ScrollLineTest : public PrimitivesTest, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(ScrollLineTest, SplitsTheLineIntoRowAndScanLine) {
    const ScrollCase& c = GetParam();
    onPc([&] { setScrollLine(c.scanLine); });
    EXPECT_EQ(startAddress(), c.startAddress);
    EXPECT_EQ(scripted::crtcRegister(CRTC_PRESET_ROW_SCAN) & 0x1F, c.presetRowScan);
}

// 65535 lies in row 4095, whose address 327 600 is kept modulo 65 536.
INSTANTIATE_TEST_SUITE_P(Lines, ScrollLineTest,
                         ::testing::Values(ScrollCase{0, 0, 0}, ScrollCase{15, 0, 15},
                                           ScrollCase{16, 80, 0}, ScrollCase{400, 2000, 0},
                                           ScrollCase{790, 3920, 6}, ScrollCase{801, 4000, 1},
                                           ScrollCase{65535, 65456, 15}));

TEST_F(PrimitivesTest, ScrollLineWritesStartAddressWithInterruptsOffThenRowScan) {
    onPc([] { setScrollLine(790); });
    const std::vector<scripted::PortWrite> expected = {
        {CRTC_INDEX, CRTC_START_HIGH, false},     {CRTC_DATA, 3920 >> 8, false},
        {CRTC_INDEX, CRTC_START_LOW, false},      {CRTC_DATA, 3920 & 0xFF, false},
        {CRTC_INDEX, CRTC_PRESET_ROW_SCAN, true}, {CRTC_DATA, 6, true},
    };
    const std::vector<scripted::PortWrite>& writes = scripted::portWrites();
    ASSERT_EQ(writes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(writes[i].port, expected[i].port);
        EXPECT_EQ(writes[i].value, expected[i].value);
        EXPECT_EQ(writes[i].interruptsEnabled, expected[i].interruptsEnabled);
    }
    EXPECT_TRUE(scripted::interruptsEnabled());
}

// Each call waits for the end of one retrace and the start of the next, so a
// run of calls moves the display one step per frame, and every frame shows a
// start address and row scan of the same call (never a new row with the old
// scan line, which would make the picture jump).
TEST_F(PrimitivesTest, ScrollLinePacesOneStepPerFrame) {
    std::vector<uint16_t> lines;
    for (uint16_t l = 0; l < 48; l += 3) {
        lines.push_back(l);
    }
    size_t framesBefore = 0;
    size_t framesAfter = 0;
    onPc([&] {
        setScrollLine(0);
        framesBefore = scripted::frameLog().size();
        for (uint16_t l : lines) {
            setScrollLine(l);
        }
        waitOutOfRetrace();
        waitInRetrace();
        framesAfter = scripted::frameLog().size();
    });
    EXPECT_NEAR(static_cast<double>(framesAfter - framesBefore), lines.size() + 1.0, 1.0);
    const std::vector<scripted::FrameRecord>& log = scripted::frameLog();
    std::vector<uint16_t> shown;
    for (size_t i = framesBefore; i < log.size(); ++i) {
        const uint16_t line =
            static_cast<uint16_t>(log[i].startAddress / 80 * 16 + (log[i].presetRowScan & 0x0F));
        if (shown.empty() || shown.back() != line) {
            shown.push_back(line);
        }
    }
    std::vector<uint16_t> want(lines.begin() + 1, lines.end());
    if (!shown.empty() && shown.front() == 0) {
        shown.erase(shown.begin());
    }
    EXPECT_EQ(shown, want);
}

struct RowScanCase {
    uint8_t before;
    uint8_t argument;
    uint8_t after;
};

void PrintTo(const RowScanCase& c, std::ostream* out) {
    *out << "register " << int(c.before) << ", argument " << int(c.argument);
}

class PresetRowScanTest : public PrimitivesTest,
                          public ::testing::WithParamInterface<RowScanCase> {};

TEST_P(PresetRowScanTest, KeepsBitsSevenToFiveAndClearsBitFour) {
    const RowScanCase& c = GetParam();
    onPc([&] {
        outPort(CRTC_INDEX, CRTC_PRESET_ROW_SCAN);
        outPort(CRTC_DATA, c.before);
        setPresetRowScan(c.argument);
    });
    EXPECT_EQ(scripted::crtcRegister(CRTC_PRESET_ROW_SCAN), c.after);
    EXPECT_TRUE(scripted::interruptsEnabled());
}

INSTANTIATE_TEST_SUITE_P(Values, PresetRowScanTest,
                         ::testing::Values(RowScanCase{0x00, 0x06, 0x06},
                                           RowScanCase{0xFF, 0x35, 0xE5},
                                           RowScanCase{0x1F, 0x0A, 0x0A},
                                           RowScanCase{0xA0, 0xFF, 0xAF},
                                           RowScanCase{0x5F, 0x10, 0x40}));

TEST_F(PrimitivesTest, ReadKeyHandsBackTheBiosKeyWord) {
    const std::vector<uint16_t> keys = {scripted::KEY_UP, scripted::KEY_ENTER, scripted::KEY_ESC,
                                        scripted::keyFor('y'), scripted::KEY_F1};
    scripted::typeKeys(keys);
    std::vector<uint16_t> read;
    onPc([&] {
        for (size_t i = 0; i < keys.size(); ++i) {
            read.push_back(readKey());
        }
    });
    EXPECT_EQ(read, (std::vector<uint16_t>{0x4800, 0x1C0D, 0x011B, 0x1579, 0x3B00}));
}

TEST_F(PrimitivesTest, SetTypematicPassesDelayThenRate) {
    onPc([] {
        setTypematic(0, 0);
        setTypematic(1, 12);
        setTypematic(3, 31);
    });
    const std::vector<scripted::Typematic>& calls = scripted::typematicCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].delayCode, 0);
    EXPECT_EQ(calls[0].rateCode, 0);
    EXPECT_EQ(calls[1].delayCode, 1);
    EXPECT_EQ(calls[1].rateCode, 12);
    EXPECT_EQ(calls[2].delayCode, 3);
    EXPECT_EQ(calls[2].rateCode, 31);
}

// waitOutOfRetrace then waitInRetrace spans exactly one frame: the pair
// returns at the start of the next retrace, never inside the same one.
TEST_F(PrimitivesTest, RetraceWaitsStepOneFrameAPair) {
    for (int pairs : {1, 2, 7}) {
        SCOPED_TRACE(pairs);
        scripted::reset(scripted::Machine{});
        size_t before = 0;
        size_t after = 0;
        onPc([&] {
            waitOutOfRetrace();
            waitInRetrace();
            before = scripted::frameLog().size();
            for (int i = 0; i < pairs; ++i) {
                waitOutOfRetrace();
                waitInRetrace();
            }
            after = scripted::frameLog().size();
        });
        EXPECT_EQ(after - before, static_cast<size_t>(pairs));
    }
}

// On a display without a VGA status register, 3DAh reads FFh: the retrace
// bit is always set. waitInRetrace then returns at once, and waitOutOfRetrace
// gives up once more than two ticks of the BIOS clock (at least 110 ms)
// have passed, so each scroll step takes three ticks at most and still sets
// its registers. On the cards with the register the waits keep the frame's
// pace and never look long enough to give up.
TEST_F(PrimitivesTest, RetraceWaitsGiveUpOnADisplayWithoutTheStatusRegister) {
    struct Case {
        const char* what;
        int display;
        bool hasStatusRegister;
    };
    const Case cases[] = {
        {"Hercules or monochrome adapter", 0x01, false},
        {"EGA with a monochrome display", 0x05, false},
        {"no display", 0x00, false},
        {"unknown display", 0xFF, false},
        {"VGA, colour", 0x08, true},
        {"VGA, monochrome", 0x07, true},
        {"EGA, colour", 0x04, true},
        {"BIOS without the function", scripted::NO_DISPLAY_FUNCTION, true},
    };
    const uint16_t lines[] = {400, 397, 391, 16, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted::Machine machine;
        machine.displayCombination = c.display;
        machine.frameLimit = 1000;  // a wait that never ends fails here, not by a time-out
        scripted::reset(machine);
        std::vector<int64_t> stepTimes;
        std::vector<uint16_t> stepTicks;
        std::vector<uint16_t> starts;
        std::vector<uint8_t> presets;
        size_t frames = 0;
        onPc([&] {
            const size_t framesBefore = scripted::frameLog().size();
            for (uint16_t line : lines) {
                const int64_t before = hosted::machineTime();
                const uint16_t ticksBefore = biosTickCount();
                setScrollLine(line);
                stepTimes.push_back(hosted::machineTime() - before);
                stepTicks.push_back(static_cast<uint16_t>(biosTickCount() - ticksBefore));
                starts.push_back(startAddress());
                presets.push_back(scripted::crtcRegister(CRTC_PRESET_ROW_SCAN) & 0x1F);
            }
            frames = scripted::frameLog().size() - framesBefore;
        });
        for (size_t i = 0; i < std::size(lines); ++i) {
            SCOPED_TRACE(lines[i]);
            EXPECT_EQ(starts[i], lines[i] / 16 * 80);
            EXPECT_EQ(presets[i], lines[i] % 16);
            if (c.hasStatusRegister) {
                EXPECT_LE(stepTimes[i], 2 * hosted::FRAME_PERIOD_NS);
            } else {
                EXPECT_GE(stepTimes[i], 110'000'000);  // two whole ticks
                EXPECT_LE(stepTimes[i], 165'000'000);  // three
                EXPECT_EQ(stepTicks[i], 3);
            }
        }
        if (c.hasStatusRegister) {
            EXPECT_NEAR(static_cast<double>(frames), std::size(lines), 1.0);
        }
    }
}

}  // namespace
