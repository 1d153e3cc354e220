// The retrace waits on a host that wakes the emulated PC late from its
// sleeps, as a loaded machine does: a program pacing itself by the
// vertical retrace must still take one step a frame, never two frames for
// one step.
#include <gtest/gtest.h>

#include <vector>

#include "platform/hosted/machine.h"
#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"
#include "screen/primitives.h"

namespace {

// The scripted front end with every sleep into the future overrunning its
// deadline by `lateness` (a mere look for keys is not late): its clock runs
// ahead of the script's by what has been lost.
class LateFrontEnd final : public hosted::ForwardingFrontEnd {
public:
    LateFrontEnd(hosted::FrontEnd& inner, int64_t lateness)
        : ForwardingFrontEnd(inner), lateness_(lateness) {}

    int64_t now() override { return inner.now() + lost_; }
    bool waitForKey(int64_t deadline, hosted::KeyEvent& event) override {
        const bool sleeps = deadline > now();
        if (inner.waitForKey(deadline < 0 ? deadline : deadline - lost_, event)) {
            return true;
        }
        if (sleeps) {
            lost_ += lateness_;
        }
        return false;
    }

private:
    int64_t lateness_;
    int64_t lost_ = 0;
};

TEST(LateWake, OneStepAFrameWhateverTheOversleep) {
    // Up to one and a half milliseconds: past the end of the retrace (64
    // microseconds) and past the twelve lines between the display going
    // inactive and the retrace (about 380), short of the next frame.
    for (int64_t lateness : {20'000, 100'000, 500'000, 1'000'000, 1'500'000}) {
        scripted::reset(scripted::Machine{});
        LateFrontEnd late(hosted::frontEnd(), lateness);
        hosted::attachFrontEnd(&late);
        std::vector<uint64_t> shownIn;
        const scripted::Outcome out = scripted::run([&] {
            for (int step = 0; step < 30; ++step) {
                setScrollLine(static_cast<uint16_t>(step * 3));
                shownIn.push_back(hosted::retraceCount());
            }
            dosExit(0);
        });
        ASSERT_EQ(out.exitCode, 0);
        for (size_t i = 1; i < shownIn.size(); ++i) {
            EXPECT_EQ(shownIn[i], shownIn[i - 1] + 1)
                << "step " << i << " with sleeps " << lateness / 1000 << " us late";
        }
    }
}

}  // namespace
