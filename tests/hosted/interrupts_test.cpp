// The emulated keyboard controller, interrupt controller and vector table:
// when IRQ 1 reaches a program's handler, what bytes it finds on port 60h,
// the BIOS's own handler, and synthesised key releases for terminals that send none.
#include <gtest/gtest.h>

#include <deque>
#include <iterator>
#include <vector>

#include "platform/hosted/machine.h"
#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"
#include "tests/common/pc_ports.h"

namespace {

// Runs small programs on the emulated machine and checks which scan codes reach the handler on
// vector 9, and when. Most tests script keys first and then enter scripted::run, where keyHandler
// appends to the shared list delivered. The fixture resets that list, the EOI switch and the
// machine before each test. Programs let time pass by polling the retrace bit. The tests of
// made-up releases drive the machine directly instead, with a front end whose clock moves only
// when the machine waits for a key.
struct Delivery {
    uint8_t byte;
    uint64_t frame;
};
std::vector<Delivery> delivered;
// When false, keyHandler leaves its interrupt unfinished, which lets a test hold back the bytes
// that follow. SetUp turns it on again, as the variable outlives the test that clears it.
bool handlerSendsEoi = true;

// A handler of the kind the viewer installs: read, acknowledge, ports::PIC_END_OF_INTERRUPT.
void keyHandler() {
    uint8_t byte = inPort(ports::KEYBOARD_DATA);
    delivered.push_back(Delivery{byte, hosted::retraceCount()});
    uint8_t control = inPort(ports::SYSTEM_CONTROL_B);
    // Bit 7 is raised and then the value first read is written back, so the other bits of the port
    // stay as they were. With the end of interrupt this makes three port writes for each byte, a
    // number the first test counts on.
    outPort(ports::SYSTEM_CONTROL_B, control | 0x80);
    outPort(ports::SYSTEM_CONTROL_B, control);
    if (handlerSendsEoi) {
        outPort(ports::PIC_COMMAND, ports::PIC_END_OF_INTERRUPT);
    }
}

// The first loop sits out a retrace already in progress and the second waits for the next one to
// start. Without the first loop, a second call within the same retrace would return at once and
// count that frame twice.
void nextRetrace() {
    while (inPort(ports::INPUT_STATUS_1) & ports::STATUS_VERTICAL_RETRACE) {
    }
    while (!(inPort(ports::INPUT_STATUS_1) & ports::STATUS_VERTICAL_RETRACE)) {
    }
}

void frames(int count) {
    for (int i = 0; i < count; ++i) {
        nextRetrace();
    }
}

// Drops the frame numbers and keeps the order of delivery, so a whole sequence can be compared in
// one check.
std::vector<uint8_t> bytes() {
    std::vector<uint8_t> result;
    for (const Delivery& d : delivered) {
        result.push_back(d.byte);
    }
    return result;
}

class Interrupts : public ::testing::Test {
protected:
    void SetUp() override {
        delivered.clear();
        handlerSendsEoi = true;
        // The scan codes are queued in the test body, after this reset, so each script starts on a
        // fresh machine.
        scripted::reset(scripted::Machine{});
    }
};

TEST_F(Interrupts, HandlerGetsEachByteAtItsFrame) {
    scripted::sendScanCodesAtFrame(3, {0x1E});
    scripted::sendScanCodesAtFrame(5, {0x9E});
    InterruptVector saved{};
    scripted::run([&] {
        saved = dosGetVector(9);
        dosSetVector(9, interruptEntryFor(keyHandler));
        // Eight frames run past both scripted bytes, at frames 3 and 5, before the old vector goes
        // back.
        frames(8);
        dosSetVector(9, saved);
    });
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].byte, 0x1E);
    EXPECT_EQ(delivered[0].frame, 3u);
    EXPECT_EQ(delivered[1].byte, 0x9E);
    EXPECT_EQ(delivered[1].frame, 5u);
    // The handler's acknowledge pulse and ports::PIC_END_OF_INTERRUPT are in the port log, written
    // with interrupts off as a hardware interrupt runs.
    std::vector<scripted::PortWrite> handlerWrites;
    for (const scripted::PortWrite& w : scripted::portWrites()) {
        if (w.port == ports::SYSTEM_CONTROL_B || w.port == ports::PIC_COMMAND) {
            handlerWrites.push_back(w);
            EXPECT_FALSE(w.interruptsEnabled);
        }
    }
    // Two bytes with three writes each: bit 7 high, bit 7 low, end of interrupt. The assertion
    // stops the test here if there are fewer, since the lines below index the list.
    ASSERT_EQ(handlerWrites.size(), 6u);
    EXPECT_EQ(handlerWrites[0].value & 0x80, 0x80);
    EXPECT_EQ(handlerWrites[1].value & 0x80, 0);
    EXPECT_EQ(handlerWrites[2].port, ports::PIC_COMMAND);
    EXPECT_EQ(handlerWrites[2].value, ports::PIC_END_OF_INTERRUPT);
}

