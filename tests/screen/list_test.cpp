// The selection list: the movement table with its wrap and skip rules, the
// start position, what run draws, and the lists it must refuse to run.
#include "screen/list.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"
#include "screen/draw.h"
#include "screen/screen_capture.h"

namespace {

using screentest::canary;
using screentest::MEMORY_BYTES;

// Keypad keys with Num Lock on: the keypad's scan code with the digit's
// character, as the BIOS gives them.
constexpr uint16_t KEYPAD_1 = 0x4F31;
// The high byte is the scan code, the low byte the character: 0x50 is the Down arrow's key and
// 0x32 is '2'. The plain arrow has the same scan code with character 0.
constexpr uint16_t KEYPAD_2 = 0x5032;
constexpr uint16_t KEYPAD_3 = 0x5133;
constexpr uint16_t KEYPAD_7 = 0x4737;
constexpr uint16_t KEYPAD_8 = 0x4838;
constexpr uint16_t KEYPAD_9 = 0x4939;

// The offset of 100 keeps values apart from positions, so code that returned the position itself
// would fail. It also keeps them apart from the 0 that result variables start with.
uint16_t valueAt(int position) {
    return static_cast<uint16_t>(100 + position);
}

// A list of `count` items, item i reading "Item i" with value 100 + i.
void fillList(int count, const std::set<int>& disabled) {
    // The list is a global that outlives a test, so items left from an earlier one have to be
    // dropped first. Positions count from 1.
    clear(menuList);
    for (int i = 1; i <= count; ++i) {
        const std::string text = "Item " + std::to_string(i);
        add(menuList, makeItem(text.c_str(), valueAt(i)), disabled.count(i) == 0);
    }
}

struct RunResult {
    scripted::Outcome outcome;
    // Stays 0 when the list is still waiting as the keys run out, because the assignment after run
    // is then not reached. Check the outcome before trusting it.
    uint16_t value = 0;
};

// Resets the machine, queues the keys, then fills and runs the list inside the scripted PC. The
// keys need one that ends the list, such as Enter or Esc; without it the outcome is OUT_OF_KEYS
// unless run refuses the list. The optional hook runs first in the body, so that canaries are in
// place before anything is drawn.
RunResult runList(int count, const std::set<int>& disabled, uint16_t initial,
                  const std::vector<uint16_t>& keys,
                  const std::function<void()>& before = nullptr) {
    scripted::reset(scripted::Machine{});
    scripted::typeKeys(keys);
    RunResult result;
    result.outcome = scripted::run([&] {
        // The default nullptr makes an empty std::function, which tests false here and would throw
        // if it were called.
        if (before) {
            before();
        }
        fillList(count, disabled);
        result.value = run(menuList, initial);
    });
    return result;
}

struct MoveCase {
    const char* name;
    int count;
    std::set<int> disabled;
    int start;                   // position whose value is the initial value
    std::vector<uint16_t> keys;  // followed by Enter
    // Up and Down wrap round, while a page key moves five positions and stops at the ends: PgDn
    // goes from 3 to 8, but from 9 of 13 to 13. If the landing item is disabled, the skip goes on
    // in the key's direction and may wrap: PgUp from 3 stops at a disabled 1 and ends on 8.
    int expected;                // position chosen
};

void PrintTo(const MoveCase& c, std::ostream* out) {
    *out << c.name;
}

class MovementTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MovementTest, EndsOnTheExpectedPosition) {
    const MoveCase& c = GetParam();
    std::vector<uint16_t> keys = c.keys;
    // The cursor is not visible to the test from outside; Enter makes run return the value under
    // it, which stands for the position.
    keys.push_back(scripted::KEY_ENTER);
    const RunResult r = runList(c.count, c.disabled, valueAt(c.start), keys);
    ASSERT_EQ(r.outcome.exitCode, scripted::RETURNED);
    EXPECT_EQ(r.value, valueAt(c.expected));
}

