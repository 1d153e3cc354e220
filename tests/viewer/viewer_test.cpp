// The info viewer on the scripted PC: its scroll-in and scroll-out, the
// inertial scrolling under raw keyboard bytes, the limits, what it carries
// from one run to the next, and what it gives back to the system.
#include "viewer/viewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"
#include "screen/draw.h"
#include "screen/primitives.h"
#include "viewer/infotext.h"

namespace {

// Set 1 make codes; a break code is the make code with bit 7 set, and the
// cursor block sends E0h in front of both.
constexpr uint8_t MAKE_ESC = 0x01;
constexpr uint8_t MAKE_ENTER = 0x1C;
constexpr uint8_t MAKE_A = 0x1E;
constexpr uint8_t MAKE_UP = 0x48;
constexpr uint8_t MAKE_PGUP = 0x49;
constexpr uint8_t MAKE_DOWN = 0x50;
constexpr uint8_t MAKE_PGDN = 0x51;
constexpr uint8_t BREAK = 0x80;
constexpr uint8_t PREFIX = 0xE0;

constexpr int SCROLL_IN_AT_800 = 141;

int scanLineOf(const scripted::FrameRecord& record) {
    return record.startAddress / 80 * 16 + record.presetRowScan;
}

std::string entryText(int i) {
    return "entry " + std::to_string(i);
}

// A text of `count` entries, each naming its number.
void setText(int count) {
    for (auto& line : infoText) {
        line = CountedString<80>{};
    }
    for (int i = 1; i <= count && i <= INFO_TEXT_CAPACITY; ++i) {
        const std::string text = "   " + entryText(i);
        infoText[i].length = static_cast<uint8_t>(text.size());
        std::memcpy(infoText[i].chars, text.data(), text.size());
    }
    infoLineCount = static_cast<int16_t>(count);
}

// One run of the viewer: the frames it showed, and how the program ended.
struct ViewerRun {
    std::vector<scripted::FrameRecord> frames;
    int exitCode;
};

class Viewer : public ::testing::Test {
protected:
    void SetUp() override {
        scripted::reset(scripted::Machine{});
        pendingScanCode = 0;
        setText(76);
        infoScrollLine = 800;
    }

    // Runs the viewer once (and `after`, if given, right behind it in the same
    // program) and returns the frames it showed.
    ViewerRun runViewer(const std::function<void()>& after = nullptr) {
        size_t first = 0;
        const scripted::Outcome out = scripted::run([&] {
            if (prelude_) {
                prelude_();
            }
            first = scripted::frameLog().size();
            runInfoViewer();
            if (after) {
                after();
            }
        });
        const auto& log = scripted::frameLog();
        return {std::vector<scripted::FrameRecord>(log.begin() + first, log.end()), out.exitCode};
    }

    // The frame number of the k-th interactive frame (from 1) of a run that
    // starts at the same point with the same resting position: found by a
    // run on a fresh PC that leaves at its first interactive frame.
    uint64_t interactiveFrameNumber(int k) {
        const int16_t count = infoLineCount;
        const uint16_t rest = infoScrollLine;
        const uint8_t pending = pendingScanCode;
        scripted::reset(scripted::Machine{});
        pendingScanCode = MAKE_ESC;
        const ViewerRun probe = runViewer();
        const int scrollIn = scrollInFrames(probe);
        scripted::reset(scripted::Machine{});
        infoLineCount = count;
        infoScrollLine = rest;
        pendingScanCode = pending;
        return probe.frames[scrollIn].number + static_cast<uint64_t>(k - 1);
    }

    // Bytes the handler receives just before the k-th interactive frame, so
    // that this frame is the one that takes them. Call after every
    // interactiveFrameNumber, which powers the PC on afresh.
    void sendBefore(uint64_t frameNumber, const std::vector<uint8_t>& bytes) {
        scripted::sendScanCodesAtFrame(frameNumber - 1, bytes);
    }

