// First checks of the emulated PC through the scripted front end: console,
// exit, keys, the retrace clock.
#include <gtest/gtest.h>

#include "platform/hosted/machine.h"
#include "platform/hosted/scripted.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t INPUT_STATUS = 0x3DA;
constexpr uint8_t RETRACE = 0x08;

// The first loop lets a retrace already under way run out; without it, two calls in a row could
// count the same one. Nothing but port reads happens here, so the reads themselves must move the
// machine's time on.
void waitRetraceEdge() {
    while (inPort(INPUT_STATUS) & RETRACE) {
    }
    while (!(inPort(INPUT_STATUS) & RETRACE)) {
    }
}

TEST(Smoke, OutputKeysAndExit) {
    scripted::TempFolder folder;
    scripted::reset(scripted::Machine{});
    scripted::typeKeys({scripted::keyFor('y'), scripted::KEY_UP});
    uint16_t first = 0, second = 0;
    scripted::Outcome out = scripted::run([&] {
        dosDisplayString("hello\r\n$ignored");
        first = biosReadKey();
        second = biosReadKey();
        dosExit(7);
    });
    EXPECT_EQ(out.exitCode, 7);
    EXPECT_EQ(out.standardOutput, "hello\r\n");
    EXPECT_EQ(first, 0x1579);
    EXPECT_EQ(second, 0x4800);
}

TEST(Smoke, SeventyFramesTakeOneVirtualSecond) {
    scripted::reset(scripted::Machine{});
    int64_t before = 0, after = 0;
    scripted::run([&] {
        before = hosted::machineTime();
        for (int i = 0; i < 70; ++i) {
            waitRetraceEdge();
        }
        after = hosted::machineTime();
    });
    EXPECT_EQ(scripted::frameLog().size(), 70u);
    // The first wait starts somewhere within a frame, so the span can differ by up to one frame,
    // about 14.3 ms, which the 15 ms allows for.
    EXPECT_NEAR(static_cast<double>(after - before), 70 * 1e9 / 70.0866, 15e6);
}

}  // namespace