using scripted::KEY_DOWN;
using scripted::KEY_END;
using scripted::KEY_HOME;
using scripted::KEY_PGDN;
using scripted::KEY_PGUP;
using scripted::KEY_UP;
using scripted::keyFor;

// In a list of eight, these are where the page keys land: 1 + 5 = 6 and 8 - 5 = 3. The same set
// therefore tests the skip for single steps and for pages.
const std::set<int> THREE_AND_SIX = {3, 6};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Keys, MovementTest, ::testing::Values(
    //       name                          count disabled       start keys                      chosen
    MoveCase{"DownOverDisabled",           8,  THREE_AND_SIX,   2,  {KEY_DOWN},                 4},
    MoveCase{"UpOverDisabled",             8,  THREE_AND_SIX,   4,  {KEY_UP},                   2},
    MoveCase{"PgDnOntoDisabledSkipsDown",  8,  THREE_AND_SIX,   1,  {KEY_PGDN},                 7},
    MoveCase{"PgUpOntoDisabledSkipsUp",    8,  THREE_AND_SIX,   8,  {KEY_PGUP},                 2},
    MoveCase{"EndOfEight",                 8,  THREE_AND_SIX,   1,  {KEY_END},                  8},
    MoveCase{"HomeOfEight",                8,  THREE_AND_SIX,   5,  {KEY_HOME},                 1},
    MoveCase{"TwoDownsOverTwoGaps",        8,  THREE_AND_SIX,   2,  {KEY_DOWN, KEY_DOWN},       5},
    MoveCase{"PgDnFrom8Of13",              13, {},              8,  {KEY_PGDN},                 13},
    MoveCase{"PgDnFrom9Of13",              13, {},              9,  {KEY_PGDN},                 13},
    MoveCase{"PgDnFrom3Of13",              13, {},              3,  {KEY_PGDN},                 8},
    MoveCase{"PgUpFrom6Of13",              13, {},              6,  {KEY_PGUP},                 1},
    MoveCase{"PgUpFrom7Of13",              13, {},              7,  {KEY_PGUP},                 2},
    MoveCase{"PgDnFrom1Of5",               5,  {},              1,  {KEY_PGDN},                 5},
    MoveCase{"PgDnFrom3Of5",               5,  {},              3,  {KEY_PGDN},                 5},
    MoveCase{"PgDnFrom5Of5",               5,  {},              5,  {KEY_PGDN},                 5},
    MoveCase{"PgUpFrom5Of5",               5,  {},              5,  {KEY_PGUP},                 1},
    MoveCase{"PgUpFrom2Of2",               2,  {},              2,  {KEY_PGUP},                 1},
    MoveCase{"PgDnOnOneItem",              1,  {},              1,  {KEY_PGDN},                 1},
    MoveCase{"UpWrapsToLast",              8,  {},              1,  {KEY_UP},                   8},
    MoveCase{"DownWrapsToFirst",           8,  {},              8,  {KEY_DOWN},                 1},
    MoveCase{"UpWrapsOverDisabledLast",    8,  {8},             1,  {KEY_UP},                   7},
    MoveCase{"DownWrapsOverDisabledFirst", 8,  {1},             8,  {KEY_DOWN},                 2},
    MoveCase{"HomeSkipsDisabledFirst",     6,  {1, 2},          5,  {KEY_HOME},                 3},
    MoveCase{"EndSkipsDisabledLast",       6,  {5, 6},          1,  {KEY_END},                  4},
    MoveCase{"PgUpToDisabledFirstWraps",   8,  {1},             3,  {KEY_PGUP},                 8},
    MoveCase{"PgDnToDisabledLastWraps",    8,  {8},             6,  {KEY_PGDN},                 1},
    MoveCase{"ReachesPositionTwenty",      20, {},              1,  {KEY_END},                  20},
    MoveCase{"DownIntoUndrawnPositions",   20, {},              13, {KEY_DOWN},                 14},
    // The digits act on their character, from the main keyboard and from
    // the keypad alike, mirroring the keypad's arrows.
    MoveCase{"Digit7IsHome",               8,  THREE_AND_SIX,   5,  {keyFor('7')},              1},
    MoveCase{"Digit8IsUp",                 8,  THREE_AND_SIX,   4,  {keyFor('8')},              2},
    MoveCase{"Digit9IsPgUp",               8,  THREE_AND_SIX,   8,  {keyFor('9')},              2},
    MoveCase{"Digit1IsEnd",                8,  THREE_AND_SIX,   1,  {keyFor('1')},              8},
    MoveCase{"Digit2IsDown",               8,  THREE_AND_SIX,   2,  {keyFor('2')},              4},
    MoveCase{"Digit3IsPgDn",               8,  THREE_AND_SIX,   1,  {keyFor('3')},              7},
    MoveCase{"Keypad7IsHome",              8,  THREE_AND_SIX,   5,  {KEYPAD_7},                 1},
    MoveCase{"Keypad8IsUp",                8,  THREE_AND_SIX,   4,  {KEYPAD_8},                 2},
    MoveCase{"Keypad9IsPgUp",              8,  THREE_AND_SIX,   8,  {KEYPAD_9},                 2},
    MoveCase{"Keypad1IsEnd",               8,  THREE_AND_SIX,   1,  {KEYPAD_1},                 8},
    MoveCase{"Keypad2IsDown",              8,  THREE_AND_SIX,   2,  {KEYPAD_2},                 4},
    MoveCase{"Keypad3IsPgDn",              8,  THREE_AND_SIX,   1,  {KEYPAD_3},                 7},
    // Keys the list does not know change nothing, including a scan code of
    // a movement key that comes with a character.
    MoveCase{"IgnoredKeys",                8,  {},              4,  {keyFor('4'), keyFor('5'), keyFor('6'), keyFor('0'),
                                                                     keyFor('a'), keyFor('Q'), scripted::KEY_F1,
                                                                     scripted::KEY_LEFT, scripted::KEY_RIGHT,
                                                                     0x4861, 0x5000 | 'x', 0x1C00},  4},
    // The cursor may start on a disabled item; a key without a skip
    // direction leaves it there.
    MoveCase{"StartOnDisabledStays",       8,  THREE_AND_SIX,   3,  {},                         3},
    MoveCase{"StartOnDisabledThenDown",    8,  THREE_AND_SIX,   3,  {KEY_DOWN},                 4},
    MoveCase{"StartOnDisabledThenUp",      8,  THREE_AND_SIX,   6,  {KEY_UP},                   5}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.name; });
