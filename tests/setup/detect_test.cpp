// Detection from BLASTER and ULTRASND: which variable is read for which
// device, and what each text gives.
#include "setup/detect.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support.h"

using support::describe;
using support::record;

namespace {

Text255 text(const std::string& s) {
    Text255 t{};
    t.length = static_cast<uint8_t>(s.size());
    memcpy(t.chars, s.data(), s.size());
    return t;
}

SoundSettings detectWith(std::vector<std::pair<std::string, std::string>> environment,
                         SoundSettings before) {
    scripted::reset(support::machineWith(std::move(environment)));
    static SoundSettings working;
    working = before;
    scripted::run([] { detectFromEnvironment(working); });
    return working;
}

struct DetectCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> environment;
    SoundSettings before;
    SoundSettings expected;
};

// The first-run record is the one loadSettings hands over; the kind values
// (220h/7/1 for the Sound Blaster kind, 240h/11 for the Ultrasound) are what
// the device menu sets right before it calls detection.
const SoundSettings FIRST_RUN = record(DEVICE_UNSET, 16000, 0x220, 7, 1);
const SoundSettings SB_PRO = record(2, 22000, 0x220, 7, 1);
const SoundSettings GUS = record(DEVICE_GUS, 44000, 0x240, 11, 1);

TEST(Detection, WhichVariableIsReadForWhichDevice) {
    const DetectCase cases[] = {
        {"first run, nothing set: the serial port of the silent device",
         {},
         FIRST_RUN,
         record(DEVICE_UNSET, 16000, 0x3F8, 4, 1)},
        {"first run, BLASTER alone is not read",
         {{"BLASTER", "A240 I5 D3"}},
         FIRST_RUN,
         record(DEVICE_UNSET, 16000, 0x3F8, 4, 1)},
        {"first run, ULTRASND empty counts as missing",
         {{"ULTRASND", ""}},
         FIRST_RUN,
         record(DEVICE_UNSET, 16000, 0x3F8, 4, 1)},
        {"first run, ULTRASND: third and fifth fields have no effect",
         {{"ULTRASND", "240,1,1,11,7"}, {"BLASTER", "A220 I5 D1"}},
         FIRST_RUN,
         record(DEVICE_GUS, 16000, 0x240, 11, 1)},
        {"Sound Blaster kind reads BLASTER and ignores ULTRASND",
         {{"ULTRASND", "260,3,3,12"}, {"BLASTER", "A220 I5 D1 H5 P330 T6"}},
         SB_PRO,
         record(2, 22000, 0x220, 5, 1)},
        {"Ultrasound reads ULTRASND, never BLASTER",
         {{"ULTRASND", "250,5"}, {"BLASTER", "A220 I5 D1"}},
         GUS,
         record(DEVICE_GUS, 44000, 0x250, 0, 5)},
        {"Ultrasound without ULTRASND keeps the kind's values",
         {{"BLASTER", "A220 I5 D1"}},
         GUS,
         GUS},
        {"Sound Blaster without BLASTER keeps the kind's values",
         {{"ULTRASND", "240,1,1,11"}},
         SB_PRO,
         SB_PRO},
        {"silent device is not the Ultrasound: BLASTER is read",
         {{"BLASTER", "A220 I5 D1"}},
         record(DEVICE_SILENCE, 11000, 0x3F8, 4, 1),
         record(DEVICE_SILENCE, 11000, 0x220, 5, 1)},
    };
    for (const DetectCase& c : cases) {
        EXPECT_EQ(describe(detectWith(c.environment, c.before)), describe(c.expected)) << c.what;
    }
}

struct TextCase {
    const char* value;
    uint16_t port;
    uint16_t irq;
    uint16_t dma;
};

TEST(Detection, BlasterTexts) {
    const TextCase cases[] = {
        {"A220 I5 D1 H5 P330 T6", 0x220, 5, 1},
        {"a220 i5 d1 h5 p330 t6", 0, 0, 0},  // letters compared exactly
        {"A220  I5 D1", 0x220, 0, 1},        // the blank after a blank is a letter
        {" A220 I5 D1", 0, 5, 1},            // so is a blank at the start
        {"A220 D1", 0x220, 0, 1},
        {"I10", 0, 10, 0},
        {"A2a0 I7", 0x2A0, 7, 0},                   // hexadecimal letters in either case
        {"A2f0", 0x2F0, 0, 0},                      // the last of them
        {"A2g0", 2 * 256 + ('g' - 48) * 16, 0, 0},  // not one of them: code - 48
        {"A2F0 D3", 0x2F0, 0, 3},
        {"A2 A2", 0x22, 0, 0},                        // a second A goes on accumulating
        {"A220 I1x", 0x220, 1 * 10 + ('x' - 48), 0},  // others count code - 48
        {"I5 D1 A", 0, 5, 1},                         // a letter without digits
        {"A12345", 0x2345, 0, 0},                     // 16 bits, the high digit wraps out
        {"D/", 0, 0, 0xFFFF},                         // "/" is worth -1: wraps as the field does
        {"A220 ", 0x220, 0, 0},
    };
    for (const TextCase& c : cases) {
        SoundSettings r = record(3, 8000, 1, 2, 3);
        readBlaster(text(c.value), r);
        EXPECT_EQ(describe(r), describe(record(3, 8000, c.port, c.irq, c.dma))) << c.value;
    }
}

TEST(Detection, UltrasndTexts) {
    const TextCase cases[] = {
        {"240,1,1,11,7", 0x240, 11, 1},
        {"2A0,1,1,11", 0x2A0, 11, 1},  // the letter counts ten
        {"2a0,1,1,11", 0x2A0, 11, 1},
        {"2f0,1,1,11", 0x2F0, 11, 1},
        {"2g0,1,1,11", 2 * 256 + ('g' - 48) * 16, 11, 1},
        {"240", 0x240, 0, 0},
        {"240,,,11", 0x240, 11, 0},
        {"240,5", 0x240, 0, 5},
        {",,,", 0, 0, 0},
        {"240,1,1,11,,,99", 0x240, 11, 1},
        {"240,1,1,1 1", 0x240, 65477, 1},                  // (1 * 10 - 16) * 10 + 1, in 16 bits
        {"2G0,1,1,11", 2 * 256 + ('G' - 48) * 16, 11, 1},  // not a hex letter: code - 48
        {"10000,1", 0, 0, 1},                              // 16-bit wrap
    };
    for (const TextCase& c : cases) {
        SoundSettings r = record(DEVICE_UNSET, 16000, 1, 2, 3);
        readUltrasnd(text(c.value), r);
        EXPECT_EQ(describe(r), describe(record(DEVICE_GUS, 16000, c.port, c.irq, c.dma)))
            << c.value;
    }
}

// The whole 255-byte value is read as the environment has it, byte for byte.
TEST(Detection, LongestValueIsReadToItsEnd) {
    std::string value = "240,1,1," + std::string(246, '0') + "7";
    ASSERT_EQ(value.size(), 255u);
    SoundSettings got = detectWith({{"ULTRASND", value}}, FIRST_RUN);
    EXPECT_EQ(describe(got), describe(record(DEVICE_GUS, 16000, 0x240, 7, 1)));
}

}  // namespace
