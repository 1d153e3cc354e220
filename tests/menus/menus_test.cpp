// The setting menus: the change-of-kind rules of the device menu with and
// without BLASTER and ULTRASND, where each menu starts its cursor, the items
// the port, IRQ and DMA menus generate, and the menus that do not apply.
#include "setup/menus.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "menus/menu_fixture.h"
#include "screen/draw.h"
#include "screen/list.h"
#include "screen/screen_capture.h"
#include "setup/settings.h"

namespace {

using menutest::Environment;
using menutest::Keys;
using menutest::pick;
using menutest::runMenus;
using menutest::operator+;

// With neither variable set, a row's expected port, IRQ and DMA are the menu's own defaults. The
// filled environments below each differ from those defaults in at least one value, so a row can
// tell whether the variable was read: I5 in place of IRQ 7, for instance.
const Environment NONE = {};
const Environment BLASTER_A220_I5_D1 = {{"BLASTER", "A220 I5 D1"}};
// Port, IRQ and DMA must come out as 240h, 10 and 3. The H5, P330 and T6 fields must not disturb
// them: a DMA of 5 or a port of 330h would mean the wrong field was taken.
const Environment BLASTER_A240_I10_D3 = {{"BLASTER", "A240 I10 D3 H5 P330 T6"}};
// The expected records read the first field as the hexadecimal port, the second as the DMA and the
// fourth as the IRQ. This value tells the fourth field from the fifth (11, not 7).
const Environment ULTRASND_240 = {{"ULTRASND", "240,1,1,11,7"}};
// Here the second and third fields differ, so the row that ends with DMA 3 shows that the second
// one is used. The fourth gives IRQ 5.
const Environment ULTRASND_260 = {{"ULTRASND", "260,3,1,5"}};
// Used where neither variable may have an effect: changes within a kind, "no sound", Esc and "use
// the previous setting".
const Environment BOTH = {{"BLASTER", "A220 I5 D1"}, {"ULTRASND", "260,3,1,5"}};

// Device menu positions.
constexpr int SB16_STEREO = 1;
// Positions count from 1 as pick() does, while the device code stored is one less: position 2
// stores device 1, position 8 stores device 7.
constexpr int SB16_MONO = 2;
constexpr int SBPRO_STEREO = 3;
// Position 4 has no constant. The StartsOnCurrent row reaches it with one Down from device 2 and
// expects device 3.
constexpr int SB20 = 5;
constexpr int GUS = 6;
constexpr int PAS = 7;
constexpr int SILENCE = 8;
// The one position here without a device code behind it: choosing it leaves the record as it was.
constexpr int USE_PREVIOUS = 9;

// One row of the device menu table. The records list device, rate, port, IRQ and DMA in that
// order.
struct KindCase {
    // Also the suffix of the generated test's name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    SoundSettings before;
    Environment environment;
    // The keys must bring the menu to an end, by Enter or Esc, or the run does not finish with
    // RETURNED.
    std::vector<uint16_t> keys;
    SoundSettings after;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in its messages,
// where it would otherwise dump the struct's bytes.
void PrintTo(const KindCase& c, std::ostream* out) {
    *out << c.name;
}

class DeviceMenuTest : public ::testing::TestWithParam<KindCase> {};

// chooseDevice itself is the body of the run. SilenceToSb20NoBlaster, for example, starts from {7,
// 16000, 2F8h, 3, 5}: position 5 stores device 4, the change of kind brings 220h, IRQ 7 and DMA 1,
// and the rate stays 16000.
TEST_P(DeviceMenuTest, SetsTheDeviceAndOnAChangeOfKindItsResources) {
    const KindCase& c = GetParam();
    const menutest::MenuRun r = runMenus(c.before, c.environment, c.keys, chooseDevice);
    // Fatal, because a record left by a run that stopped inside the menu says nothing about the
    // choice.
    ASSERT_EQ(r.outcome.exitCode, scripted::RETURNED);
    // Compares all five fields, so a rate changed by mistake fails as well.
    EXPECT_EQ(r.after, c.after);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Kinds, DeviceMenuTest, ::testing::Values(
    // Within a kind only the device changes, even with the variables set.
    KindCase{"SbProToSb16Mono",        {2, 22000, 0x240, 5, 3},  BOTH,                pick(SB16_MONO),    {1, 22000, 0x240, 5, 3}},
    KindCase{"Sb16ToPas",              {0, 22000, 0x260, 10, 0}, BLASTER_A220_I5_D1,  pick(PAS),          {6, 22000, 0x260, 10, 0}},
    KindCase{"GusToGus",               {5, 44000, 0x260, 12, 6}, ULTRASND_240,        pick(GUS),          {5, 44000, 0x260, 12, 6}},
    KindCase{"SilenceToSilence",       {7, 8000, 0x2F8, 3, 1},   BOTH,                pick(SILENCE),      {7, 8000, 0x2F8, 3, 1}},
    // To the Sound Blaster kind: 220h, IRQ 7, DMA 1, then BLASTER if set.
    KindCase{"SilenceToSb20Blaster",   {7, 16000, 0x3F8, 4, 1},  BLASTER_A220_I5_D1,  pick(SB20),         {4, 16000, 0x220, 5, 1}},
    KindCase{"SilenceToSb20NoBlaster", {7, 16000, 0x2F8, 3, 5},  NONE,                pick(SB20),         {4, 16000, 0x220, 7, 1}},
    KindCase{"GusToSb16Blaster",       {5, 44000, 0x240, 11, 5}, BLASTER_A240_I10_D3, pick(SB16_STEREO),  {0, 44000, 0x240, 10, 3}},
    KindCase{"GusToSbIgnoresUltrasnd", {5, 44000, 0x240, 11, 5}, ULTRASND_260,        pick(SBPRO_STEREO), {2, 44000, 0x220, 7, 1}},
    // To the Gravis Ultrasound: 240h and IRQ 11 with the DMA kept, then
    // ULTRASND if set.
    KindCase{"SbToGusUltrasnd",        {0, 22000, 0x220, 5, 3},  ULTRASND_240,        pick(GUS),          {5, 22000, 0x240, 11, 1}},
    KindCase{"SbToGusNoUltrasnd",      {0, 22000, 0x220, 5, 3},  NONE,                pick(GUS),          {5, 22000, 0x240, 11, 3}},
    KindCase{"SbToGusIgnoresBlaster",  {0, 22000, 0x220, 5, 3},  BLASTER_A220_I5_D1,  pick(GUS),          {5, 22000, 0x240, 11, 3}},
    // To "no sound": COM1's port and IRQ, the DMA kept, no detection.
    KindCase{"GusToSilence",           {5, 44000, 0x240, 11, 5}, BOTH,                pick(SILENCE),      {7, 44000, 0x3F8, 4, 5}},
    KindCase{"SbToSilence",            {3, 16000, 0x220, 5, 1},  BLASTER_A240_I10_D3, pick(SILENCE),      {7, 16000, 0x3F8, 4, 1}},
    // An unset device, or a code no menu item names, has no kind: any
    // choice is a change of kind.
    KindCase{"UnsetToSilence",         {8, 16000, 0x2F8, 3, 1},  NONE,                pick(SILENCE),      {7, 16000, 0x3F8, 4, 1}},
    KindCase{"UnsetToSbProBlaster",    {8, 16000, 0x3F8, 4, 1},  BLASTER_A240_I10_D3, pick(SBPRO_STEREO), {2, 16000, 0x240, 10, 3}},
    KindCase{"ForeignCodeToSb16",      {42, 11025, 0x388, 9, 4}, NONE,                pick(SB16_STEREO),  {0, 11025, 0x220, 7, 1}},
    KindCase{"NegativeCodeToGus",      {-3, 11025, 0x388, 9, 4}, ULTRASND_260,        pick(GUS),          {5, 11025, 0x260, 5, 3}},
    // Neither Esc nor "use the previous setting" changes anything.
    KindCase{"Esc",                    {0, 22000, 0x220, 5, 3},  BOTH,                {scripted::KEY_ESC}, {0, 22000, 0x220, 5, 3}},
    KindCase{"UsePrevious",            {7, 16000, 0x3F8, 4, 1},  BOTH,                pick(USE_PREVIOUS), {7, 16000, 0x3F8, 4, 1}},
    // The cursor starts on the current device: Enter keeps it.
    KindCase{"EnterKeepsCurrent",      {5, 44000, 0x260, 12, 6}, NONE,                {scripted::KEY_ENTER}, {5, 44000, 0x260, 12, 6}},
    KindCase{"StartsOnCurrent",        {2, 22000, 0x220, 5, 3},  NONE,                {scripted::KEY_DOWN, scripted::KEY_ENTER}, {3, 22000, 0x220, 5, 3}}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });
// clang-format on

using Menu = void (*)();

// Like KindCase, but the menu is a column and there is no environment. The device in `before`
// matters even though these menus do not set it: with device 7 choosePort offers the serial ports.
struct MenuCase {
    const char* name;
    Menu menu;
    SoundSettings before;
    std::vector<uint16_t> keys;
    SoundSettings after;
};

void PrintTo(const MenuCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingMenuTest : public ::testing::TestWithParam<MenuCase> {};

// One key away from the start is enough to prove where the cursor began: from 16000, Down and
// Enter must give 18000. A value not in the list starts on the first item, so Enter alone turns
// IRQ 9 into 2, while Esc keeps the 9.
TEST_P(SettingMenuTest, StartsOnTheCurrentValueAndStoresTheChoice) {
    const MenuCase& c = GetParam();
    const menutest::MenuRun r = runMenus(c.before, NONE, c.keys, c.menu);
    ASSERT_EQ(r.outcome.exitCode, scripted::RETURNED);
    EXPECT_EQ(r.after, c.after);
}

using scripted::KEY_DOWN;
using scripted::KEY_END;
using scripted::KEY_ENTER;
using scripted::KEY_ESC;
using scripted::KEY_UP;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Menus, SettingMenuTest, ::testing::Values(
    MenuCase{"RateNext",            chooseRate, {0, 16000, 0x220, 7, 1},  {KEY_DOWN, KEY_ENTER}, {0, 18000, 0x220, 7, 1}},
    MenuCase{"Rate44000IsTwelfth",  chooseRate, {0, 44000, 0x220, 7, 1},  {KEY_UP, KEY_ENTER},   {0, 38000, 0x220, 7, 1}},
    MenuCase{"RateUnlistedFirst",   chooseRate, {0, 11025, 0x220, 7, 1},  {KEY_ENTER},           {0, 8000, 0x220, 7, 1}},
    MenuCase{"RateUsePrevious",     chooseRate, {0, 16000, 0x220, 7, 1},  {KEY_END, KEY_ENTER},  {0, 16000, 0x220, 7, 1}},
    MenuCase{"RateEsc",             chooseRate, {1, 11025, 0x220, 7, 1},  {KEY_DOWN, KEY_ESC},   {1, 11025, 0x220, 7, 1}},
    MenuCase{"PortNext",            choosePort, {0, 16000, 0x220, 7, 1},  {KEY_DOWN, KEY_ENTER}, {0, 16000, 0x230, 7, 1}},
    MenuCase{"PortLastIs2B0",       choosePort, {0, 16000, 0x220, 7, 1},  {KEY_END, KEY_UP, KEY_ENTER}, {0, 16000, 0x2B0, 7, 1}},
    MenuCase{"PortUnlistedFirst",   choosePort, {5, 44000, 0x388, 11, 5}, {KEY_ENTER},           {5, 44000, 0x200, 11, 5}},
    MenuCase{"PortEsc",             choosePort, {5, 44000, 0x388, 11, 5}, {KEY_ESC},             {5, 44000, 0x388, 11, 5}},
    MenuCase{"IrqNext",             chooseIrq,  {0, 16000, 0x220, 7, 1},  {KEY_DOWN, KEY_ENTER}, {0, 16000, 0x220, 8, 1}},
    MenuCase{"IrqSkipsNine",        chooseIrq,  {0, 16000, 0x220, 8, 1},  {KEY_DOWN, KEY_ENTER}, {0, 16000, 0x220, 10, 1}},
    MenuCase{"IrqNineStartsFirst",  chooseIrq,  {0, 16000, 0x220, 9, 1},  {KEY_ENTER},           {0, 16000, 0x220, 2, 1}},
    MenuCase{"IrqNineEscKeeps",     chooseIrq,  {0, 16000, 0x220, 9, 1},  {KEY_ESC},             {0, 16000, 0x220, 9, 1}},
    MenuCase{"IrqForSilence",       chooseIrq,  {7, 16000, 0x3F8, 4, 1},  {KEY_DOWN, KEY_ENTER}, {7, 16000, 0x3F8, 5, 1}},
    MenuCase{"DmaNextSkipsTwo",     chooseDma,  {0, 16000, 0x220, 7, 1},  {KEY_DOWN, KEY_ENTER}, {0, 16000, 0x220, 7, 3}},
    MenuCase{"DmaSkipsFour",        chooseDma,  {0, 16000, 0x220, 7, 3},  {KEY_DOWN, KEY_ENTER}, {0, 16000, 0x220, 7, 5}},
    MenuCase{"DmaUsePrevious",      chooseDma,  {0, 16000, 0x220, 7, 7},  {KEY_DOWN, KEY_ENTER}, {0, 16000, 0x220, 7, 7}},
    // "No sound" offers the four serial ports; COM1 and COM2 bring their
    // IRQ, COM3 and COM4 keep the IRQ set.
    MenuCase{"Com2SetsIrq3",        choosePort, {7, 16000, 0x3F8, 4, 1},  pick(2),               {7, 16000, 0x2F8, 3, 1}},
    MenuCase{"Com3KeepsIrq",        choosePort, {7, 16000, 0x3F8, 7, 1},  pick(3),               {7, 16000, 0x3E8, 7, 1}},
    MenuCase{"Com4KeepsIrq",        choosePort, {7, 16000, 0x3F8, 5, 1},  pick(4),               {7, 16000, 0x2E8, 5, 1}},
    MenuCase{"Com1AgainSetsIrq4",   choosePort, {7, 16000, 0x3F8, 7, 1},  {KEY_ENTER},           {7, 16000, 0x3F8, 4, 1}},
    MenuCase{"SerialUsePrevious",   choosePort, {7, 16000, 0x3F8, 7, 1},  pick(5),               {7, 16000, 0x3F8, 7, 1}}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return info.param.name; });
// clang-format on

// The labels and values each generated menu puts into the list, read back
// after the user left it with Esc.
std::vector<std::string> listedItems(Menu menu, const SoundSettings& before) {
    // The menu fills the global menuList, which still holds the items after Esc, so they can be
    // read once the run is over.
    const menutest::MenuRun r = runMenus(before, NONE, {KEY_ESC}, menu);
    // Not an ASSERT, since those can only be used in functions that return void.
    EXPECT_EQ(r.outcome.exitCode, scripted::RETURNED);
    std::vector<std::string> items;
    // Items count from 1, so the last one is at index `count` itself.
    for (int i = 1; i <= menuList.count; ++i) {
        const ListItem& item = menuList.items[i];
        // As an unsigned 16-bit number the last item's value reads 65535, not -1.
        uint16_t value = item.value;
        // The text carries its own length, so no terminating zero is needed.
        items.push_back(std::string(item.text.chars, item.text.length) + " = " +
                        std::to_string(value));
        // pick() counts one Down per item and would land on the wrong one if the cursor skipped a
        // disabled item.
        EXPECT_EQ(menuList.enabled[i], 1) << items.back();
    }
    return items;
}

// The accented letters are single bytes written as escapes, so the comparison does not depend on
// the encoding of this source. The item closes each generated list checked below.
const std::string USE_PREVIOUS_ITEM = "Az el\x93z\x93 be\xA0ll\xA1t\xA0s haszn\xA0lata = 65535";

// The value is the port itself, printed in decimal: n = 1 gives "Port number 210h = 528", and n =
// 11 ends the ports at 2B0h = 688.
TEST(GeneratedItems, PortMenuOffersTwelveSoundPortsFrom200h) {
    std::vector<std::string> expected;
    const char* digits[] = {"00", "10", "20", "30", "40", "50", "60", "70", "80", "90", "A0", "B0"};
    for (int n = 0; n < 12; ++n) {
        expected.push_back(std::string("Port number 2") + digits[n] +
                           "h = " + std::to_string(0x200 + 16 * n));
    }
    expected.push_back(USE_PREVIOUS_ITEM);
    // Devices 0 and 5 are of different kinds and have different ports set, yet must get the same
    // list.
    EXPECT_EQ(listedItems(choosePort, {0, 16000, 0x220, 7, 1}), expected);
    EXPECT_EQ(listedItems(choosePort, {5, 44000, 0x240, 11, 5}), expected);
}

// The order is that of the COM numbers, not of the addresses, and pick(2) in the table above
// relies on it to reach 2F8h.
TEST(GeneratedItems, SerialPortMenuOffersComOneToFour) {
    EXPECT_EQ(
        listedItems(choosePort, {7, 16000, 0x3F8, 4, 1}),
        (std::vector<std::string>{"3F8h (Serial Port COM1) = 1016", "2F8h (Serial Port COM2) = 760",
                                  "3E8h (Serial Port COM3) = 1000", "2E8h (Serial Port COM4) = 744",
                                  USE_PREVIOUS_ITEM}));
}

// One-digit numbers are padded to two columns, hence the double space. Because 6 is left out,
// position and number drift apart: IRQ 7 is the fifth item.
TEST(GeneratedItems, IrqMenuLeavesOutSixAndNine) {
    EXPECT_EQ(
        listedItems(chooseIrq, {0, 16000, 0x220, 7, 1}),
        (std::vector<std::string>{"IRQ number  2 = 2", "IRQ number  3 = 3", "IRQ number  4 = 4",
                                  "IRQ number  5 = 5", "IRQ number  7 = 7", "IRQ number  8 = 8",
                                  "IRQ number 10 = 10", "IRQ number 11 = 11", "IRQ number 12 = 12",
                                  "IRQ number 13 = 13", "IRQ number 14 = 14", "IRQ number 15 = 15",
                                  USE_PREVIOUS_ITEM}));
}

// Channel 7 is the last one, so one Down from it lands on "use the previous setting", as the
// DmaUsePrevious row expects.
TEST(GeneratedItems, DmaMenuLeavesOutTwoAndFour) {
    EXPECT_EQ(
        listedItems(chooseDma, {0, 16000, 0x220, 7, 1}),
        (std::vector<std::string>{"DMA channel  0 = 0", "DMA channel  1 = 1", "DMA channel  3 = 3",
                                  "DMA channel  5 = 5", "DMA channel  6 = 6", "DMA channel  7 = 7",
                                  USE_PREVIOUS_ITEM}));
}

// A menu that has no meaning for the device returns without reading a key,
// drawing or changing anything.
TEST(MenusThatDoNotApply, LeaveScreenAndSettingsAlone) {
    struct Case {
        const char* name;
        Menu menu;
        int8_t device;
    };
    // "No sound" appears here only with the rate and DMA menus: its port and IRQ menus do apply,
    // for the serial port.
    for (const Case& c :
         {Case{"rate gus", chooseRate, DEVICE_GUS},
          Case{"rate silence", chooseRate, DEVICE_SILENCE}, Case{"dma gus", chooseDma, DEVICE_GUS},
          Case{"dma silence", chooseDma, DEVICE_SILENCE},
          Case{"dma unset", chooseDma, DEVICE_UNSET}, Case{"port unset", choosePort, DEVICE_UNSET},
          Case{"irq unset", chooseIrq, DEVICE_UNSET}}) {
        SCOPED_TRACE(c.name);
        const SoundSettings before = {c.device, 16000, 0x220, 7, 1};
        std::vector<uint8_t> screenBefore;
        // No keys are typed, so a menu that tries to read one cannot return normally and the exit
        // code shows it.
        const menutest::MenuRun r = runMenus(before, NONE, {}, [&] {
            // Copied inside the body, since runMenus paints the backdrop just before calling it.
            // It has to be a copy: the pointer leads to the live memory that the menu could
            // change.
            screenBefore.assign(scripted::videoMemoryBytes(),
                                scripted::videoMemoryBytes() + screentest::MEMORY_BYTES);
            c.menu();
        });
        EXPECT_EQ(r.outcome.exitCode, scripted::RETURNED) << "waited for a key";
        EXPECT_EQ(r.after, before);
        EXPECT_TRUE(
            std::equal(screenBefore.begin(), screenBefore.end(), scripted::videoMemoryBytes()));
    }
}

// Each menu clears the menu area when it ends, so that the next, perhaps
// shorter, list shows no leftovers; nothing outside the area is touched.
TEST(MenusThatApply, LeaveTheMenuAreaBlankAndTheRestAlone) {
    struct Case {
        const char* name;
        Menu menu;
        int8_t device;
    };
    // Device 7 makes choosePort show its serial list, so both forms of that menu are covered. Each
    // device is one for which the menu applies, or nothing would be drawn and cleared.
    for (const Case& c : {Case{"device", chooseDevice, 0}, Case{"rate", chooseRate, 0},
                          Case{"port", choosePort, 0}, Case{"serial port", choosePort, 7},
                          Case{"irq", chooseIrq, 5}, Case{"dma", chooseDma, 0}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> screenBefore;
        // Esc ends the menu at once, after its list has been drawn.
        runMenus({c.device, 16000, 0x220, 7, 1}, NONE, {KEY_ESC}, [&] {
            screenBefore.assign(scripted::videoMemoryBytes(),
                                scripted::videoMemoryBytes() + screentest::MEMORY_BYTES);
            c.menu();
        });
        const uint8_t* bytes = scripted::videoMemoryBytes();
        // Each cell is two bytes, the character at the even offset and its attribute after it.
        for (int offset = 0; offset < screentest::MEMORY_BYTES; offset += 2) {
            // A row is 80 cells or 160 bytes. Offset 1456, for example, is row 9 with 16 bytes
            // left over, so column 8: the top left cell of the menu area.
            const int row = offset / 160;
            const int column = offset % 160 / 2;
            // Both ends are included: 13 rows by 58 columns.
            const bool inArea = row >= 9 && row <= 21 && column >= 8 && column <= 65;
            // Fatal, so that a menu that leaves its list behind reports one cell and not hundreds.
            // It also ends the test, so the menus after it are not tried.
            ASSERT_EQ(bytes[offset], inArea ? ' ' : screenBefore[offset]) << offset;
            ASSERT_EQ(bytes[offset + 1], inArea ? 0x0F : screenBefore[offset + 1]) << offset;
        }
    }
}

}  // namespace
