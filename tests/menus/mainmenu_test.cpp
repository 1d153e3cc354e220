// The main menu: the first-run walk-through and its starting values, the
// entries that dark devices pass over, the remembered choice, quitting, the
// status line, and the golden screens of the menus as the user sees them.
#include "setup/mainmenu.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "menus/menu_fixture.h"
#include "screen/draw.h"
#include "screen/screen_capture.h"
#include "setup/menus.h"
#include "setup/settings.h"

namespace {

using menutest::Environment;
using menutest::Keys;
using menutest::pick;
using menutest::runMenus;
using menutest::operator+;
using scripted::KEY_DOWN;
using scripted::KEY_END;
using scripted::KEY_ENTER;
using scripted::KEY_ESC;
using scripted::KEY_HOME;

// The record as a first run leaves it after detection found nothing.
constexpr SoundSettings FIRST_RUN = {DEVICE_UNSET, 16000, 0x3F8, 4, 1};

// BLASTER is read as soon as a Sound Blaster model is chosen; the walk-through
// then replaces what it gave by its own starting values.
const Environment BLASTER = {{"BLASTER", "A240 I10 D3"}};

struct WalkCase {
    const char* name;
    std::vector<uint16_t> deviceKeys;
    int laterMenus;   // how many setting menus follow the device menu
    uint16_t answer;  // the key given to each of them
    SoundSettings after;
};

void PrintTo(const WalkCase& c, std::ostream* out) {
    *out << c.name;
}

class WalkThroughTest : public ::testing::TestWithParam<WalkCase> {};

// Each later menu is answered with one key, then Enter in the main menu
// starts the demo. A walk-through that asked one menu too many or too few
// would leave the keys out of step and end elsewhere than at the return.
TEST_P(WalkThroughTest, AsksTheMenusOfTheDeviceFromItsStartingValues) {
    const WalkCase& c = GetParam();
    std::vector<uint16_t> keys = c.deviceKeys;
    for (int i = 0; i < c.laterMenus; ++i) {
        keys.push_back(c.answer);
    }
    keys.push_back(KEY_ENTER);
    const menutest::MenuRun r = runMenus(FIRST_RUN, BLASTER, keys, runMainMenu);
    ASSERT_EQ(r.outcome.exitCode, scripted::RETURNED);
    EXPECT_EQ(r.after, c.after);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Devices, WalkThroughTest, ::testing::Values(
    WalkCase{"Sb16StereoEsc",   pick(1), 4, KEY_ESC,   {0, 16000, 0x220, 7, 1}},
    WalkCase{"Sb16MonoEnter",   pick(2), 4, KEY_ENTER, {1, 16000, 0x220, 7, 1}},
    WalkCase{"SbProStereoEsc",  pick(3), 4, KEY_ESC,   {2, 16000, 0x220, 7, 1}},
    WalkCase{"SbProMonoEnter",  pick(4), 4, KEY_ENTER, {3, 16000, 0x220, 7, 1}},
    WalkCase{"Sb20Esc",         pick(5), 4, KEY_ESC,   {4, 16000, 0x220, 7, 1}},
    WalkCase{"Sb20Enter",       pick(5), 4, KEY_ENTER, {4, 16000, 0x220, 7, 1}},
    WalkCase{"GusEsc",          pick(6), 2, KEY_ESC,   {5, 44000, 0x240, 11, 5}},
    WalkCase{"GusEnter",        pick(6), 2, KEY_ENTER, {5, 44000, 0x240, 11, 5}},
    WalkCase{"PasEnter",        pick(7), 4, KEY_ENTER, {6, 16000, 0x220, 7, 1}},
    // "No sound", "use the previous setting" and Esc end the walk-through
    // on "no sound" with the values detection left.
    WalkCase{"Silence",         {KEY_ENTER},  0, 0,    {7, 16000, 0x3F8, 4, 1}},
    WalkCase{"SilencePicked",   pick(8),      0, 0,    {7, 16000, 0x3F8, 4, 1}},
    WalkCase{"UsePrevious",     pick(9),      0, 0,    {7, 16000, 0x3F8, 4, 1}},
    WalkCase{"Esc",             {KEY_ESC},    0, 0,    {7, 16000, 0x3F8, 4, 1}}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; });
// clang-format on

// The walk-through's menus open on the starting values: the rate menu on
// "16000 ...", then Port 220h, IRQ 7 and DMA 1, each one below the
// previous cursor position (Down then Enter) giving the next value.
TEST(WalkThrough, LaterMenusOpenOnTheStartingValues) {
    const std::vector<uint16_t> next = {KEY_DOWN, KEY_ENTER};
    const menutest::MenuRun r = runMenus(
        FIRST_RUN, BLASTER, pick(5) + next + next + next + next + Keys{KEY_ENTER}, runMainMenu);
    ASSERT_EQ(r.outcome.exitCode, scripted::RETURNED);
    EXPECT_EQ(r.after, (SoundSettings{4, 18000, 0x230, 8, 3}));
}

TEST(WalkThrough, ForeignDeviceCodeIsTreatedAsAFirstRun) {
    const menutest::MenuRun r =
        runMenus({99, 11025, 0x388, 9, 4}, {},
                 pick(1) + pick(1) + Keys{KEY_ESC, KEY_ESC, KEY_ESC, KEY_ENTER}, runMainMenu);
    ASSERT_EQ(r.outcome.exitCode, scripted::RETURNED);
    EXPECT_EQ(r.after, (SoundSettings{0, 8000, 0x220, 7, 1}));
}

// A device that is already set skips the walk-through: Enter at once starts
// the demo.
TEST(MainMenu, ASetDeviceGoesStraightToTheMainMenu) {
    for (int8_t device = 0; device <= DEVICE_SILENCE; ++device) {
        SCOPED_TRACE(int(device));
        const SoundSettings before = {device, 22000, 0x240, 5, 3};
        const menutest::MenuRun r = runMenus(before, BLASTER, {KEY_ENTER}, runMainMenu);
        ASSERT_EQ(r.outcome.exitCode, scripted::RETURNED);
        EXPECT_EQ(r.after, before);
    }
}

struct QuitCase {
    const char* name;
    std::vector<uint16_t> keys;
};

void PrintTo(const QuitCase& c, std::ostream* out) {
    *out << c.name;
}

class QuitTest : public ::testing::TestWithParam<QuitCase> {};

// Quitting sets the text mode again and ends the program with exit code 1
// at once: no file is touched.
TEST_P(QuitTest, RestoresTextModeAndExitsWithOne) {
    scripted::reset(scripted::Machine{});
    const std::vector<uint8_t> blank(scripted::videoMemoryBytes(),
                                     scripted::videoMemoryBytes() + PAGE_SIZE);
    const uint8_t cursorStart = scripted::cursorStartLine();
    const uint8_t cursorEnd = scripted::cursorEndLine();
    const menutest::MenuRun r = runMenus({0, 16000, 0x220, 7, 1}, {}, GetParam().keys, [] {
        initTextScreen();
        runMainMenu();
    });
    EXPECT_EQ(r.outcome.exitCode, 1);
    EXPECT_EQ(scripted::fileCallCount(), 0);
    EXPECT_TRUE(std::equal(blank.begin(), blank.end(), scripted::videoMemoryBytes()))
        << "the menu screen is still in video memory";
    EXPECT_EQ(scripted::cursorStartLine(), cursorStart) << "the cursor is not the BIOS's";
    EXPECT_EQ(scripted::cursorEndLine(), cursorEnd) << "the cursor is not the BIOS's";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, QuitTest,
    ::testing::Values(QuitCase{"Esc", {KEY_ESC}}, QuitCase{"LastEntry", {KEY_END, KEY_ENTER}},
                      QuitCase{"AfterAMenu", {KEY_DOWN, KEY_ENTER, KEY_ESC, KEY_ESC}}),
    [](const ::testing::TestParamInfo<QuitCase>& info) { return info.param.name; });

struct EntryCase {
    const char* name;
    SoundSettings before;
    std::vector<uint16_t> keys;  // then Esc in the main menu
    SoundSettings after;
};

void PrintTo(const EntryCase& c, std::ostream* out) {
    *out << c.name;
}

class EntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EntryTest, ReachesTheEntryThroughTheDarkOnes) {
    const EntryCase& c = GetParam();
    std::vector<uint16_t> keys = c.keys;
    keys.push_back(KEY_ESC);
    const menutest::MenuRun r = runMenus(c.before, {}, keys, runMainMenu);
    EXPECT_EQ(r.outcome.exitCode, 1);
    EXPECT_EQ(r.after, c.after);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Entries, EntryTest, ::testing::Values(
    // With a Sound Blaster the rate entry is the third.
    EntryCase{"BlasterRate",   {0, 16000, 0x220, 7, 1},  Keys{KEY_DOWN, KEY_DOWN, KEY_ENTER} + pick(1),  {0, 8000, 0x220, 7, 1}},
    EntryCase{"BlasterDma",    {0, 16000, 0x220, 7, 1},  Keys{KEY_END, scripted::KEY_UP, scripted::KEY_UP, KEY_ENTER} + pick(1), {0, 16000, 0x220, 7, 0}},
    // The Gravis Ultrasound and "no sound" pass over the rate and DMA
    // entries: two Downs reach the port entry.
    EntryCase{"GusPort",       {5, 44000, 0x240, 11, 5}, Keys{KEY_DOWN, KEY_DOWN, KEY_ENTER} + pick(1),  {5, 44000, 0x200, 11, 5}},
    EntryCase{"SilencePort",   {7, 16000, 0x3F8, 4, 1},  Keys{KEY_DOWN, KEY_DOWN, KEY_ENTER} + pick(2),  {7, 16000, 0x2F8, 3, 1}},
    EntryCase{"GusUpFromInfo", {5, 44000, 0x240, 11, 5}, Keys{KEY_END, scripted::KEY_UP, scripted::KEY_UP, KEY_ENTER} + pick(1), {5, 44000, 0x240, 2, 5}},
    // Switching to a Sound Blaster in entry 2 makes the rate entry
    // selectable in the next pass; the cursor comes back on entry 2.
    EntryCase{"GusThenBlaster", {5, 44000, 0x240, 11, 5}, Keys{KEY_DOWN, KEY_ENTER} + pick(1) + Keys{KEY_DOWN, KEY_ENTER} + pick(1),
              {0, 8000, 0x220, 7, 1}},
    // The cursor stays on the entry just used: Enter again opens the same
    // menu rather than starting the demo.
    EntryCase{"RemembersChoice", {0, 16000, 0x220, 7, 1}, Keys{KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER, KEY_ESC, KEY_ENTER} + pick(1),
              {0, 16000, 0x220, 2, 1}}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return info.param.name; });