TEST_F(Interrupts, CursorBlockKeysSendTheirPrefix) {
    scripted::typeKeys({scripted::KEY_UP, scripted::KEY_ENTER, scripted::KEY_PGDN}, 4, 2);
    scripted::run([] {
        dosSetVector(9, interruptEntryFor(keyHandler));
        frames(20);
    });
    // A break code is the make code with bit 7 set, so 0x48 becomes 0xC8. Up and PgDn send 0xE0
    // before the make and again before the break, while Enter sends a bare 0x1C and 0x9C.
    EXPECT_EQ(bytes(),
              (std::vector<uint8_t>{0xE0, 0x48, 0xE0, 0xC8, 0x1C, 0x9C, 0xE0, 0x51, 0xE0, 0xD1}));
    // Pressed every 4 frames, released 2 frames after the press.
    EXPECT_EQ(delivered[1].frame + 2, delivered[3].frame);
    // Up fills entries 0 to 3 with its prefixes, so entry 1 is its make code 0x48 and entry 4 is
    // Enter's 0x1C.
    EXPECT_EQ(delivered[1].frame + 4, delivered[4].frame);
}

TEST_F(Interrupts, NoFurtherIrqBeforeTheEndOfInterrupt) {
    handlerSendsEoi = false;
    // All three bytes fall due in the same frame, so only the missing end of interrupt can keep
    // the second and third waiting.
    scripted::sendScanCodesAtFrame(2, {0x1E, 0x9E, 0x30});
    size_t beforeEoi = 0;
    scripted::run([&] {
        dosSetVector(9, interruptEntryFor(keyHandler));
        frames(5);
        beforeEoi = delivered.size();
        // The switch must be on before the write below, which frees the next byte. That byte's
        // handler has to send its own end of interrupt, or the third byte would stay blocked.
        handlerSendsEoi = true;
        outPort(ports::PIC_COMMAND,
                ports::PIC_END_OF_INTERRUPT);  // the missing ports::PIC_END_OF_INTERRUPT, from the
                                               // main flow
        frames(1);
    });
    EXPECT_EQ(beforeEoi, 1u);
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0x1E, 0x9E, 0x30}));
}

TEST_F(Interrupts, NothingIsDeliveredWhileInterruptsAreOff) {
    scripted::sendScanCodesAtFrame(2, {0x48});
    size_t whileOff = 0, afterSti = 0;
    scripted::run([&] {
        dosSetVector(9, interruptEntryFor(keyHandler));
        disableInterrupts();
        frames(4);
        whileOff = delivered.size();
        enableInterrupts();
        // No port is touched between enabling interrupts and this count, so it can reach 1 only if
        // the enabling call itself runs the handler.
        afterSti = delivered.size();
    });
    EXPECT_EQ(whileOff, 0u);
    EXPECT_EQ(afterSti, 1u);  // at once, not at some later port access
    EXPECT_TRUE(scripted::interruptsEnabled());
}