// clang-format on

TEST(ListStart, UnmatchedInitialValueStartsOnPositionOneEvenIfDisabled) {
    // The items carry 101 to 104, so 999 matches none. Enter then chooses the disabled item 1:
    // being disabled only keeps movement from stopping there.
    const RunResult r = runList(4, {1}, 999, {scripted::KEY_ENTER});
    ASSERT_EQ(r.outcome.exitCode, scripted::RETURNED);
    EXPECT_EQ(r.value, valueAt(1));
}

TEST(ListStart, TheLastOfTwoMatchingItemsWins) {
    // Items 2 and 4 both carry value 7; Down from the start shows which of
    // them the cursor was on.
    scripted::reset(scripted::Machine{});
    // Enter alone would return 7 from either item, so the Down is needed to tell them apart.
    scripted::typeKeys({scripted::KEY_DOWN, scripted::KEY_ENTER});
    uint16_t value = 0;
    const scripted::Outcome out = scripted::run([&] {
        clear(menuList);
        add(menuList, makeItem("one", 1), true);
        add(menuList, makeItem("two", 7), true);
        add(menuList, makeItem("three", 3), true);
        add(menuList, makeItem("four", 7), true);
        add(menuList, makeItem("five", 5), true);
        value = run(menuList, 7);
    });
    ASSERT_EQ(out.exitCode, scripted::RETURNED);
    // From item 2 the Down would have led to item 3 and given 3.
    EXPECT_EQ(value, 5);
}