// clang-format on

// The info entry runs the viewer, which slides the menu screen away and back
// unchanged; the main menu then waits with its cursor on the info entry.
TEST(MainMenu, AfterTheViewerTheCursorIsOnTheInfoEntry) {
    scripted::Machine machine;
    scripted::reset(machine);
    // Keys reach the viewer only once its text has slid in: 300 frames
    // after the Enter that opened it.
    scripted::typeKeys({KEY_END, scripted::KEY_UP, KEY_ENTER, KEY_ESC}, 300);
    bool viewerRan = false;
    const scripted::Outcome out = scripted::run([&] {
        settings = {0, 16000, 0x220, 7, 1};
        menutest::paintBackdrop();
        runMainMenu();
    });
    ASSERT_EQ(out.exitCode, scripted::OUT_OF_KEYS);
    const std::vector<scripted::FrameRecord>& log = scripted::frameLog();
    for (const scripted::FrameRecord& frame : log) {
        viewerRan = viewerRan || frame.startAddress >= 4000;
    }
    EXPECT_TRUE(viewerRan) << "the display never moved to the info text";
    EXPECT_EQ(log.back().startAddress, 0);
    EXPECT_EQ(log.back().presetRowScan & 0x0F, 0);
    const uint8_t* bytes = scripted::videoMemoryBytes();
    for (int row = 9; row <= 16; ++row) {
        for (int column = 8; column <= 65; ++column) {
            const uint8_t want = row == 15 ? 0x4F : 0x0F;
            ASSERT_EQ(bytes[(row * 80 + column) * 2 + 1], want) << row << "/" << column;
        }
    }
}

