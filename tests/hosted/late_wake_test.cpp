// The PC's time on a host that wakes it late from its sleeps, as a loaded
// machine does: a program pacing itself by the vertical retrace still takes
// one step a frame, each frame on the display's own grid, however late the
// host is; a host that stops for longer than the PC may fall behind moves
// the PC on in whole frames, and says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/hosted/machine.h"
#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"
#include "screen/primitives.h"

namespace {

// The scripted front end (for its keys) on a host of its own: a sleep into
// the future that no key ends leaves the host's clock where `wokeAt` says.
class SimulatedHost : public hosted::ForwardingFrontEnd {
public:
    explicit SimulatedHost(hosted::FrontEnd& inner) : ForwardingFrontEnd(inner) {}

    int64_t due() override { return host_; }
    bool waitForKey(int64_t deadline, hosted::KeyEvent& event) override {
        if (inner.waitForKey(deadline, event)) {
            host_ = std::max(host_, event.time);
            return true;
        }
        if (deadline > host_) {
            host_ = wokeAt(deadline);
        }
        return false;
    }

protected:
    virtual int64_t wokeAt(int64_t deadline) = 0;
    int64_t host_ = 0;
};

// A host whose every sleep into the future overruns by `lateness` (a mere
// look for keys is not late), and that stops for `stop` once, in sleep
// number `stopAt`.
class LateFrontEnd final : public SimulatedHost {
public:
    LateFrontEnd(hosted::FrontEnd& inner, int64_t lateness, int stopAt = -1, int64_t stop = 0)
        : SimulatedHost(inner), lateness_(lateness), stopAt_(stopAt), stop_(stop) {}

    void machineTimeSkipped(int64_t from, uint64_t frames) override {
        skips.push_back(Skip{from, frames});
    }
    void present(const hosted::Frame& frame) override { presented.push_back(frame); }

    struct Skip {
        int64_t from;
        uint64_t frames;
    };
    std::vector<Skip> skips;
    std::vector<hosted::Frame> presented;

private:
    int64_t wokeAt(int64_t deadline) override {
        return deadline + lateness_ + (++sleeps_ == stopAt_ ? stop_ : 0);
    }

