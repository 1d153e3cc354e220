// The emulated VGA: the retrace clock on 3DAh, the CRT controller's
// latching of start address and preset row scan, the rows a frame shows,
// and the BIOS video services.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "platform/hosted/machine.h"
#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"
#include "tests/common/pc_ports.h"

namespace {

int polls = 0;

uint8_t status() {
    ++polls;
    return inPort(ports::INPUT_STATUS_1);
}

void waitInRetrace() {
    while (!(status() & ports::STATUS_VERTICAL_RETRACE)) {
    }
}

void waitOutOfRetrace() {
    while (status() & ports::STATUS_VERTICAL_RETRACE) {
    }
}

void nextRetrace() {
    waitOutOfRetrace();
    waitInRetrace();
}

// Until the visible part of the next frame has begun.
void waitDisplayActive() {
    while (status() & 0x01) {
    }
}

void setRegister(uint8_t index, uint8_t value) {
    outPort(ports::CRTC_INDEX, index);
    outPort(ports::CRTC_DATA, value);
}

void setStart(uint16_t address) {
    setRegister(ports::CRTC_START_HIGH, static_cast<uint8_t>(address >> 8));
    setRegister(ports::CRTC_START_LOW, static_cast<uint8_t>(address));
}

TEST(RetraceClock, SeventyHertzWithAShortRetrace) {
    scripted::reset(scripted::Machine{});
    int64_t firstRise = 0, lastRise = 0, fall = 0;
    polls = 0;
    scripted::run([&] {
        nextRetrace();
        firstRise = hosted::machineTime();
        waitOutOfRetrace();
        fall = hosted::machineTime();
        for (int i = 0; i < 70; ++i) {
            nextRetrace();
        }
        lastRise = hosted::machineTime();
    });
    // 28.322 MHz / (9 * 100 * 449) = 70.0866 Hz.
    EXPECT_NEAR(static_cast<double>(lastRise - firstRise), 70 * 9 * 100 * 449 / 28.322e6 * 1e9,
                2.0);
    // Two of 449 lines: 2 * 900 / 28.322 MHz = 63.6 us.
    EXPECT_NEAR(static_cast<double>(fall - firstRise), 63555.5, 100.0);
    // The waits sleep until the register's next edge instead of spinning:
    // a handful of polls a frame, not thousands.
    EXPECT_LT(polls, 71 * 6);
    ASSERT_EQ(scripted::frameLog().size(), 71u);
    for (size_t i = 0; i < scripted::frameLog().size(); ++i) {
        EXPECT_EQ(scripted::frameLog()[i].number, i + 1);
    }
}

TEST(RetraceClock, DisplayInactiveFromLine400) {
    scripted::reset(scripted::Machine{});
    int64_t blankStart = 0, retraceStart = 0, activeAgain = 0;
    scripted::run([&] {
        while (!(status() & 0x01)) {
        }
        blankStart = hosted::machineTime();
        waitInRetrace();
        retraceStart = hosted::machineTime();
        while (status() & 0x01) {
        }
        activeAgain = hosted::machineTime();
    });
    constexpr double LINE_NS = 900 / 28.322e6 * 1e9;
    EXPECT_NEAR(static_cast<double>(blankStart), 400 * LINE_NS, 1.0);
    EXPECT_NEAR(static_cast<double>(retraceStart), 412 * LINE_NS, 1.0);
    EXPECT_NEAR(static_cast<double>(activeAgain), 449 * LINE_NS, 1.0);
}

TEST(RetraceClock, RetraceStartTimesMatchTheClock) {
    scripted::reset(scripted::Machine{});
    std::vector<int64_t> seen;
    scripted::run([&] {
        for (int i = 0; i < 5; ++i) {
            nextRetrace();
            seen.push_back(hosted::machineTime());
        }
    });
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], hosted::retraceStartTime(i + 1));
    }
    // Retrace 1 starts at line 412 of the first frame.
    EXPECT_NEAR(static_cast<double>(hosted::retraceStartTime(1)), 412 * 900 / 28.322e6 * 1e9, 1.0);
}