    // The scroll-in ends with the frame that shows the resting position.
    static int scrollInFrames(const ViewerRun& run) {
        for (size_t i = 1; i < run.frames.size(); ++i) {
            if (scanLineOf(run.frames[i]) == scanLineOf(run.frames[i - 1]) &&
                scanLineOf(run.frames[i]) >= 800) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    static std::vector<int> linesOf(const ViewerRun& run, size_t from, size_t count) {
        std::vector<int> lines;
        for (size_t i = from; i < from + count && i < run.frames.size(); ++i) {
            lines.push_back(scanLineOf(run.frames[i]));
        }
        return lines;
    }

    // Runs inside the program before the viewer, in every run of the test.
    std::function<void()> prelude_;
};

TEST_F(Viewer, ScrollInAndOutTake141FramesEachAt800) {
    pendingScanCode = MAKE_ESC;  // leaves at the first interactive frame
    const ViewerRun run = runViewer();
    ASSERT_EQ(run.exitCode, scripted::RETURNED);
    ASSERT_EQ(run.frames.size(), 2u * SCROLL_IN_AT_800 + 1);
    const std::vector<int> in = linesOf(run, 0, SCROLL_IN_AT_800);
    const int interactive = scanLineOf(run.frames[SCROLL_IN_AT_800]);
    const std::vector<int> out = linesOf(run, SCROLL_IN_AT_800 + 1, SCROLL_IN_AT_800);

    // Speeding up for 78 frames, one coasting frame, braking, then the rest.
    EXPECT_EQ(in[0], 0);
    EXPECT_LT(in[77], 400);
    EXPECT_EQ(in[78], 407);  // the first frame of the coast
    EXPECT_EQ(in[79], 418);  // the first frame of the braking
    EXPECT_EQ(in[140], 800);
    EXPECT_TRUE(std::is_sorted(in.begin(), in.end()));
    EXPECT_LE(*std::max_element(in.begin(), in.end()), 800);  // the overshoot to 801 is not shown
    EXPECT_EQ(interactive, 800);

    // The scroll-out is the scroll-in's mirror image.
    for (int i = 0; i < SCROLL_IN_AT_800; ++i) {
        EXPECT_EQ(out[i], 800 - in[i]) << "frame " << i;
    }
    EXPECT_EQ(out.back(), 0);
}

TEST_F(Viewer, AResumedRunSlidesToWhereTheReaderLeft) {
    infoScrollLine = 1296;
    pendingScanCode = MAKE_ENTER;
    const ViewerRun run = runViewer();
    const int scrollIn = scrollInFrames(run);
    ASSERT_GT(scrollIn, SCROLL_IN_AT_800);
    const std::vector<int> in = linesOf(run, 0, scrollIn);
    EXPECT_EQ(in.front(), 0);
    EXPECT_EQ(in.back(), 1296);
    EXPECT_TRUE(std::is_sorted(in.begin(), in.end()));
    EXPECT_LE(*std::max_element(in.begin(), in.end()), 1296);
    const std::vector<int> out = linesOf(run, scrollIn + 1, run.frames.size());
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), 1296);
    EXPECT_TRUE(std::is_sorted(out.rbegin(), out.rend()));
    EXPECT_EQ(out.back(), 0);
    EXPECT_EQ(infoScrollLine, 1296);
}

// A resting position outside the text (the viewer run before any load, say)
// is brought to the nearest limit before the scroll-in, which would otherwise
// run toward a target it cannot reach.
TEST_F(Viewer, ARestingPositionOutsideTheTextIsBroughtInside) {
    struct Case {
        uint16_t rest;
        int shown;
    };
    for (const Case& c : {Case{0, 800}, Case{799, 800}, Case{1601, 1600}, Case{65535, 1600}}) {
        SCOPED_TRACE(c.rest);
        scripted::reset(scripted::Machine{});
        infoScrollLine = c.rest;
        pendingScanCode = MAKE_ESC;
        const ViewerRun run = runViewer();
        ASSERT_EQ(run.exitCode, scripted::RETURNED);
        const int scrollIn = scrollInFrames(run);
        ASSERT_GT(scrollIn, 0);
        EXPECT_EQ(scanLineOf(run.frames[scrollIn]), c.shown);
        EXPECT_EQ(infoScrollLine, c.shown);
    }
}

// What the position does over the interactive frames after a scripted set of
// keyboard bytes, each list arriving just before the frame it is keyed to
// (counted from 1); Esc follows at `escAt`.
struct KeyScript {
    std::vector<std::pair<int, std::vector<uint8_t>>> bytesBefore;
    int escAt;
};

class ViewerKeys : public Viewer {
protected:
    // The scan lines of interactive frames 1 to escAt.
    std::vector<int> interactiveLines(const KeyScript& script) {
        const uint64_t first = interactiveFrameNumber(1);
        for (const auto& [frame, bytes] : script.bytesBefore) {
            sendBefore(first + static_cast<uint64_t>(frame - 1), bytes);
        }
        sendBefore(first + static_cast<uint64_t>(script.escAt - 1), {MAKE_ESC});
        const ViewerRun run = runViewer();
        EXPECT_EQ(run.exitCode, scripted::RETURNED);
        const int scrollIn = scrollInFrames(run);
        return linesOf(run, scrollIn, static_cast<size_t>(script.escAt));
    }
};

// PgDn adds 3 a frame, and 8 velocity units move one line: one press acts in
// three frames (3, 6, 9), so the text moves one line, at the third.
TEST_F(ViewerKeys, OnePressActsInThreeFrames) {
    const std::vector<int> lines = interactiveLines({{{1, {MAKE_PGDN}}}, 8});
    EXPECT_EQ(lines, (std::vector<int>{800, 800, 801, 801, 801, 801, 801, 801}));
}

// A second make code within the window opens a new window of three frames:
// 3, 6, then 9, 12, 15, then friction 10, 5 ...
TEST_F(ViewerKeys, AFurtherMakeCodeOpensANewWindow) {
    const std::vector<int> lines = interactiveLines({{{1, {MAKE_PGDN}}, {3, {MAKE_PGDN}}}, 9});
    EXPECT_EQ(lines, (std::vector<int>{800, 800, 801, 802, 803, 804, 804, 804, 804}));
}

// A key without a motion of its own takes the window too: the velocity 9
// that PgDn built up keeps moving the text, without friction, for its three
// frames.
TEST_F(ViewerKeys, AnyOtherKeyHoldsTheVelocity) {
    const std::vector<int> lines = interactiveLines({{{1, {MAKE_PGDN}}, {4, {MAKE_A}}}, 9});
    EXPECT_EQ(lines, (std::vector<int>{800, 800, 801, 802, 803, 804, 804, 804, 804}));
}

// The cursor block sends E0h first; its break codes carry it too.
TEST_F(ViewerKeys, CursorBlockKeysActLikeTheirPlainCodes) {
    const std::vector<int> lines =
        interactiveLines({{{1, {PREFIX, MAKE_PGDN}}, {5, {PREFIX, MAKE_PGDN | BREAK}}}, 8});
    EXPECT_EQ(lines, (std::vector<int>{800, 800, 801, 801, 801, 801, 801, 801}));
}

// A make code whose break code arrives before the next frame is lost.
TEST_F(ViewerKeys, ABreakBeforeTheNextFrameLosesTheMake) {
    for (const std::vector<uint8_t>& bytes :
         {std::vector<uint8_t>{MAKE_PGDN, MAKE_PGDN | BREAK},
          std::vector<uint8_t>{PREFIX, MAKE_PGDN, PREFIX, MAKE_PGDN | BREAK}}) {
        SCOPED_TRACE(bytes.size());
        const std::vector<int> lines = interactiveLines({{{1, bytes}}, 6});
        EXPECT_EQ(lines, (std::vector<int>(6, 800)));
    }
}

// Down held: its repeats (every other frame here) keep the window open, the
// velocity grows by one a frame up to 48, and the text then moves 6 lines a
// frame. Up from the end mirrors it.
TEST_F(ViewerKeys, HeldArrowsReachSixLinesAFrame) {
    struct Case {
        uint8_t make;
        uint16_t start;
        int direction;
    };
    for (const Case& c : {Case{MAKE_DOWN, 800, 1}, Case{MAKE_UP, (154 + 24) * 16, -1}}) {
        SCOPED_TRACE(static_cast<int>(c.make));
        setText(154);
        infoScrollLine = c.start;
        KeyScript script{{}, 100};
        for (int frame = 1; frame <= 98; frame += 2) {
            script.bytesBefore.push_back({frame, {c.make}});
        }
        const std::vector<int> lines = interactiveLines(script);
        ASSERT_EQ(lines.size(), 100u);
        // Velocity k in frame k: the first line moves at frame 8.
        EXPECT_EQ(lines[6], c.start);
        EXPECT_EQ(lines[7], c.start + c.direction);
        for (int frame = 49; frame < 99; ++frame) {
            EXPECT_EQ(lines[frame] - lines[frame - 1], 6 * c.direction) << "frame " << frame + 1;
        }
    }
}

// Down for twelve frames builds velocity 12; friction then takes it to 7, 2,
// -3, 2, -3 ...: the text stands at 805 while the velocity alternates. Which
// of the two values a later PgDn meets shows in how far it carries the text:
// from 2 it goes 5, 8, 11 (two lines), from -3 it goes 0, 3, 6 (none).
TEST_F(ViewerKeys, FrictionAlternatesAroundZero) {
    const std::vector<std::pair<int, std::vector<uint8_t>>> twelveDown = {
        {1, {MAKE_DOWN}}, {4, {MAKE_DOWN}}, {7, {MAKE_DOWN}}, {10, {MAKE_DOWN}}};
    struct Case {
        int pgDnAt;
        int finalLine;
    };
    for (const Case& c : {Case{21, 807}, Case{22, 805}}) {
        SCOPED_TRACE(c.pgDnAt);
        infoScrollLine = 800;
        KeyScript script{twelveDown, 30};
        script.bytesBefore.push_back({c.pgDnAt, {MAKE_PGDN}});
        const std::vector<int> lines = interactiveLines(script);
        ASSERT_EQ(lines.size(), 30u);
        EXPECT_EQ(lines[6], 800);   // frame 7, velocity 7
        EXPECT_EQ(lines[11], 805);  // frame 12, velocity 12
        for (int frame = 13; frame < c.pgDnAt; ++frame) {
            EXPECT_EQ(lines[frame - 1], 805) << "frame " << frame;
        }
        EXPECT_EQ(lines.back(), c.finalLine);
    }
}

// PgDn held long runs the text to the upper limit, (entries + 24) x 16, and
// holds it there; PgUp back to 800. The limits are those of the drawn text
// (at most 154 entries), and a text shorter than a screen stays at 800.
TEST_F(ViewerKeys, HeldPageKeysStopAtTheLimits) {
    struct Case {
        int entries;
        int upperLimit;
    };
    for (const Case& c : {Case{76, 1600}, Case{27, 816}, Case{26, 800}, Case{3, 800},
                          Case{154, 2848}, Case{200, 2848}}) {
        SCOPED_TRACE(c.entries);
        setText(c.entries);
        infoScrollLine = 800;
        // PgDn for 100 frames, then PgUp: the velocity turns at frame 200.
        KeyScript script{{}, 400};
        for (int frame = 1; frame <= 99; frame += 2) {
            script.bytesBefore.push_back({frame, {MAKE_PGDN}});
        }
        for (int frame = 101; frame <= 399; frame += 2) {
            script.bytesBefore.push_back({frame, {MAKE_PGUP}});
        }
        const std::vector<int> lines = interactiveLines(script);
        ASSERT_EQ(lines.size(), 400u);
        EXPECT_EQ(*std::max_element(lines.begin(), lines.end()), c.upperLimit);
        EXPECT_EQ(*std::min_element(lines.begin(), lines.end()), 800);
        EXPECT_EQ(lines[149], c.upperLimit);  // still pressing against it
        EXPECT_EQ(lines.back(), 800);
    }
}

// PgDn held for three minutes would take a 16-bit velocity past 32767 (after
// some 11 000 frames) and turn the text around; it stays at the end instead,
// and PgUp held as long keeps it at the top.
TEST_F(ViewerKeys, PageKeysHeldForMinutesNeverTurnTheText) {
    struct Case {
        uint8_t make;
        uint16_t start;
        int limit;
    };
    for (const Case& c : {Case{MAKE_PGDN, 800, 1600}, Case{MAKE_PGUP, 1600, 800}}) {
        SCOPED_TRACE(static_cast<int>(c.make));
        infoScrollLine = c.start;
        KeyScript script{{}, 12000};
        for (int frame = 1; frame < 12000; frame += 2) {
            script.bytesBefore.push_back({frame, {c.make}});
        }
        const std::vector<int> lines = interactiveLines(script);
        ASSERT_EQ(lines.size(), 12000u);
        const auto reached = std::find(lines.begin(), lines.end(), c.limit);
        ASSERT_NE(reached, lines.end());
        EXPECT_LT(reached - lines.begin(), 200);
        EXPECT_TRUE(std::all_of(reached, lines.end(), [&](int line) { return line == c.limit; }));
    }
}

// At the upper limit the screen shows entries count - 25 to count - 1; the
// last entry lies one row below the bottom edge. At 800 the header line is
// the top row.
TEST_F(Viewer, TheLimitsFrameTheText) {
    for (uint16_t rest : {800, (76 + 24) * 16}) {
        SCOPED_TRACE(rest);
        scripted::reset(scripted::Machine{});
        infoScrollLine = rest;
        pendingScanCode = MAKE_ESC;
        const ViewerRun run = runViewer();
        ASSERT_EQ(scanLineOf(run.frames[scrollInFrames(run)]), rest);
        const int topRow = rest / 16;
        const uint8_t* memory = scripted::videoMemoryBytes();
        for (int row = 0; row < 26; ++row) {
            const int entry = topRow + row - 49;
            std::string shown;
            for (int column = 0; column < 80; ++column) {
                shown += static_cast<char>(memory[(topRow + row) * 160 + column * 2]);
            }
            const std::string expected = "   " + entryText(entry);
            EXPECT_EQ(shown.substr(0, expected.size()), expected) << "screen row " << row;
        }
        EXPECT_EQ(topRow - 49, rest == 800 ? 1 : 76 - 25);
    }
}

TEST_F(ViewerKeys, EnterAndEscLeaveAfterTheirFrameWithItsMotion) {
    for (const std::vector<uint8_t>& leave :
         {std::vector<uint8_t>{MAKE_ESC}, std::vector<uint8_t>{MAKE_ENTER},
          std::vector<uint8_t>{PREFIX, MAKE_ENTER}}) {
        SCOPED_TRACE(leave.size());
        setText(76);
        infoScrollLine = 800;
        const uint64_t first = interactiveFrameNumber(1);
        for (int frame = 1; frame <= 20; frame += 2) {
            sendBefore(first + frame - 1, {MAKE_PGDN});
        }
        sendBefore(first + 20, leave);
        const ViewerRun run = runViewer();
        const int scrollIn = scrollInFrames(run);
        // Frame 21 took the key, still moved by the velocity of 60, and was
        // the last interactive frame: the scroll-out starts where it ended.
        const std::vector<int> lines = linesOf(run, scrollIn, 22);
        EXPECT_GT(lines[20], lines[19]);
        EXPECT_EQ(lines[21], lines[20]);
        EXPECT_EQ(infoScrollLine, lines[20]);
        EXPECT_EQ(scanLineOf(run.frames.back()), 0);
    }
}

// A key held through the scroll-in waits in pendingScanCode and is taken by
// the first interactive frame.
TEST_F(ViewerKeys, AKeyPressedDuringTheScrollInIsTakenFirst) {
    const uint64_t first = interactiveFrameNumber(1);
    scripted::sendScanCodesAtFrame(first - 60, {MAKE_ESC});
    const ViewerRun run = runViewer();
    EXPECT_EQ(run.frames.size(), 2u * SCROLL_IN_AT_800 + 1);
}

// The last byte of the scroll-out stays pending after the viewer returns, and
// the next run takes it at its first interactive frame.
TEST_F(Viewer, APendingKeyIsCarriedToTheNextRun) {
    pendingScanCode = MAKE_ESC;
    const uint64_t firstFrame = runViewer().frames.at(0).number;
    const uint64_t oneRun = 2 * SCROLL_IN_AT_800 + 1;

    scripted::reset(scripted::Machine{});
    pendingScanCode = MAKE_ESC;
    // During the first run's scroll-out, and before the second run's sixth
    // interactive frame.
    scripted::sendScanCodesAtFrame(firstFrame + SCROLL_IN_AT_800 + 20, {MAKE_PGDN});
    sendBefore(firstFrame + oneRun + SCROLL_IN_AT_800 + 5, {MAKE_ESC});
    uint8_t pendingBetween = 0;
    size_t first = 0;
    const scripted::Outcome out = scripted::run([&] {
        first = scripted::frameLog().size();
        runInfoViewer();
        pendingBetween = pendingScanCode;
        runInfoViewer();
    });
    ASSERT_EQ(out.exitCode, scripted::RETURNED);
    EXPECT_EQ(pendingBetween, MAKE_PGDN);
    std::vector<int> lines;
    for (size_t i = first; i < scripted::frameLog().size(); ++i) {
        lines.push_back(scanLineOf(scripted::frameLog()[i]));
    }
    ASSERT_EQ(lines.size(), 2 * oneRun + 5);
    EXPECT_EQ(lines[oneRun - 1], 0);  // the first run was not held up by PgDn
    // Second run: PgDn acts in its first three frames, and 9 moves one line.
    const std::vector<int> interactive(lines.begin() + oneRun + SCROLL_IN_AT_800,
                                       lines.begin() + oneRun + SCROLL_IN_AT_800 + 6);
    EXPECT_EQ(interactive, (std::vector<int>{800, 800, 801, 801, 801, 801}));
}

// The viewer hands back what it borrowed: vector 9, the menu screen on page
// 0 at scan line 0, page 1 cleared, the repeat rate at its usual setting; and
// no key it took reaches the BIOS.
TEST_F(Viewer, GivesTheSystemBackItsKeyboardAndScreen) {
    std::vector<uint8_t> menuScreen;
    InterruptVector before{};
    InterruptVector after{};
    prelude_ = [&] {
        initTextScreen();
        copyLogoScreen(PAGE_0);
        drawStatusLine(makeCounted<255>("status line of the menu"));
        VideoByte* memory = videoMemory();
        for (int i = PAGE_1; i < PAGE_1 + PAGE_SIZE; ++i) {
            memory[i] = 0x55;  // leftovers the viewer must clear
        }
        menuScreen.assign(scripted::videoMemoryBytes(), scripted::videoMemoryBytes() + PAGE_SIZE);
        before = dosGetVector(9);
    };
    const uint64_t first = interactiveFrameNumber(1);
    sendBefore(first + 2, {MAKE_A, MAKE_A | BREAK, MAKE_DOWN});
    sendBefore(first + 4, {MAKE_ESC});
    const ViewerRun run = runViewer([&] {
        after = dosGetVector(9);
        readKey();  // the BIOS buffer must be empty: the run ends here
    });
    EXPECT_EQ(run.exitCode, scripted::OUT_OF_KEYS);
    EXPECT_EQ(after.segment, before.segment);
    EXPECT_EQ(after.offset, before.offset);
    EXPECT_EQ(std::memcmp(scripted::videoMemoryBytes(), menuScreen.data(), PAGE_SIZE), 0);
    const uint8_t* page1 = scripted::videoMemoryBytes() + PAGE_1;
    EXPECT_TRUE(std::all_of(page1, page1 + PAGE_SIZE, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(scripted::crtcRegister(0x0C), 0);
    EXPECT_EQ(scripted::crtcRegister(0x0D), 0);
    EXPECT_EQ(scripted::crtcRegister(0x08) & 0x1F, 0);

    const auto& typematic = scripted::typematicCalls();
    ASSERT_EQ(typematic.size(), 2u);
    EXPECT_EQ(typematic[0].delayCode, 0);
    EXPECT_EQ(typematic[0].rateCode, 0);
    EXPECT_EQ(typematic[1].delayCode, 1);
    EXPECT_EQ(typematic[1].rateCode, 12);
}

// The handler acknowledges each byte on port 61h (bit 7 pulsed, the old
// value put back) and ends the interrupt with 20h to port 20h, all with
// interrupts disabled.
TEST_F(Viewer, TheHandlerAcknowledgesEveryByte) {
    const uint64_t first = interactiveFrameNumber(1);
    const std::vector<uint8_t> bytes = {PREFIX, MAKE_DOWN, PREFIX, MAKE_DOWN | BREAK, MAKE_ESC};
    sendBefore(first + 3, {bytes[0], bytes[1]});
    sendBefore(first + 5, {bytes[2], bytes[3]});
    sendBefore(first + 7, {bytes[4]});
    const ViewerRun run = runViewer();
    ASSERT_EQ(run.exitCode, scripted::RETURNED);

    std::vector<scripted::PortWrite> keyboard;
    for (const scripted::PortWrite& write : scripted::portWrites()) {
        if (write.port == 0x61 || write.port == 0x20) {
            keyboard.push_back(write);
        }
    }
    ASSERT_EQ(keyboard.size(), 3 * bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const scripted::PortWrite& pulse = keyboard[3 * i];
        const scripted::PortWrite& restore = keyboard[3 * i + 1];
        const scripted::PortWrite& eoi = keyboard[3 * i + 2];
        EXPECT_EQ(pulse.port, 0x61);
        EXPECT_EQ(pulse.value & 0x80, 0x80);
        EXPECT_EQ(restore.port, 0x61);
        EXPECT_EQ(restore.value | 0x80, pulse.value);
        EXPECT_EQ(eoi.port, 0x20);
        EXPECT_EQ(eoi.value, 0x20);
        EXPECT_FALSE(pulse.interruptsEnabled || restore.interruptsEnabled || eoi.interruptsEnabled);
    }
}

}  // namespace
