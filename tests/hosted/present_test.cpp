// What the machine hands a front end to show: each frame, finished, at its
// start in the PC's time, the picture a program leaves before it waits for
// a key included, also across a long idle wait (a person in a menu), where
// not every frame is built.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

#include "platform/hosted/machine.h"
#include "platform/hosted/scripted/bios_keys.h"
#include "platform/platform.h"
#include "tests/common/pc_ports.h"

namespace {

constexpr int64_t SECOND = 1000000000;

// Keys arrive only while the program waits in the BIOS, after `idle`.
class RecordingFrontEnd : public hosted::FrontEnd {
public:
    struct Shown {
        uint64_t number;
        uint8_t topLeft;
        bool drawn;
        int64_t time;
        int64_t start;
    };
    std::vector<Shown> shown;
    std::deque<uint16_t> keys;
    int64_t clock = 0;
    int64_t idle = 0;

    int64_t due() override { return clock; }
    bool waitForKey(int64_t deadline, hosted::KeyEvent& event) override {
        if (deadline < 0) {
            if (keys.empty()) {
                throw 0;
            }
            clock += idle;
            uint16_t key = keys.front();
            keys.pop_front();
            event = hosted::KeyEvent{hosted::KeyEvent::PRESS, key, static_cast<uint8_t>(key >> 8),
                                     false, clock};
            return true;
        }
        clock = std::max(clock, deadline);
        return false;
    }
    bool reportsReleases() const override { return true; }
    void writeStandardOutput(const uint8_t*, size_t) override {}
    void videoModeSet(uint8_t) override {}
    void cursorShapeSet(uint8_t, uint8_t) override {}
    void present(const hosted::Frame& frame) override {
        shown.push_back(Shown{frame.number, hosted::videoMemoryBytes()[0], frame.drawnSinceModeSet,
                              clock, frame.start});
    }
    [[noreturn]] void exitProgram(uint8_t) override { throw 0; }
};

// Attaches a test's own front end for one test, and detaches it again so
// that nothing is left pointing at it.
struct Attached {
    explicit Attached(hosted::FrontEnd& frontEnd, hosted::Probe* probe = nullptr) {
        hosted::attachFrontEnd(&frontEnd);
        hosted::attachProbe(probe);
        hosted::powerOn(hosted::MachineDescription{}, "", {});
    }
    ~Attached() {
        hosted::attachFrontEnd(nullptr);
        hosted::attachProbe(nullptr);
    }
};

// Hears of every retrace and frame start, as the scripted front end does.
class CountingProbe : public hosted::Probe {
public:
    std::vector<uint64_t> retraces;
    int frameStarts = 0;
    void portWritten(uint16_t, uint8_t, bool) override {}
    void retraceStarted(uint64_t number, uint16_t) override { retraces.push_back(number); }
    void frameStarted(uint8_t) override { ++frameStarts; }
    void typematicSet(uint8_t, uint8_t) override {}
};

TEST(Present, EveryFrameAtItsStartAndTheKeyWaitsPicture) {
    RecordingFrontEnd frontEnd;
    frontEnd.keys = {scripted::KEY_ENTER};
    Attached attached(frontEnd);
    biosSetVideoMode(3);
    ports::waitForRetraceStart();
    ports::waitForRetraceStart();
    videoMemory()[0] = 'A';
    biosReadKey();
    // Frame 1 began while the program waited for the second retrace; the
    // drawing, done in retrace 2, shows in the frame after it, which the
    // display goes on to present while the program waits for its key.
    ASSERT_EQ(frontEnd.shown.size(), 2u);
    EXPECT_EQ(frontEnd.shown[0].number, 1u);
    EXPECT_FALSE(frontEnd.shown[0].drawn);
    EXPECT_EQ(frontEnd.shown[1].number, 2u);
    EXPECT_EQ(frontEnd.shown[1].topLeft, 'A');
    EXPECT_TRUE(frontEnd.shown[1].drawn);
    // Each at its own start: 449 lines of 900 dots at 28.322 MHz a frame.
    for (const auto& shown : frontEnd.shown) {
        const double start = static_cast<double>(shown.number) * 449 * 900 / 28.322e6 * 1e9;
        EXPECT_NEAR(static_cast<double>(shown.start), start, 1.0);
        EXPECT_EQ(shown.time, shown.start);
    }
}

// One path, watched or not: a terminal runs the machine with no observer, the
// scripted front end with one, and both must get the same pictures.
TEST(Present, ALongIdleWaitCountsEveryRetraceButBuildsFew) {
    for (bool observed : {false, true}) {
        SCOPED_TRACE(observed ? "observed" : "unobserved");
        RecordingFrontEnd frontEnd;
        frontEnd.keys = {scripted::KEY_ENTER};
        frontEnd.idle = 10 * SECOND;
        CountingProbe probe;
        Attached attached(frontEnd, observed ? &probe : nullptr);
        biosReadKey();
        ports::waitForRetraceStart();
        // From mode 3's published timing: 70.0866 frames a second, each frame's
        // retrace beginning on its line 412 of 449. The display presented the
        // first frame (at its start, one frame in) before the wait slept; the
        // key came 10 s later, when 701.866 frames had passed; frame n's
        // retrace (n from 0) began when n + 412/449 < 701.866, that is for n
        // up to 700: 701 retraces. The one after the key is the 702nd.
        const double framesBy = 10 * 70.0866 + 1;
        const double retraceInFrame = 412.0 / 449.0;
        const auto begun = static_cast<uint64_t>(std::floor(framesBy - retraceInFrame)) + 1;
        const uint64_t expected = begun + 1;
        EXPECT_EQ(hosted::retraceCount(), expected);
        EXPECT_LT(frontEnd.shown.size(), 6u);
        // The last frame begun before the key, presented when the key came.
        EXPECT_EQ(frontEnd.shown.back().number, expected - 1);
        if (observed) {
            // The observer hears of every retrace, in order, and of every
            // frame start in between.
            ASSERT_EQ(probe.retraces.size(), expected);
            for (size_t i = 0; i < probe.retraces.size(); ++i) {
                EXPECT_EQ(probe.retraces[i], i + 1);
            }
            EXPECT_NEAR(probe.frameStarts, static_cast<int>(expected), 1);
        }
    }
}

}  // namespace