// The start address takes effect at the start of a retrace, the preset row
// scan at the start of the frame after it: what setScrollLine relies on.
TEST(CrtcLatching, StartAtRetracePresetAtFrameStart) {
    scripted::reset(scripted::Machine{});
    scripted::run([] {
        nextRetrace();                                // retrace 1
        setStart(80);                                 // written inside retrace 1: too late for it
        setRegister(ports::CRTC_PRESET_ROW_SCAN, 5);  // before frame 2 starts: in time
        nextRetrace();                                // retrace 2 latches 80
        waitOutOfRetrace();
        setStart(160);                                // in the visible part: latched at retrace 3
        nextRetrace();                                // retrace 3
        waitDisplayActive();                          // frame 4 has started
        setRegister(ports::CRTC_PRESET_ROW_SCAN, 9);  // too late for the frame after retrace 3
        nextRetrace();                                // retrace 4
    });
    const std::vector<scripted::FrameRecord>& log = scripted::frameLog();
    ASSERT_EQ(log.size(), 4u);
    struct Shown {
        uint16_t start;
        uint8_t preset;
    };
    const Shown expected[] = {{0, 5}, {80, 5}, {160, 5}, {160, 9}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(log[i].startAddress, expected[i].start);
        EXPECT_EQ(log[i].presetRowScan, expected[i].preset);
    }
}

TEST(CrtcLatching, PresetRowScanKeepsItsHighBitsAsWritten) {
    scripted::reset(scripted::Machine{});
    uint8_t readBack = 0;
    scripted::run([&] {
        setRegister(ports::CRTC_PRESET_ROW_SCAN, 0xE7);
        outPort(ports::CRTC_INDEX, ports::CRTC_PRESET_ROW_SCAN);
        readBack = inPort(ports::CRTC_DATA);
        nextRetrace();
    });
    EXPECT_EQ(readBack, 0xE7);
    EXPECT_EQ(scripted::crtcRegister(ports::CRTC_PRESET_ROW_SCAN), 0xE7);
    EXPECT_EQ(scripted::frameLog().back().presetRowScan, 7);  // bits 0-4 only
}

// Marks every cell with its row number (row n: character n, attribute n
// + 1) so that a frame tells which rows it shows.
void markRows() {
    VideoByte* video = videoMemory();
    for (int cell = 0; cell < VIDEO_MEMORY_SIZE / 2; ++cell) {
        video[cell * 2] = static_cast<uint8_t>(cell / 80);
        video[cell * 2 + 1] = static_cast<uint8_t>(cell / 80 + 1);
    }
}

TEST(VisibleFrame, ShowsTheRowsWhereTheTopScanLineFalls) {
    struct Case {
        uint16_t start;
        uint8_t preset;
        int firstRow;
    };
    // clang-format off
    const Case cases[] = {
        {0,    0,  0},
        {2000, 0,  25},     // page 1
        {3920, 6,  49},     // scan line 790
        {3920, 15, 49},
        {80,   16, 2},      // a preset past the cell height lies in the next row
        {16320, 0, 204},    // the last whole row of 32 KB, then memory wraps
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        scripted::reset(scripted::Machine{});
        scripted::run([&] {
            markRows();
            setStart(c.start);
            setRegister(ports::CRTC_PRESET_ROW_SCAN, c.preset);
            nextRetrace();
            nextRetrace();
        });
        scripted::ShownFrame frame = scripted::visibleFrame();
        EXPECT_EQ(frame.startAddress, c.start);
        EXPECT_EQ(frame.presetRowScan, c.preset);
        for (int row = 0; row < hosted::SCREEN_ROWS; ++row) {
            // Cell numbers wrap at 16384 (32 KB), which is no multiple of 80.
            int first = (c.start + (c.preset / 16) * 80 + row * 80) % 16384;
            int last = (first + 79) % 16384;
            EXPECT_EQ(frame.cells[row][0].character, static_cast<uint8_t>(first / 80)) << row;
            EXPECT_EQ(frame.cells[row][79].attribute, static_cast<uint8_t>(last / 80 + 1)) << row;
        }
        EXPECT_EQ(frame.cells[0][0].character, static_cast<uint8_t>(c.firstRow));
    }
}