// The values the menus offer keep the status line short; larger ones from
// the environment are cut at column 79 and never reach row 24.
TEST(StatusLine, LongTextIsCutAtTheEndOfTheRow) {
    const SoundSettings largest = {0, 65535, 0xFFFF, 65535, 65535};
    const menutest::MenuRun r = runMenus(largest, {}, {}, runMainMenu);
    ASSERT_EQ(r.outcome.exitCode, scripted::OUT_OF_KEYS);
    const std::string full =
        "Device: SoundBlaster 16 ASP - Stereo, Rate = 65535, Port FFFFh, IRQ 65535, DMA 65535";
    const uint8_t* bytes = scripted::videoMemoryBytes();
    for (int column = 0; column < 80; ++column) {
        EXPECT_EQ(bytes[(23 * 80 + column) * 2], static_cast<uint8_t>(full[column])) << column;
        EXPECT_EQ(bytes[(23 * 80 + column) * 2 + 1], 0x02) << column;
    }
    EXPECT_EQ(bytes[24 * 160], ' ');
    EXPECT_EQ(bytes[24 * 160 + 1], 0x0F);
}

// ---- golden screens

struct GoldenCase {
    const char* name;
    SoundSettings settings;
    std::vector<uint16_t> keys;  // the screen is taken when these run out
};

void PrintTo(const GoldenCase& c, std::ostream* out) {
    *out << c.name;
}

class GoldenScreenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenScreenTest, MatchesTheSavedScreen) {
    const GoldenCase& c = GetParam();
    const menutest::MenuRun r = runMenus(c.settings, {}, c.keys, runMainMenu);
    ASSERT_EQ(r.outcome.exitCode, scripted::OUT_OF_KEYS);
    screentest::expectGoldenPage(c.name, scripted::videoMemoryBytes());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Screens, GoldenScreenTest, ::testing::Values(
    GoldenCase{"device_menu_first_run", FIRST_RUN,                  {}},
    GoldenCase{"rate_menu",             {0, 16000, 0x220, 7, 1},    {KEY_DOWN, KEY_DOWN, KEY_ENTER}},
    GoldenCase{"main_menu_blaster",     {3, 44000, 0x220, 5, 1},    {}},
    GoldenCase{"main_menu_gus",         {5, 44000, 0x240, 11, 5},   {}},
    GoldenCase{"main_menu_silence",     {7, 16000, 0x3F8, 4, 1},    {KEY_DOWN}}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });
// clang-format on

}  // namespace
