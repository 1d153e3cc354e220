// The player options file, line by line for every device, and what happens
// when it cannot be written whole.
#include "setup/options.h"

#include <gtest/gtest.h>

#include "support.h"
#include "tests/common/expected.h"

using support::describe;
using support::record;

namespace {

const std::string TRAILER = "\r\n/nobf\r\n/v:80\r\n  skywhirl.mod /sh:skywhirl.exe\r\n";

scripted::Outcome writeFor(const SoundSettings& r, int failFileCall = 0) {
    scripted::Machine machine;
    machine.failFileCall = failFileCall;
    scripted::reset(machine);
    settings = r;
    return scripted::run([] { writeOptionsFile(); });
}

TEST(OptionsFile, EveryDeviceCode) {
    struct Case {
        SoundSettings record;
        std::string middle;  // lines 3 to 7
    };
    const Case cases[] = {
        {record(0, 22000, 0x220, 5, 1),
         "/d:DMA-SB-Stereo\r\n/port:544\r\n/irq:5\r\n/dma:1\r\n/f:22000\r\n"},
        {record(1, 16000, 0x240, 7, 3),
         "/d:DMA-SB-Mono\r\n/port:576\r\n/irq:7\r\n/dma:3\r\n/f:16000\r\n"},
        {record(2, 22000, 0x220, 5, 1),
         "/d:DMA-SB-Stereo\r\n/port:544\r\n/irq:5\r\n/dma:1\r\n/f:22000\r\n"},
        {record(3, 44000, 0x220, 10, 0),
         "/d:DMA-SB-Mono\r\n/port:544\r\n/irq:10\r\n/dma:0\r\n/f:44000\r\n"},
        {record(4, 8000, 0x210, 2, 1),
         "/d:DMA-SB-Mono\r\n/port:528\r\n/irq:2\r\n/dma:1\r\n/f:8000\r\n"},
        {record(DEVICE_GUS, 44000, 0x240, 11, 5), "/d:GUS\r\n/port:576\r\n/irq:11\r\n"},
        {record(6, 11000, 0x220, 7, 1),
         "/d:DMA-SB-Mono\r\n/port:544\r\n/irq:7\r\n/dma:1\r\n/f:11000\r\n"},
        {record(DEVICE_SILENCE, 16000, 0x3F8, 4, 1), "/d:Silence\r\n/port:1016\r\n/irq:4\r\n"},
        {record(DEVICE_UNSET, 16000, 0x3F8, 4, 1),
         "/d:Silence\r\n/port:1016\r\n/irq:4\r\n/dma:1\r\n/f:16000\r\n"},
        {record(0, 0, 0, 0, 0), "/d:DMA-SB-Stereo\r\n/port:0\r\n/irq:0\r\n/dma:0\r\n/f:0\r\n"},
        {record(3, 65535, 65535, 65535, 65535),
         "/d:DMA-SB-Mono\r\n/port:65535\r\n/irq:65535\r\n/dma:65535\r\n/f:65535\r\n"},
    };
    for (const Case& c : cases) {
        scripted::TempFolder folder;
        // An older, longer file: nothing of it may be left behind the new one.
        folder.write("skywhirl.LUO", std::string(2000, '#'));
        scripted::Outcome out = writeFor(c.record);
        EXPECT_EQ(out.exitCode, scripted::RETURNED) << describe(c.record);
        EXPECT_EQ(out.standardOutput, "") << describe(c.record);
        EXPECT_EQ(folder.read("skywhirl.LUO"), expected::OPTIONS_HEADER + c.middle + TRAILER)
            << describe(c.record);
    }
}

TEST(OptionsFile, NameIsTheOnePlayerLooksFor) {
    scripted::TempFolder folder;
    writeFor(record(2, 22000, 0x220, 5, 1));
    EXPECT_TRUE(folder.exists("skywhirl.LUO"));
}

// A written options file is what exit code 0 promises; each DOS call of the
// write failing on its own must end with the disk-space lines, exit code 1
// and no options file, never with a partial file the player would take.
TEST(OptionsFile, EachFailingFileCallLeavesNoFileAndSaysSo) {
    for (SoundSettings r :
         {record(2, 22000, 0x220, 5, 1), record(DEVICE_GUS, 44000, 0x240, 11, 5)}) {
        scripted::TempFolder folder;
        writeFor(r);
        const int calls = scripted::fileCallCount();
        // create, 9 or 11 lines in at most as many writes, close
        ASSERT_GE(calls, 3);
        for (int call = 1; call <= calls; ++call) {
            scripted::TempFolder fresh;
            scripted::Outcome out = writeFor(r, call);
            EXPECT_EQ(out.exitCode, 1) << describe(r) << ", call " << call;
            EXPECT_EQ(out.standardOutput, expected::DISK_SPACE) << describe(r) << ", call " << call;
            EXPECT_FALSE(fresh.exists("skywhirl.LUO")) << describe(r) << ", call " << call;
        }
    }
}

}  // namespace