TEST(VisibleFrame, UnalignedStartWrapsCellByCell) {
    scripted::reset(scripted::Machine{});
    scripted::run([] {
        VideoByte* video = videoMemory();
        video[VIDEO_MEMORY_SIZE - 2] = 'L';  // the very last cell
        video[0] = 'F';
        setStart(16383);
        nextRetrace();
    });
    scripted::ShownFrame frame = scripted::visibleFrame();
    EXPECT_EQ(frame.cells[0][0].character, 'L');
    EXPECT_EQ(frame.cells[0][1].character, 'F');
}

TEST(BiosVideo, ModeThreeClearsTheVisiblePageAndResetsTheDisplay) {
    scripted::reset(scripted::Machine{});
    bool drawnBefore = true, drawnAfterWrite = false;
    std::vector<uint8_t> canary;
    scripted::run([&] {
        VideoByte* video = videoMemory();
        std::memset(video, 0xAA, VIDEO_MEMORY_SIZE);
        setStart(2000);
        setRegister(ports::CRTC_PRESET_ROW_SCAN, 0xE9);
        biosSetCursorShape(1, 0);
        biosSetVideoMode(3);
        drawnBefore = scripted::visibleFrame().drawnSinceModeSet;
        video[4000] = 0;  // off the visible page
        drawnAfterWrite = scripted::visibleFrame().drawnSinceModeSet;
    });
    const uint8_t* video = scripted::videoMemoryBytes();
    for (int i = 0; i < 4000; i += 2) {
        ASSERT_EQ(video[i], 0x20) << i;
        ASSERT_EQ(video[i + 1], 0x07) << i;
    }
    EXPECT_EQ(video[4001], 0xAA);
    EXPECT_EQ(video[VIDEO_MEMORY_SIZE - 1], 0xAA);
    EXPECT_EQ(scripted::crtcRegister(ports::CRTC_START_HIGH), 0);
    EXPECT_EQ(scripted::crtcRegister(ports::CRTC_START_LOW), 0);
    EXPECT_EQ(scripted::crtcRegister(ports::CRTC_PRESET_ROW_SCAN), 0);
    EXPECT_EQ(scripted::visibleFrame().startAddress, 0);
    EXPECT_EQ(scripted::cursorStartLine(), 6);
    EXPECT_EQ(scripted::cursorEndLine(), 7);
    EXPECT_FALSE(drawnBefore);
    EXPECT_TRUE(drawnAfterWrite);
}

TEST(BiosVideo, PowerOnLeavesMemoryAsAfterModeThree) {
    scripted::reset(scripted::Machine{});
    const uint8_t* video = scripted::videoMemoryBytes();
    for (int i = 0; i < VIDEO_MEMORY_SIZE; i += 2) {
        ASSERT_EQ(video[i], 0x20);
        ASSERT_EQ(video[i + 1], 0x07);
    }
    EXPECT_FALSE(scripted::visibleFrame().drawnSinceModeSet);
}

TEST(BiosVideo, CursorShapeIsRecorded) {
    scripted::reset(scripted::Machine{});
    scripted::run([] { biosSetCursorShape(1, 0); });
    EXPECT_EQ(scripted::cursorStartLine(), 1);
    EXPECT_EQ(scripted::cursorEndLine(), 0);
}

TEST(BiosVideo, OtherModesAreAMachineFault) {
    scripted::reset(scripted::Machine{});
    scripted::Outcome out = scripted::run([] { biosSetVideoMode(0x13); });
    EXPECT_EQ(out.exitCode, scripted::MACHINE_FAULT);
    EXPECT_NE(scripted::machineFault().find("13h"), std::string::npos);
}

