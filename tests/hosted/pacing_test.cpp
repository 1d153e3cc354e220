// Keys in the PC's time: the pacer stamps each key with the machine time
// its host moment maps to, so that a key held 80 ms is held 80 ms of the
// PC's time, and keys keep their order against the PC's frames however far
// the PC runs behind the host.
#include "platform/hosted/pacing.h"

#include <gtest/gtest.h>

#include "platform/hosted/machine.h"
#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"
#include "screen/primitives.h"

namespace {

constexpr int64_t MS = 1'000'000;
constexpr int64_t POWER_ON = 7'000 * MS;  // the host's clock at power-on

hosted::KeyEvent key(hosted::KeyEvent::Kind kind) {
    return hosted::KeyEvent{kind, 0x1C0D, 0x1C, false, -1};
}

TEST(Pacer, AKeyHeldOnTheHostIsHeldAsLongOnThePc) {
    scripted::reset(scripted::Machine{});
    hosted::Pacer pacer;
    pacer.start(POWER_ON);
    EXPECT_EQ(pacer.dueAt(POWER_ON + 25 * MS), 25 * MS);
    EXPECT_EQ(pacer.hostTimeOf(25 * MS), POWER_ON + 25 * MS);
    pacer.keyArrived(key(hosted::KeyEvent::PRESS), POWER_ON + 10 * MS);
    pacer.keyArrived(key(hosted::KeyEvent::RELEASE), POWER_ON + 90 * MS);
    hosted::KeyEvent event{};
    // A wait that ends before a key's time does not get it.
    EXPECT_FALSE(pacer.takeKey(9 * MS, event));
    ASSERT_TRUE(pacer.takeKey(50 * MS, event));
    EXPECT_EQ(event.kind, hosted::KeyEvent::PRESS);
    EXPECT_EQ(event.time, 10 * MS);
    EXPECT_FALSE(pacer.takeKey(50 * MS, event));
    EXPECT_TRUE(pacer.holdsKeys());
    ASSERT_TRUE(pacer.takeKey(-1, event));
    EXPECT_EQ(event.kind, hosted::KeyEvent::RELEASE);
    EXPECT_EQ(event.time, 90 * MS);
    EXPECT_FALSE(pacer.holdsKeys());
}

// The PC has run ahead of what a key's host moment maps to only when the
// pacer started late: the key is the PC's at once, and still after the
// keys before it.
TEST(Pacer, AKeyIsNeverThePcsBeforeItsTimeOrBeforeAnEarlierKey) {
    scripted::reset(scripted::Machine{});
    const scripted::Outcome out = scripted::run([] {
        for (int frame = 0; frame < 10; ++frame) {
            setScrollLine(0);
        }
        const int64_t now = hosted::machineTime();
        ASSERT_GT(now, 100 * MS);
        hosted::Pacer pacer;
        pacer.start(POWER_ON);
        pacer.keyArrived(key(hosted::KeyEvent::PRESS), POWER_ON + 20 * MS);
        pacer.keyArrived(key(hosted::KeyEvent::RELEASE), POWER_ON + 30 * MS);
        hosted::KeyEvent first{};
        hosted::KeyEvent second{};
        ASSERT_TRUE(pacer.takeKey(now, first));
        ASSERT_TRUE(pacer.takeKey(now, second));
        EXPECT_EQ(first.time, now);
        EXPECT_EQ(second.time, now);
        EXPECT_EQ(first.kind, hosted::KeyEvent::PRESS);
        dosExit(0);
    });
    EXPECT_EQ(out.exitCode, 0);
}

}  // namespace
