// The emulated processor's flags register, as each kind of CPU reads it
// back in real mode, and the interrupt flag behind cli/sti and popf.
#include <gtest/gtest.h>

#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"

namespace {

TEST(Flags, ReadBackPerProcessor) {
    struct Case {
        scripted::Cpu cpu;
        uint16_t loaded;
        uint16_t upperBits;  // bits 12-15 as read back
    };
    using scripted::Cpu;
    // clang-format off
    const Case cases[] = {
        {Cpu::I8086, 0x7000, 0xF000},  // always set on an 8086/8088
        {Cpu::I8086, 0x0000, 0xF000},
        {Cpu::I286,  0x7000, 0x0000},  // IOPL and NT stay clear in real mode
        {Cpu::I286,  0xF000, 0x0000},
        {Cpu::I386,  0x7000, 0x7000},  // as loaded
        {Cpu::I386,  0x3000, 0x3000},
        {Cpu::I386,  0x0000, 0x0000},
        {Cpu::I386,  0xF000, 0x7000},  // bit 15 is always clear on a 386
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "cpu " << static_cast<int>(c.cpu) << " loaded " << std::hex << c.loaded);
        scripted::Machine machine;
        machine.cpu = c.cpu;
        scripted::reset(machine);
        uint16_t read = 0, restored = 0, original = 0;
        scripted::run([&] {
            original = readFlags();
            writeFlags(static_cast<uint16_t>(c.loaded | 0x0001));  // carry set as well
            read = readFlags();
            writeFlags(original);
            restored = readFlags();
        });
        EXPECT_EQ(read & 0xF000, c.upperBits);
        EXPECT_EQ(read & 0x0001, 0x0001);  // the low flags load as given
        EXPECT_EQ(read & 0x0002, 0x0002);  // bit 1 always reads set
        EXPECT_EQ(restored, original);
    }
}

TEST(Flags, InterruptFlagFollowsCliStiAndPopf) {
    scripted::reset(scripted::Machine{});
    bool atStart = false, afterCli = false, afterPopf = false;
    uint16_t flagsAfterCli = 0xFFFF;
    scripted::run([&] {
        atStart = (readFlags() & 0x0200) != 0;
        disableInterrupts();
        afterCli = scripted::interruptsEnabled();
        flagsAfterCli = readFlags();
        writeFlags(0x0202);
        afterPopf = scripted::interruptsEnabled();
    });
    EXPECT_TRUE(atStart);
    EXPECT_FALSE(afterCli);
    EXPECT_EQ(flagsAfterCli & 0x0200, 0);
    EXPECT_TRUE(afterPopf);
}

}  // namespace