TEST(ListChoice, EveryChoosingKeyReturnsTheValueUnderTheCursor) {
    for (uint16_t key : {scripted::KEY_ENTER, scripted::KEY_CTRL_ENTER, scripted::KEY_SPACE}) {
        SCOPED_TRACE(key);
        // Starting on position 3 rules out a pass by the default start on position 1.
        const RunResult r = runList(5, {}, valueAt(3), {key});
        ASSERT_EQ(r.outcome.exitCode, scripted::RETURNED);
        EXPECT_EQ(r.value, valueAt(3));
    }
}

TEST(ListChoice, EscAndAnItemOfValueMinusOneBothGiveNoChoice) {
    // The cursor rests on an enabled item of value 103, so a result of NO_CHOICE can only come
    // from Esc.
    const RunResult esc = runList(5, {}, valueAt(3), {scripted::KEY_ESC});
    ASSERT_EQ(esc.outcome.exitCode, scripted::RETURNED);
    EXPECT_EQ(esc.value, NO_CHOICE);

    scripted::reset(scripted::Machine{});
    scripted::typeKeys({scripted::KEY_END, scripted::KEY_ENTER});
    // Starting from 0 means that NO_CHOICE has to come from run and cannot be a leftover.
    uint16_t value = 0;
    scripted::run([&] {
        fillList(3, {});
        // Added after fillList, which clears the list, so this becomes position 4 and End moves to
        // it. A caller cannot tell this item from Esc by the value, so it serves as a menu line
        // for leaving things as they are.
        add(menuList, makeItem("keep", NO_CHOICE), true);
        value = run(menuList, valueAt(1));
    });
    EXPECT_EQ(value, NO_CHOICE);
}

// A list the cursor can never rest on would skip forever; run gives "no
// choice" at once and neither draws nor waits for a key.
TEST(ListRefusal, EmptyOrAllDisabledListReturnsAtOnceWithoutDrawing) {
    struct Case {
        const char* name;
        int count;
        std::set<int> disabled;
    };
    for (const Case& c :
         {Case{"empty", 0, {}}, Case{"all disabled", 3, {1, 2, 3}}, Case{"one disabled", 1, {1}}}) {
        SCOPED_TRACE(c.name);
        // No keys are queued, so a list that waited for one would end with another outcome than
        // RETURNED. The initial value matches item 1 where there is one, which shows that a match
        // does not save a list without an enabled item.
        const RunResult r = runList(c.count, c.disabled, valueAt(1), {}, [] {
            VideoByte* memory = videoMemory();
            for (int i = 0; i < MEMORY_BYTES; ++i) {
                memory[i] = canary(i);
            }
        });
        EXPECT_EQ(r.outcome.exitCode, scripted::RETURNED) << "waited for a key";
        EXPECT_EQ(r.value, NO_CHOICE);
        const uint8_t* bytes = scripted::videoMemoryBytes();
        // The check covers the whole text memory, so even a cleared menu area would count as
        // drawing.
        for (int i = 0; i < MEMORY_BYTES; ++i) {
            ASSERT_EQ(bytes[i], canary(i)) << "byte " << i;
        }
    }
}

TEST(ListItems, ATwentyFirstAddIsDroppedAndClearKeepsTheItems) {
    scripted::reset(scripted::Machine{});
    scripted::run([] {
        fillList(20, {});
        // The extra item differs from item 20 in both value and enabled flag, so overwriting the
        // last slot would show in either check below.
        add(menuList, makeItem("extra", 999), false);
    });
    ASSERT_EQ(menuList.count, 20);
    // A packed member: copied before gtest takes a reference to it.
    uint16_t last = menuList.items[20].value;
    // Items are stored from index 1, so the twentieth is items[20], not items[19].
    EXPECT_EQ(last, valueAt(20));
    EXPECT_EQ(menuList.enabled[20], 1);
    clear(menuList);
    EXPECT_EQ(menuList.count, 0);
    // The variable is a copy, so it has to be read again after the clear for the check to mean
    // anything.
    last = menuList.items[20].value;
    EXPECT_EQ(last, valueAt(20));
}