TEST_F(Interrupts, MaskedIrqWaitsForTheMaskToClear) {
    scripted::sendScanCodesAtFrame(2, {0x48});
    size_t whileMasked = 0;
    scripted::run([&] {
        dosSetVector(9, interruptEntryFor(keyHandler));
        // Bit n of the mask holds back IRQ n, so the keyboard's IRQ 1 is 1 << 1 = 0x02. The byte
        // due at frame 2 has to be kept, not dropped, while the bit is set.
        outPort(ports::PIC_MASK, 0x02);
        frames(4);
        whileMasked = delivered.size();
        outPort(ports::PIC_MASK, 0x00);
        frames(1);
    });
    EXPECT_EQ(whileMasked, 0u);
    EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(Interrupts, KeysReachOnlyTheProgramsHandlerWhileItIsInstalled) {
    scripted::typeKeys({scripted::keyFor('a'), scripted::keyFor('b')}, 10);
    uint16_t key = 0;
    scripted::run([&] {
        InterruptVector saved = dosGetVector(9);
        dosSetVector(9, interruptEntryFor(keyHandler));
        frames(15);  // 'a' is pressed and released in here
        // The BIOS's handler must be back before biosReadKey, because it is the one that fills the
        // buffer that call waits on.
        dosSetVector(9, saved);
        key = biosReadKey();
    });
    EXPECT_EQ(bytes(), (std::vector<uint8_t>{0x1E, 0x9E}));
    EXPECT_EQ(key, 0x3062);  // 'b': nothing of 'a' went into the BIOS buffer
}

TEST_F(Interrupts, BiosHandlerTranslatesRawBytes) {
    // Shift, 'y', the cursor block's Up, and a key the table lacks.
    scripted::sendScanCodesAtFrame(
        1, {0x2A, 0x15, 0x95, 0xAA, 0x15, 0x95, 0xE0, 0x48, 0xE0, 0xC8, 0x1C, 0x9C});
    std::vector<uint16_t> keys;
    scripted::run([&] {
        // Twelve raw bytes give only four keys: the Shift codes, the 0xE0 prefixes and the break
        // codes file nothing of their own.
        for (int i = 0; i < 4; ++i) {
            keys.push_back(biosReadKey());
        }
    });
    // The high byte is the scan code and the low byte the character. Code 0x15 gives 'Y' (0x59)
    // while Shift is down and 'y' (0x79) after 0xAA releases it; Up has no character, so its low
    // byte is 0.
    EXPECT_EQ(keys, (std::vector<uint16_t>{0x1559, 0x1579, 0x4800, 0x1C0D}));
}

TEST_F(Interrupts, VectorsReadBackAsSet) {
    InterruptVector keyboard{}, other{}, entry{}, entryAgain{};
    scripted::run([&] {
        keyboard = dosGetVector(9);
        dosSetVector(0x1C, InterruptVector{0x1234, 0x5678});
        other = dosGetVector(0x1C);
        entry = interruptEntryFor(keyHandler);
        entryAgain = interruptEntryFor(keyHandler);
    });
    EXPECT_EQ(keyboard.segment, 0xF000);  // the BIOS's handler at power-on
    EXPECT_EQ(other.offset, 0x1234);
    EXPECT_EQ(other.segment, 0x5678);
    // Asking twice for the same function must yield the same address, so a program can compare
    // vectors to tell whether its handler is installed.
    EXPECT_EQ(entry.offset, entryAgain.offset);
    EXPECT_EQ(entry.segment, entryAgain.segment);
    EXPECT_NE(entry.segment, keyboard.segment);
}

TEST_F(Interrupts, AVectorIntoNowhereIsAMachineFault) {
    scripted::sendScanCodesAtFrame(1, {0x1E});
    scripted::Outcome out = scripted::run([] {
        // The initialiser takes the offset first, while the fault text puts the segment first,
        // hence 2000:0000 below. The scan code at frame 1 makes the machine follow the vector.
        dosSetVector(9, InterruptVector{0x0000, 0x2000});
        frames(3);
    });
    EXPECT_EQ(out.exitCode, scripted::MACHINE_FAULT);
    EXPECT_NE(scripted::machineFault().find("2000:0000"), std::string::npos);
}

TEST_F(Interrupts, BiosKeyWaitUnderTheProgramsHandlerIsAMachineFault) {
    // On a PC this hangs forever: no key can reach the BIOS buffer.
    scripted::typeKeys({scripted::KEY_ENTER});
    scripted::Outcome out = scripted::run([] {
        dosSetVector(9, interruptEntryFor(keyHandler));
        // Enter is scripted, so the wait does not fail for want of input: its bytes go to
        // keyHandler, which files nothing for the BIOS.
        biosReadKey();
    });
    EXPECT_EQ(out.exitCode, scripted::MACHINE_FAULT);
}

TEST_F(Interrupts, TypematicCallsAreRecorded) {
    scripted::run([] {
        biosSetTypematic(0, 0);
        biosSetTypematic(1, 12);
    });
    ASSERT_EQ(scripted::typematicCalls().size(), 2u);
    EXPECT_EQ(scripted::typematicCalls()[1].delayCode, 1);
    EXPECT_EQ(scripted::typematicCalls()[1].rateCode, 12);
}

// What a front end whose keys repeat by themselves repeats them by: the
// keyboard's own 500 ms and 10.9 a second until the program sets another,
// then that, in the two fields' bits.
TEST_F(Interrupts, KeyRepeatIsWhatTheBiosLastSet) {
    std::vector<hosted::KeyRepeat> seen;
    scripted::run([&seen] {
        seen.push_back(hosted::keyRepeat());
        biosSetTypematic(0, 0);
        seen.push_back(hosted::keyRepeat());
        biosSetTypematic(1, 12);
        seen.push_back(hosted::keyRepeat());
        biosSetTypematic(0xFF, 0xFF);
        seen.push_back(hosted::keyRepeat());
    });
    const hosted::KeyRepeat expected[] = {{1, 0x0B}, {0, 0}, {1, 12}, {3, 31}};
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].delayCode, expected[i].delayCode) << i;
        EXPECT_EQ(seen[i].rateCode, expected[i].rateCode) << i;
    }
}

