// The display and processor checks against emulated PCs of every kind.
#include "checks/checks.h"

#include <gtest/gtest.h>

#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"

namespace {

TEST(DisplayCheck, DisplayCombinationCodes) {
    struct Case {
        int code;
        bool vga;
    };
    const Case cases[] = {
        {scripted::NO_DISPLAY_FUNCTION, false},  // BL stays as handed in
        {0x00, false},                           // no display
        {0x01, false},                           // monochrome adapter
        {0x02, false},                           // CGA
        {0x04, false},                           // EGA, colour
        {0x05, false},                           // EGA, monochrome
        {0x06, false},                           // PGA
        {0x07, true},                            // VGA, monochrome display
        {0x08, true},                            // VGA, colour display
        {0x0A, true},                            // MCGA
        {0x0C, true},                            // MCGA
        {0xFF, true},                            // unknown type
    };
    for (const Case& c : cases) {
        scripted::Machine machine;
        machine.displayCombination = c.code;
        scripted::reset(machine);
        static bool answer;
        answer = !c.vga;
        scripted::Outcome out = scripted::run([] { answer = hasVga(); });
        EXPECT_EQ(out.exitCode, scripted::RETURNED);
        EXPECT_EQ(out.standardOutput, "");
        EXPECT_EQ(answer, c.vga) << "display combination code " << c.code;
    }
}

// The answer, the hidden cursor whatever the answer, and the flags given
// back as they were (the interrupt flag among them).
TEST(ProcessorCheck, ThreeProcessors) {
    struct Case {
        scripted::Cpu cpu;
        const char* name;
        bool is386;
    };
    const Case cases[] = {
        {scripted::Cpu::I8086, "8086", false},
        {scripted::Cpu::I286, "80286", false},
        {scripted::Cpu::I386, "386", true},
    };
    for (const Case& c : cases) {
        for (bool interrupts : {true, false}) {
            scripted::Machine machine;
            machine.cpu = c.cpu;
            scripted::reset(machine);
            static bool answer;
            static bool interruptsBefore;
            static uint16_t before;
            static uint16_t after;
            answer = !c.is386;
            interruptsBefore = interrupts;
            scripted::Outcome out = scripted::run([] {
                if (interruptsBefore) {
                    enableInterrupts();
                } else {
                    disableInterrupts();
                }
                before = readFlags();
                answer = has386();
                after = readFlags();
            });
            EXPECT_EQ(out.exitCode, scripted::RETURNED);
            EXPECT_EQ(out.standardOutput, "");
            EXPECT_EQ(answer, c.is386) << c.name;
            EXPECT_EQ(after, before) << c.name;
            EXPECT_EQ(scripted::interruptsEnabled(), interrupts) << c.name;
            EXPECT_EQ(scripted::cursorStartLine(), 1) << c.name << ": cursor hidden";
            EXPECT_EQ(scripted::cursorEndLine(), 0) << c.name << ": cursor hidden";
        }
    }
}

}  // namespace