// The lines run draws: position i on row 8 + i, nine blanks before the text,
// the cursor in white on red, enabled items white, disabled ones dark; rows
// below the list, and positions 14 to 20, are not drawn.
TEST(ListDrawing, DrawsEachPositionOnItsRowInItsColour) {
    // One disabled item lies among the 13 drawn positions and one beyond them; the second must
    // leave no trace on the screen.
    const std::set<int> disabled = {3, 15};
    // There is no Enter after the Down, so the run ends while the list waits for its next key and
    // the memory shows the list in use.
    const RunResult r = runList(16, disabled, valueAt(2), {scripted::KEY_DOWN}, [] {
        VideoByte* memory = videoMemory();
        for (int i = 0; i < MEMORY_BYTES; ++i) {
            memory[i] = canary(i);
        }
    });
    ASSERT_EQ(r.outcome.exitCode, scripted::OUT_OF_KEYS);
    // Down from 2 skipped the disabled 3 and the list waits on 4.
    const uint8_t* bytes = scripted::videoMemoryBytes();
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 80; ++column) {
            const int offset = (row * 80 + column) * 2;
            // Row 9 holds position 1 and row 21 position 13. Rows 0 to 8 give zero or less and
            // fall outside the test below, so they keep their canaries.
            const int position = row - 8;
            uint8_t character = canary(offset);
            uint8_t attribute = canary(offset + 1);
            if (position >= 1 && position <= 13 && column >= 8 && column <= 65) {
                const std::string text = "         Item " + std::to_string(position);
                const size_t j = static_cast<size_t>(column - 8);
                character = j < text.size() ? static_cast<uint8_t>(text[j]) : ' ';
                // The cursor is tested first because its colour overrides the item's own. Position
                // 3 is drawn dark, and position 2, which the cursor has left, must be back to
                // white.
                attribute = position == 4 ? 0x4F : disabled.count(position) ? 0x08 : 0x0F;
            }
            ASSERT_EQ(bytes[offset], character) << "row " << row << " column " << column;
            ASSERT_EQ(bytes[offset + 1], attribute) << "row " << row << " column " << column;
        }
    }
}

TEST(ListDrawing, ItemTextIsCutAtFortyNineCharacters) {
    std::string longText(60, 'x');
    // Text starts at column 8 + 9 = 17, so index 48 falls on column 65, the last of the menu area,
    // and 17 to 65 makes 49 characters.
    longText[48] = 'L';  // the last that fits
    longText[49] = 'N';  // the first that does not
    scripted::reset(scripted::Machine{});
    scripted::typeKeys({scripted::KEY_ENTER});
    scripted::run([&] {
        VideoByte* memory = videoMemory();
        for (int i = 0; i < MEMORY_BYTES; ++i) {
            memory[i] = canary(i);
        }
        clear(menuList);
        add(menuList, makeItem(longText.c_str(), 1), true);
        run(menuList, 1);
    });
    const uint8_t* bytes = scripted::videoMemoryBytes();
    // Position 1 is on row 9, and each cell takes two bytes, so the row starts at byte 1440.
    const int rowStart = 9 * 80 * 2;
    EXPECT_EQ(bytes[rowStart + 16 * 2], ' ');
    EXPECT_EQ(bytes[rowStart + 17 * 2], 'x');
    EXPECT_EQ(bytes[rowStart + 65 * 2], 'L');
    // Column 66 lies just outside the menu area. An 'N' here would mean that the text ran on, and
    // the attribute is checked too, since a stray blank or colour would also be a write too far.
    EXPECT_EQ(bytes[rowStart + 66 * 2], canary(rowStart + 66 * 2));
    EXPECT_EQ(bytes[rowStart + 66 * 2 + 1], canary(rowStart + 66 * 2 + 1));
}

}  // namespace