// A front end like a terminal's: keys at given times, no releases.
class NoReleaseFrontEnd : public hosted::FrontEnd {
public:
    struct Timed {
        int64_t time;
        hosted::KeyEvent event;
    };
    // Must be in order of time, because waitForKey looks only at the front entry.
    std::deque<Timed> keys;
    int64_t clock = 0;

    int64_t due() override { return clock; }
    bool waitForKey(int64_t deadline, hosted::KeyEvent& event) override {
        if (!keys.empty() && (deadline < 0 || keys.front().time <= deadline)) {
            clock = std::max(clock, keys.front().time);
            event = keys.front().event;
            event.time = keys.front().time;
            keys.pop_front();
            return true;
        }
        if (deadline < 0) {
            throw 0;
        }
        clock = std::max(clock, deadline);
        return false;
    }
    bool reportsReleases() const override { return false; }
    void writeStandardOutput(const uint8_t*, size_t) override {}
    void videoModeSet(uint8_t) override {}
    void cursorShapeSet(uint8_t, uint8_t) override {}
    void present(const hosted::Frame&) override {}
    [[noreturn]] void exitProgram(uint8_t) override { throw 0; }
};

hosted::KeyEvent press(uint8_t scanCode, bool extended = false) {
    return hosted::KeyEvent{hosted::KeyEvent::PRESS, static_cast<uint16_t>(scanCode << 8), scanCode,
                            extended, 0};
}

