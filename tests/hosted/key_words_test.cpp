// A key the BIOS files no word for (Ctrl or Alt with a cursor key, on the
// standard read) reaches the program as nothing: int 16h gives the next key
// that has a word. Only raw bytes from a test, which come without a word,
// get the one the BIOS works out from the scan code.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "platform/hosted/machine.h"
#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"

namespace {

// Hands over its keys one a wait, each pressed and released at once.
class WordFrontEnd final : public hosted::FrontEnd {
public:
    std::deque<hosted::KeyEvent> keys;
    int64_t clock = 0;

    int64_t due() override { return clock; }
    bool waitForKey(int64_t deadline, hosted::KeyEvent& event) override {
        if (keys.empty()) {
            if (deadline < 0) {
                throw 0;
            }
            clock = std::max(clock, deadline);
            return false;
        }
        event = keys.front();
        event.time = clock;
        keys.pop_front();
        return true;
    }
    bool reportsReleases() const override { return true; }
    void writeStandardOutput(const uint8_t*, size_t) override {}
    void videoModeSet(uint8_t) override {}
    void cursorShapeSet(uint8_t, uint8_t) override {}
    void present(const hosted::Frame&) override {}
    [[noreturn]] void exitProgram(uint8_t) override { throw 0; }
};

hosted::KeyEvent key(hosted::KeyEvent::Kind kind, uint8_t scanCode, uint16_t word, bool extended) {
    return hosted::KeyEvent{kind, word, scanCode, extended, 0};
}

TEST(KeyWords, AKeyWithoutAWordFilesNothing) {
    WordFrontEnd frontEnd;
    constexpr uint8_t UP = 0x48;
    constexpr uint8_t ENTER = 0x1C;
    frontEnd.keys = {key(hosted::KeyEvent::PRESS, UP, 0, true),
                     key(hosted::KeyEvent::RELEASE, UP, 0, true),
                     key(hosted::KeyEvent::PRESS, ENTER, 0x1C0D, false),
                     key(hosted::KeyEvent::RELEASE, ENTER, 0, false)};
    hosted::attachFrontEnd(&frontEnd);
    hosted::attachProbe(nullptr);
    hosted::powerOn(hosted::MachineDescription{}, "", {});
    EXPECT_EQ(biosReadKey(), 0x1C0D) << "the arrow without a word was filed";
    hosted::attachFrontEnd(nullptr);
}

TEST(KeyWords, RawBytesGetTheWordOfTheirScanCode) {
    scripted::reset(scripted::Machine{});
    scripted::sendScanCodesAtFrame(2, {0xE0, 0x48, 0xE0, 0xC8});  // Up, made and broken
    uint16_t word = 0;
    const scripted::Outcome out = scripted::run([&] {
        word = biosReadKey();
        dosExit(0);
    });
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(word, 0x4800);
}

}  // namespace
