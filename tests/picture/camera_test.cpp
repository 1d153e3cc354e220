// The camera between the machine and the scripted front end: one record per
// frame with the registers the display really used (the preset row scan
// written during the retrace belongs to the frame after it), and text
// memory as it stood at each frame's start.
#include "platform/hosted/picture/camera.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/hosted/machine.h"
#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"
#include "screen/primitives.h"

namespace {

TEST(Camera, FilmsEachFrameWithItsScanLineAndMemory) {
    scripted::reset(scripted::Machine{});
    picture::Camera camera(hosted::frontEnd());
    hosted::attachFrontEnd(&camera);
    // Scan lines with preset row scans 0-15 in turn, and a mark in text
    // memory changed between frames.
    const std::vector<uint16_t> lines = {0, 1, 15, 16, 400, 790, 805, 805, 0};
    const scripted::Outcome out = scripted::run([&] {
        for (size_t i = 0; i < lines.size(); ++i) {
            videoMemory()[0] = static_cast<uint8_t>('a' + i);
            setScrollLine(lines[i]);
        }
        dosExit(0);
    });
    ASSERT_EQ(out.exitCode, 0);

    const std::vector<picture::FilmedFrame>& frames = camera.frames();
    const std::vector<scripted::FrameRecord>& log = scripted::frameLog();
    ASSERT_EQ(frames.size(), log.size());
    ASSERT_GE(frames.size(), lines.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].number, log[i].number);
        EXPECT_EQ(frames[i].display.startAddress, log[i].startAddress) << "frame " << i;
        EXPECT_EQ(frames[i].display.presetRowScan, log[i].presetRowScan) << "frame " << i;
    }
    // setScrollLine returns at the retrace of its frame: the last frames
    // show the lines asked for, each over text memory as it stood when the
    // frame began, when the next step's mark, written after the retrace, was
    // already there (the display reads the memory as the beam goes).
    const size_t first = frames.size() - lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        const picture::FilmedFrame& frame = frames[first + i];
        EXPECT_EQ(frame.display.startAddress / 80 * 16 + frame.display.presetRowScan, lines[i])
            << "step " << i;
        const size_t mark = i + 1 < lines.size() ? i + 1 : i;
        EXPECT_EQ((*frame.textMemory)[0], 'a' + mark) << "step " << i;
    }
    const picture::Image image = camera.picture(frames.back());
    EXPECT_EQ(image.width, 720);
    EXPECT_EQ(image.height, 400);
}

TEST(Camera, TheWaitForAKeyReplacesItsFrame) {
    scripted::reset(scripted::Machine{});
    picture::Camera camera(hosted::frontEnd());
    hosted::attachFrontEnd(&camera);
    scripted::typeKeys({scripted::KEY_ENTER});
    const scripted::Outcome out = scripted::run([] {
        setScrollLine(400);
        videoMemory()[4000] = 'K';  // drawn after the retrace, before the key wait
        readKey();
        dosExit(0);
    });
    ASSERT_EQ(out.exitCode, 0);
    const std::vector<picture::FilmedFrame>& frames = camera.frames();
    ASSERT_FALSE(frames.empty());
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_LT(frames[i - 1].number, frames[i].number) << "one record per frame";
    }
    const picture::FilmedFrame* waited = nullptr;
    for (const picture::FilmedFrame& frame : frames) {
        if ((*frame.textMemory)[4000] == 'K') {
            waited = &frame;
            break;
        }
    }
    ASSERT_NE(waited, nullptr) << "the screen the program waits on is filmed";
    EXPECT_EQ(waited->display.startAddress, 2000);
}

// A long sleep (here a wait for keyboard bytes that come at frame 60) is
// caught up in one go: the machine builds only the last frame's picture, and
// the film still holds every frame, each showing what the display showed.
TEST(Camera, AFrameAfterALongSleepStandsForTheOnesBeforeIt) {
    scripted::reset(scripted::Machine{});
    picture::Camera camera(hosted::frontEnd());
    hosted::attachFrontEnd(&camera);
    constexpr uint64_t KEY_FRAME = 60;
    scripted::sendScanCodesAtFrame(KEY_FRAME, {0x1C, 0x9C});  // Enter, made and broken
    const scripted::Outcome out = scripted::run([] {
        setScrollLine(400);
        videoMemory()[4000] = 'S';
        readKey();
        dosExit(0);
    });
    ASSERT_EQ(out.exitCode, 0);
    const std::vector<picture::FilmedFrame>& frames = camera.frames();
    const std::vector<scripted::FrameRecord>& log = scripted::frameLog();
    // The program read its key at the retrace the bytes came in and ended,
    // with nothing new to show: the frame after that retrace never began.
    ASSERT_EQ(frames.size() + 1, log.size());
    ASSERT_GE(frames.size(), KEY_FRAME - 1);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].number, i + 1);
        EXPECT_EQ(frames[i].display.startAddress, log[i].startAddress);
        EXPECT_EQ(frames[i].display.presetRowScan, log[i].presetRowScan);
    }
    // From the frame after the scroll on, every frame shows page 1 with the
    // mark drawn before the wait.
    size_t marked = 0;
    for (const picture::FilmedFrame& frame : frames) {
        if ((*frame.textMemory)[4000] == 'S') {
            ++marked;
            EXPECT_EQ(frame.display.startAddress, 2000) << "frame " << frame.number;
        }
    }
    EXPECT_GE(marked, KEY_FRAME - 2);
}

}  // namespace