struct TimedByte {
    uint8_t byte;
    int64_t time;
};

std::vector<TimedByte> runWithoutReleases(NoReleaseFrontEnd& frontEnd, int64_t until) {
    std::vector<TimedByte> seen;
    // The handler below must be a lambda without captures to serve as a plain function, so it
    // reaches the list through a static pointer. The pointer is good only during this call, as it
    // refers to a local.
    static std::vector<TimedByte>* sink;
    sink = &seen;
    hosted::attachFrontEnd(&frontEnd);
    hosted::attachProbe(nullptr);
    hosted::powerOn(hosted::MachineDescription{}, "", {});
    // Detaches on every way out, including a throw from the front end, so the machine does not
    // keep a pointer to an object on the caller's stack.
    struct Detach {
        ~Detach() { hosted::attachFrontEnd(nullptr); }
    } detach;
    dosSetVector(
        9, interruptEntryFor([] {
            sink->push_back(TimedByte{inPort(ports::KEYBOARD_DATA), hosted::machineTime()});
            outPort(ports::PIC_COMMAND, ports::PIC_END_OF_INTERRUPT);
        }));
    // The time is checked once per retrace, so the run can go a little past the limit.
    while (hosted::machineTime() < until) {
        nextRetrace();
    }
    return seen;
}

constexpr int64_t MS = 1000000;

TEST_F(Interrupts, TerminalKeysGetABreakFiftyMillisecondsLater) {
    NoReleaseFrontEnd frontEnd;
    frontEnd.keys = {{10 * MS, press(0x48, true)}};
    std::vector<TimedByte> seen = runWithoutReleases(frontEnd, 200 * MS);
    // The bytes are E0 48 E0 C8, so the hold is measured from entry 1 to entry 3, leaving the
    // prefixes out.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].byte, 0x48);
    EXPECT_EQ(seen[3].byte, 0xC8);
    EXPECT_EQ(seen[2].byte, 0xE0);
    EXPECT_NEAR(static_cast<double>(seen[3].time - seen[1].time), 50.0 * MS, 1.0 * MS);
}

TEST_F(Interrupts, ARepeatWithinTheHoldKeepsTheKeyDown) {
    NoReleaseFrontEnd frontEnd;
    // Each repeat starts the 50 ms hold again, so the break comes at 70 + 50 = 120 ms. Counted
    // from the first press it would come at 60 ms, ahead of the third.
    frontEnd.keys = {{10 * MS, press(0x50)}, {40 * MS, press(0x50)}, {70 * MS, press(0x50)}};
    std::vector<TimedByte> seen = runWithoutReleases(frontEnd, 300 * MS);
    std::vector<uint8_t> sequence;
    for (const TimedByte& b : seen) {
        sequence.push_back(b.byte);
    }
    EXPECT_EQ(sequence, (std::vector<uint8_t>{0x50, 0x50, 0x50, 0xD0}));
    EXPECT_NEAR(static_cast<double>(seen.back().time), 120.0 * MS, 1.0 * MS);
}

TEST_F(Interrupts, AnotherKeyReleasesTheFirstBeforeItGoesDown) {
    NoReleaseFrontEnd frontEnd;
    // The first key's hold would last until 60 ms, but the second press at 20 ms cuts it short:
    // 0x9E has to come before 0x30.
    frontEnd.keys = {{10 * MS, press(0x1E)}, {20 * MS, press(0x30)}};
    std::vector<TimedByte> seen = runWithoutReleases(frontEnd, 300 * MS);
    std::vector<uint8_t> sequence;
    for (const TimedByte& b : seen) {
        sequence.push_back(b.byte);
    }
    EXPECT_EQ(sequence, (std::vector<uint8_t>{0x1E, 0x9E, 0x30, 0xB0}));
}

}  // namespace
