// The status line's text for every device, every serial port pair and the
// values that make it longest.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "menus/menu_fixture.h"
#include "setup/mainmenu.h"
#include "setup/settings.h"

namespace {

// Checks the text describeSettings builds from the shared settings record, one table row per case.
// Each row carries a settings record and the full line expected for it; the test body stores the
// record, calls describeSettings and compares the result exactly, so padding and punctuation count
// too. The rows run separately, and each overwrites the whole record before the call, so their
// order does not matter.
struct DescribeCase {
    // Also becomes the test's name suffix through the lambda at the end of the table, so it must
    // be unique and hold only characters GoogleTest accepts in names, with no spaces or dashes.
    const char* name;
    // Filled by position: device code, rate, port, IRQ, DMA. {5, 44000, 0x240, 11, 5} expects only
    // port 0240h and IRQ 11 after the label, since device 5 shows neither rate nor DMA.
    SoundSettings settings;
    // Compared byte for byte. Accented letters are single-byte hex escapes, and the literal is
    // split after \xA0 because the following "c" would otherwise be read as another hex digit.
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DescribeCase. Failures then show the case name.
void PrintTo(const DescribeCase& c, std::ostream* out) {
    *out << c.name;
}

class DescribeTest : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeTest, ReadsAsTheUserExpects) {
    // describeSettings takes no argument, so the record has to be in place before the call.
    settings = GetParam().settings;
    const Text255 text = describeSettings();
    // Built from the explicit length, so the comparison does not depend on a terminating zero.
    EXPECT_EQ(std::string(text.chars, text.length), GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Devices, DescribeTest, ::testing::Values(
    DescribeCase{"Sb16Stereo",  {0, 16000, 0x220, 7, 1},
                 "Device: SoundBlaster 16 ASP - Stereo, Rate = 16000, Port 0220h, IRQ 7, DMA 1"},
    DescribeCase{"Sb16Mono",    {1, 8000, 0x240, 10, 0},
                 "Device: SoundBlaster 16 ASP - Mono, Rate = 8000, Port 0240h, IRQ 10, DMA 0"},
    DescribeCase{"SbProStereo", {2, 22000, 0x2A0, 5, 3},
                 "Device: SoundBlaster Pro    - Stereo, Rate = 22000, Port 02A0h, IRQ 5, DMA 3"},
    DescribeCase{"SbProMono",   {3, 44000, 0x220, 5, 1},
                 "Device: SoundBlaster Pro    - Mono  , Rate = 44000, Port 0220h, IRQ 5, DMA 1"},
    DescribeCase{"Sb20",        {4, 38000, 0x210, 15, 7},
                 "Device: SoundBlaster 2.0    - Mono  , Rate = 38000, Port 0210h, IRQ 15, DMA 7"},
    DescribeCase{"Gus",         {5, 44000, 0x240, 11, 5},
                 "Device: Gravis Ultrasound   - Stereo, Port 0240h, IRQ 11"},
    DescribeCase{"Pas",         {6, 12000, 0x220, 2, 1},
                 "Device: PAS (SB emul\xA0" "ci\xA2)   - Mono, Rate = 12000, Port 0220h, IRQ 2, DMA 1"},
    DescribeCase{"Com1",        {7, 16000, 0x3F8, 4, 1},  "Device: Nagy csend          - Kusso (COM1)"},
    DescribeCase{"Com2",        {7, 16000, 0x2F8, 3, 1},  "Device: Nagy csend          - Kusso (COM2)"},
    DescribeCase{"Com3",        {7, 16000, 0x3E8, 4, 1},  "Device: Nagy csend          - Kusso (COM3)"},
    DescribeCase{"Com4",        {7, 16000, 0x2E8, 3, 1},  "Device: Nagy csend          - Kusso (COM4)"},
    // Only the exact pairs are COM names.
    DescribeCase{"Com1PortWrongIrq", {7, 16000, 0x3F8, 3, 1},
                 "Device: Nagy csend          - Kusso, Serial Port 03F8h, IRQ 3"},
    DescribeCase{"Com2PortWrongIrq", {7, 16000, 0x2F8, 4, 1},
                 "Device: Nagy csend          - Kusso, Serial Port 02F8h, IRQ 4"},
    DescribeCase{"Com3PortWrongIrq", {7, 16000, 0x3E8, 3, 1},
                 "Device: Nagy csend          - Kusso, Serial Port 03E8h, IRQ 3"},
    DescribeCase{"Com4PortWrongIrq", {7, 16000, 0x2E8, 4, 1},
                 "Device: Nagy csend          - Kusso, Serial Port 02E8h, IRQ 4"},
    DescribeCase{"SerialNoPort",     {7, 16000, 0, 0, 0},
                 "Device: Nagy csend          - Kusso, Serial Port 0000h, IRQ 0"},
    // Values from the environment are printed unsigned, whatever they are.
    DescribeCase{"Largest",     {0, 65535, 0xFFFF, 65535, 65535},
                 "Device: SoundBlaster 16 ASP - Stereo, Rate = 65535, Port FFFFh, IRQ 65535, DMA 65535"},
    DescribeCase{"GusLargest",  {5, 0, 0xABCD, 65535, 0},
                 "Device: Gravis Ultrasound   - Stereo, Port ABCDh, IRQ 65535"},
    // Codes no menu item names never index the device labels.
    DescribeCase{"Unset",       {8, 16000, 0x3F8, 4, 1},  "Device: unknown (code 8)"},
    DescribeCase{"Nine",        {9, 16000, 0x220, 7, 1},  "Device: unknown (code 9)"},
    DescribeCase{"MinusOne",    {-1, 16000, 0x220, 7, 1}, "Device: unknown (code -1)"},
    DescribeCase{"Highest",     {127, 0, 0, 0, 0},        "Device: unknown (code 127)"},
    DescribeCase{"Lowest",      {-128, 0, 0, 0, 0},       "Device: unknown (code -128)"}),
    [](const ::testing::TestParamInfo<DescribeCase>& info) { return info.param.name; });
// clang-format on

}  // namespace