    int64_t lateness_;
    int stopAt_;
    int64_t stop_;
    int sleeps_ = 0;
};

struct Steps {
    std::vector<uint64_t> shownIn;
    std::vector<int64_t> at;
};

Steps runSteps(LateFrontEnd& late, int count) {
    hosted::attachFrontEnd(&late);
    Steps steps;
    const scripted::Outcome out = scripted::run([&] {
        for (int step = 0; step < count; ++step) {
            setScrollLine(static_cast<uint16_t>(step * 3));
            steps.shownIn.push_back(hosted::retraceCount());
            steps.at.push_back(hosted::machineTime());
        }
        dosExit(0);
    });
    EXPECT_EQ(out.exitCode, 0);
    return steps;
}

TEST(LateWake, OneStepAFrameOnTheGridWhateverTheOversleep) {
    // From past the end of the retrace (64 microseconds) to several frames:
    // the PC falls behind the host and catches up without sleeping, its own
    // time untouched.
    for (int64_t lateness : {20'000, 500'000, 1'500'000, 20'000'000, 60'000'000}) {
        SCOPED_TRACE(testing::Message() << "sleeps " << lateness / 1000 << " us late");
        scripted::reset(scripted::Machine{});
        LateFrontEnd late(hosted::frontEnd(), lateness);
        const Steps steps = runSteps(late, 30);
        for (size_t i = 1; i < steps.shownIn.size(); ++i) {
            EXPECT_EQ(steps.shownIn[i], steps.shownIn[i - 1] + 1) << "step " << i;
            // The step is taken at the start of its retrace, to the
            // nanosecond: lines 412 + 449 n of 900 dots at 28.322 MHz.
            const double retrace =
                (412.0 + 449.0 * static_cast<double>(steps.shownIn[i] - 1)) * 900 / 28.322e6 * 1e9;
            EXPECT_NEAR(static_cast<double>(steps.at[i]), retrace, 1.0) << "step " << i;
        }
        EXPECT_TRUE(late.skips.empty());
        // Every frame the steps went through was handed over, each with the
        // scan line its step set.
        ASSERT_GE(late.presented.size(), 29u);
        for (size_t i = 1; i < late.presented.size(); ++i) {
            EXPECT_EQ(late.presented[i].number, late.presented[i - 1].number + 1);
        }
    }
}

TEST(LateWake, AHostThatStopsMovesThePcOnInWholeFrames) {
    scripted::reset(scripted::Machine{});
    // A second's stop at the tenth sleep: more than the half second the PC
    // may fall behind.
    LateFrontEnd late(hosted::frontEnd(), 0, 10, 1'000'000'000);
    const Steps steps = runSteps(late, 30);
    ASSERT_EQ(late.skips.size(), 1u);
    // 1000 ms of 14.268 ms frames: 70 whole ones.
    EXPECT_EQ(late.skips[0].frames, 70u);
    int jumps = 0;
    for (size_t i = 1; i < steps.shownIn.size(); ++i) {
        const uint64_t gap = steps.shownIn[i] - steps.shownIn[i - 1];
        EXPECT_TRUE(gap == 1 || gap == 71) << "step " << i << " after " << gap << " frames";
        jumps += gap != 1 ? 1 : 0;
    }
    EXPECT_EQ(jumps, 1);
}

// The page's host: a sleep that no key ends lasts to the start of the frame
// at or after its deadline, so that the edges of the status register in
// between are taken in one wake, as already due.
class FrameWakeFrontEnd final : public SimulatedHost {
public:
    explicit FrameWakeFrontEnd(hosted::FrontEnd& inner) : SimulatedHost(inner) {}

    void present(const hosted::Frame& frame) override {
        late.push_back(host_ - frame.start);
        numbers.push_back(frame.number);
    }

    int wakes = 0;
    std::vector<int64_t> late;  // the host's time at each present, after the frame's start
    std::vector<uint64_t> numbers;

private:
    int64_t wokeAt(int64_t deadline) override {
        ++wakes;
        return hosted::frameStartFrom(deadline);
    }
};

TEST(LateWake, AHostWakingAtFrameStartsShowsEveryFrameAtItsStartWithOneWakeAFrame) {
    for (const int64_t time :
         {int64_t{0}, int64_t{1}, hosted::frameStartTime(3) - 1, hosted::frameStartTime(3),
          hosted::frameStartTime(3) + 1, hosted::retraceStartTime(7)}) {
        SCOPED_TRACE(testing::Message() << "at " << time << " ns");
        const int64_t start = hosted::frameStartFrom(time);
        EXPECT_GE(start, time);
        EXPECT_LT(start - time, hosted::FRAME_PERIOD_NS + 1);
        bool isFrameStart = false;
        for (uint64_t retrace = 0; retrace < 10; ++retrace) {
            isFrameStart = isFrameStart || hosted::frameStartTime(retrace) == start;
        }
        EXPECT_TRUE(isFrameStart);
    }

    scripted::reset(scripted::Machine{});
    FrameWakeFrontEnd host(hosted::frontEnd());
    hosted::attachFrontEnd(&host);
    Steps steps;
    const scripted::Outcome out = scripted::run([&] {
        for (int step = 0; step < 30; ++step) {
            setScrollLine(static_cast<uint16_t>(step * 3));
            steps.shownIn.push_back(hosted::retraceCount());
            steps.at.push_back(hosted::machineTime());
        }
        dosExit(0);
    });
    EXPECT_EQ(out.exitCode, 0);
    for (size_t i = 1; i < steps.shownIn.size(); ++i) {
        EXPECT_EQ(steps.shownIn[i], steps.shownIn[i - 1] + 1) << "step " << i;
        EXPECT_EQ(steps.at[i], hosted::retraceStartTime(steps.shownIn[i])) << "step " << i;
    }
    ASSERT_GE(host.numbers.size(), 29u);
    for (size_t i = 0; i < host.numbers.size(); ++i) {
        if (i > 0) {
            EXPECT_EQ(host.numbers[i], host.numbers[i - 1] + 1);
        }
        EXPECT_EQ(host.late[i], 0) << "frame " << host.numbers[i];
    }
    // A program polling the status register meets four edges a frame.
    EXPECT_LE(host.wakes, static_cast<int>(host.numbers.size()) + 3);
}

}  // namespace