TEST(BiosVideo, DisplayCombinationPerDescription) {
    const int codes[] = {0x00, 0x01, 0x02, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0A, 0x0C, 0xFF};
    for (int code : codes) {
        scripted::Machine machine;
        machine.displayCombination = code;
        scripted::reset(machine);
        uint16_t bx = 0xFFFF;
        scripted::run([&] { bx = biosReadDisplayCombination(0x1234); });
        EXPECT_EQ(bx, code) << code;  // BL = the code, BH = 0: no second display
    }
    scripted::Machine machine;
    machine.displayCombination = scripted::NO_DISPLAY_FUNCTION;
    scripted::reset(machine);
    uint16_t bx = 0;
    scripted::run([&] { bx = biosReadDisplayCombination(0x1234); });
    EXPECT_EQ(bx, 0x1234);  // a BIOS without the function leaves BX alone
}

// Cards whose ports lie at 3Bxh (monochrome, Hercules, an EGA on a
// monochrome display), no display and codes of no known card leave 3DAh
// floating; the colour cards, the VGA and the MCGA answer there with the
// retrace in bit 3. Polling a floating port must not burn the host's
// processor: after the first read in a timer tick, the next waits for the
// tick, so a loop watching the tick count polls about once a tick.
TEST(InputStatus, FloatsOnCardsWithoutColourPorts) {
    struct Case {
        int display;
        bool present;
    };
    // clang-format off
    const Case cases[] = {
        {0x00, false}, {0x01, false}, {0x02, true},  {0x03, false}, {0x04, true},
        {0x05, false}, {0x06, true},  {0x07, true},  {0x08, true},  {0x09, false},
        {0x0A, true},  {0x0B, true},  {0x0C, true},  {0x0D, false}, {0xFF, false},
        {scripted::NO_DISPLAY_FUNCTION, true},
    };
    // clang-format on
    constexpr uint16_t TICKS = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        scripted::Machine machine;
        machine.displayCombination = c.display;
        scripted::reset(machine);
        int reads = 0;
        bool sawSet = false;
        bool sawClear = false;
        bool onlyFloating = true;
        scripted::run([&] {
            const uint16_t start = biosTickCount();
            while (static_cast<uint16_t>(biosTickCount() - start) < TICKS) {
                const uint8_t value = inPort(ports::INPUT_STATUS_1);
                ++reads;
                onlyFloating = onlyFloating && value == 0xFF;
                (value & ports::STATUS_VERTICAL_RETRACE ? sawSet : sawClear) = true;
            }
        });
        if (c.present) {
            EXPECT_TRUE(sawSet && sawClear);
            EXPECT_FALSE(onlyFloating);
        } else {
            EXPECT_TRUE(onlyFloating);
            EXPECT_LE(reads, 2 * TICKS + 2);
        }
    }
}

// The BIOS's tick count follows the PC's timer: 1 193 181.8 Hz divided by
// 65 536, one tick every 54.9254 ms. Polling a floating port wakes exactly
// at each tick, so the times the count changes are the ticks' own.
TEST(BiosTimer, EighteenPointTwoTicksASecond) {
    scripted::Machine machine;
    machine.displayCombination = 0x01;
    scripted::reset(machine);
    std::vector<std::pair<uint16_t, int64_t>> changes;
    scripted::run([&] {
        uint16_t last = biosTickCount();
        EXPECT_EQ(last, 0);  // the count starts with the machine
        while (changes.size() < 200) {
            inPort(ports::INPUT_STATUS_1);
            const uint16_t now = biosTickCount();
            if (now != last) {
                changes.emplace_back(now, hosted::machineTime());
                last = now;
            }
        }
    });
    ASSERT_EQ(changes.size(), 200u);
    const double timerHz = 315e6 / 22.0 / 12.0;  // the 14.318 MHz crystal / 12
    const double tickNanoseconds = 65536.0 / timerHz * 1e9;
    for (size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(changes[i].first, i + 1);  // never a tick skipped
        EXPECT_NEAR(static_cast<double>(changes[i].second), (i + 1) * tickNanoseconds, 2.0);
    }
    // 200 ticks are 10.985 s.
    EXPECT_NEAR(static_cast<double>(changes.back().second) / 1e9, 10.985, 0.001);
}

}  // namespace
