// tunepick on the scripted PC: the menu's exact bytes, the renames over every
// state of the four module names with every choice, and the keys it passes
// over. Each file gets contents of its own, so a test can follow every module
// through the renames and see that none is ever lost or overwritten.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"

namespace {

constexpr int NAME_COUNT = 4;
// The order matters: indexes 0 to 2 are the slots, so key - '1' picks the chosen one, and the same
// index serves as the bit number in directoryFor and as the origin in directoryFrom.
const char* const NAMES[] = {"sw7_1.mod", "sw7_2.mod", "sw7_3.mod", "skywhirl.mod"};
static_assert(sizeof NAMES / sizeof NAMES[0] == NAME_COUNT, "the four module names");
constexpr int ACTIVE = 3;  // index of skywhirl.mod in NAMES

// File name (lower case) -> contents.
using Directory = std::map<std::string, std::string>;

// The text and the run of 0x1A bytes both depend on the index: sw7_1.mod ends in one such byte,
// skywhirl.mod in four. The contents thus differ in wording and in length, and a file cut at the
// first 0x1A, the old DOS end-of-text mark, would no longer compare equal.
std::string contentsFor(int name) {
    return "module that shipped as " + std::string(NAMES[name]) + std::string(name + 1, '\x1A');
}

// State bit i set: NAMES[i] is present, holding contentsFor(i).
Directory directoryFor(unsigned state) {
    Directory directory;
    for (int i = 0; i < NAME_COUNT; ++i) {
        if (state & (1u << i)) {
            directory[NAMES[i]] = contentsFor(i);
        }
    }
    return directory;
}

void writeDirectory(const scripted::TempFolder& folder, const Directory& directory) {
    for (const auto& [name, contents] : directory) {
        folder.write(name, contents);
    }
}

Directory readDirectory(const scripted::TempFolder& folder) {
    Directory directory;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        std::string name = entry.path().filename().string();
        // The file is read under the name as it stands on disk, before the lower-casing below,
        // because on a case-sensitive file system the changed spelling might not open it.
        const std::string contents = folder.read(name);
        // Lower case makes the result comparable with NAMES whichever case a rename left behind.
        // The lambda takes unsigned char because tolower is undefined for negative values.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        directory[name] = contents;
    }
    return directory;
}

// Drops the names and keeps every content, duplicates included. A lost module makes the list
// shorter, a doubled one longer and an altered one different, while a module that merely changed
// its name leaves the list equal.
std::vector<std::string> contentsOf(const Directory& directory) {
    std::vector<std::string> all;
    for (const auto& entry : directory) {
        all.push_back(entry.second);
    }
    std::sort(all.begin(), all.end());
    return all;
}

// Takes no folder: each caller has a TempFolder alive before the call and looks at the results
// there afterwards. The keys are queued after the reset and before the program starts, and they
// are all the input it gets.
scripted::Outcome runTunepick(const std::vector<uint16_t>& keys) {
    scripted::Machine machine;
    scripted::reset(machine);
    scripted::typeKeys(keys);
    return scripted::run(programMain);
}

// DOS's rename as the reference: it moves `from` to `to` only when `from`
// exists and `to` does not.
void renameNoReplace(Directory& directory, const std::string& from, const std::string& to) {
    auto source = directory.find(from);
    if (source != directory.end() && directory.count(to) == 0) {
        // Adding an entry to a std::map leaves existing iterators valid, so source can still be
        // erased after the copy. Renaming a name to itself never gets here, since the target then
        // exists.
        directory[to] = source->second;
        directory.erase(source);
    }
}

// The model that the runs are compared with. The directory is taken by value, so the caller's copy
// still holds the state before the choice. The key must be '1' to '4', as it becomes an index into
// NAMES.
Directory afterChoice(Directory directory, char key) {
    if (key == '4') {
        return directory;
    }
    // At most one of these three renames takes effect: once the active module has moved to the
    // lowest free slot, its old name is gone and the later attempts find no source. With all three
    // slots taken it stays where it is.
    for (int slot = 0; slot < 3; ++slot) {
        renameNoReplace(directory, NAMES[ACTIVE], NAMES[slot]);
    }
    // With sw7_2.mod missing and key '3', the active module has just gone to sw7_2.mod and
    // sw7_3.mod now takes its name. With key '2' the same module goes out and comes straight back.
    // If the active name is still taken, nothing moves.
    renameNoReplace(directory, NAMES[key - '1'], NAMES[ACTIVE]);
    return directory;
}

// ------------------------------------------------------------------ every state

class EveryState : public ::testing::TestWithParam<std::tuple<unsigned, char>> {};

TEST_P(EveryState, KeepsEveryModuleAndEndsWithZero) {
    const auto [state, key] = GetParam();
    scripted::TempFolder folder;
    const Directory before = directoryFor(state);
    writeDirectory(folder, before);

    const scripted::Outcome outcome = runTunepick({scripted::keyFor(key)});
    const Directory after = readDirectory(folder);

    EXPECT_EQ(outcome.exitCode, 0);
    // This check doesn't depend on afterChoice, so a lost or doubled module shows up even if the
    // model made the same mistake.
    EXPECT_EQ(contentsOf(after), contentsOf(before)) << "a module was lost, doubled or altered";
    EXPECT_EQ(after, afterChoice(before, key));
    if (key == '4') {
        EXPECT_EQ(after, before);
    }
}

// Sixteen states times four keys give 64 tests. The state is printed in decimal, so state13_key3
// is bits 1101: every name present but sw7_2.mod.
INSTANTIATE_TEST_SUITE_P(FourNames, EveryState,
                         ::testing::Combine(::testing::Range(0u, 16u),
                                            ::testing::Values('1', '2', '3', '4')),
                         [](const auto& info) {
                             return "state" + std::to_string(std::get<0>(info.param)) + "_key" +
                                    std::string(1, std::get<1>(info.param));
                         });

// ------------------------------------------------------------------ named cases

// For each of the four names, where its contents came from: "" for a missing
// name, else the name they stood under before the run.
struct Named {
    const char* slot1;
    const char* slot2;
    const char* slot3;
    const char* active;
};

Directory directoryFrom(const Named& named) {
    Directory directory;
    // The fields must be listed in the order of NAMES, because i is used for both.
    const char* origins[NAME_COUNT] = {named.slot1, named.slot2, named.slot3, named.active};
    for (int i = 0; i < NAME_COUNT; ++i) {
        for (int origin = 0; origin < NAME_COUNT; ++origin) {
            // An origin that equals none of the four names, as for a missing file, adds no entry.
            // A misspelt one would therefore pass silently as a missing file.
            if (std::string(origins[i]) == NAMES[origin]) {
                // The name comes from i and the contents from origin: for {"", ON, S3, S1},
                // sw7_2.mod holds contentsFor(3) and skywhirl.mod holds contentsFor(0).
                directory[NAMES[i]] = contentsFor(origin);
            }
        }
    }
    return directory;
}

struct NamedCase {
    const char* what;
    Named before;
    // Either a plain character below 0x100, which the test turns into a key with keyFor, or a
    // complete key word such as 0x4F31, which is passed on unchanged.
    uint16_t key;
    Named after;
};

const char* const S1 = "sw7_1.mod";
const char* const S2 = "sw7_2.mod";
const char* const S3 = "sw7_3.mod";
const char* const ON = "skywhirl.mod";

// clang-format off
const NamedCase namedCases[] = {
    // what                                   before: 1   2   3   active   key      after: 1   2   3   active
    {"module 2 active, choose 1",             {S1, "", S3, ON}, '1',            {"", ON, S3, S1}},
    {"module 2 active, choose 3",             {S1, "", S3, ON}, '3',            {S1, ON, "", S3}},
    {"choosing the active module",            {S1, "", S3, ON}, '2',            {S1, "", S3, ON}},
    {"keypad 1 acts like the main 1",         {S1, "", S3, ON}, 0x4F31,         {"", ON, S3, S1}},
    {"keypad 3 acts like the main 3",         {S1, "", S3, ON}, 0x5133,         {S1, ON, "", S3}},
    {"none active: the choice comes in",      {S1, S2, S3, ""}, '2',            {S1, "", S3, S2}},
    {"all four present: nothing moves",       {S1, S2, S3, ON}, '1',            {S1, S2, S3, ON}},
    {"two slots free: lowest one taken",      {"", "", S3, ON}, '3',            {ON, "", "", S3}},
    {"two slots free, chosen one missing",    {"", "", S3, ON}, '2',            {ON, "", S3, ""}},
    {"nothing there at all",                  {"", "", "", ""}, '1',            {"", "", "", ""}},
};
// clang-format on

void PrintTo(const NamedCase& c, std::ostream* os) {
    *os << c.what;
}

class NamedStates : public ::testing::TestWithParam<NamedCase> {};

TEST_P(NamedStates, EndsAsDescribed) {
    const NamedCase& c = GetParam();
    scripted::TempFolder folder;
    writeDirectory(folder, directoryFrom(c.before));
    const uint16_t key = c.key < 0x100 ? scripted::keyFor(static_cast<char>(c.key)) : c.key;

    const scripted::Outcome outcome = runTunepick({key});

    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(readDirectory(folder), directoryFrom(c.after));
}

INSTANTIATE_TEST_SUITE_P(Tunepick, NamedStates, ::testing::ValuesIn(namedCases),
                         [](const auto& info) {
                             std::string name = info.param.what;
                             for (char& ch : name) {
                                 // GoogleTest accepts only letters, digits and underscores in
                                 // these names, so the rest become '_'. Descriptions must stay
                                 // distinct after that, or two tests would share a name.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

// ------------------------------------------------------------------ the menu

const std::string EXPECTED_MENU =
    "Melyik zen\x82t v\xA0lasztod:        1. Kite Over Kestrel Bay   by Pip Marrowlight\n\r"
    "                               2. Copper Moth Waltz       by Odile Brassfinch\n\r"
    "                               3. Stormglass Reel (GUS!)  by Tibor Ferrowind\n\r"
    "                               4. Nincs is hangk\xA0rty\xA0m!\n\r";

TEST(Menu, IsWrittenOnceByteForByte) {
    scripted::TempFolder folder;
    const scripted::Outcome outcome = runTunepick({scripted::keyFor('4')});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.standardOutput, EXPECTED_MENU);
}

// The layout rules themselves, so that a new title or author cannot slip out
// of its columns unnoticed.
TEST(Menu, KeepsItsColumns) {
    scripted::TempFolder folder;
    const std::string menu = runTunepick({scripted::keyFor('4')}).standardOutput;

    std::vector<std::string> lines;
    size_t start = 0;
    // Each step cuts one line and skips its two-byte ending. After the loop, start equals the
    // menu's size only if the text finishes with LF CR; anything left over makes the next check
    // fail.
    for (size_t end; (end = menu.find("\n\r", start)) != std::string::npos; start = end + 2) {
        lines.push_back(menu.substr(start, end - start));
    }
    ASSERT_EQ(start, menu.size()) << "every line ends in LF CR, nothing after the last";
    // An ASSERT, because the checks below index lines up to 3.
    ASSERT_EQ(lines.size(), 4u);
    // DOS's print-string call takes '$' as the end of the text, so one in the output would be a
    // terminator written as if it were text.
    EXPECT_EQ(menu.find('$'), std::string::npos);

    EXPECT_EQ(lines[0].substr(0, 31), std::string("Melyik zen\x82t v\xA0lasztod:") + "        ");
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        if (i > 0) {
            EXPECT_EQ(lines[i].substr(0, 31), std::string(31, ' '));
        }
        EXPECT_EQ(lines[i].substr(31, 3), std::to_string(i + 1) + ". ");  // columns 32-34
        EXPECT_NE(lines[i].back(), ' ') << "no blanks after the last visible character";
        // The fourth entry has no author, so the title and author columns apply to the first three
        // only.
        if (i < 3) {
            EXPECT_EQ(lines[i].substr(58, 3), "by ");  // columns 59-61
            EXPECT_NE(lines[i][34], ' ') << "a title starts in column 35";
            // Index 57 is the last of the field's 24 characters, which leaves a title at most 23.
            EXPECT_EQ(lines[i][57], ' ') << "a blank ends the 24-character title field";
            EXPECT_GT(lines[i].size(), 61u) << "an author follows \"by \"";
        }
    }
    const std::string thirdTitle = lines[2].substr(34, 24);
    const std::string gus = " (GUS!)";
    // In "Stormglass Reel (GUS!)" the last visible character is at index 21, so the seven
    // characters compared start at 21 + 1 - 7 = 15, the blank before the bracket.
    EXPECT_EQ(thirdTitle.substr(thirdTitle.find_last_not_of(' ') + 1 - gus.size(), gus.size()), gus)
        << "the third title ends in \"(GUS!)\" inside its field";
    EXPECT_EQ(lines[3].substr(31), "4. Nincs is hangk\xA0rty\xA0m!");
}

// ------------------------------------------------------------------ ignored keys

TEST(Keys, AllButTheFourDigitsArePassedOver) {
    scripted::TempFolder folder;
    const Directory before = directoryFor(0b1101);  // module 2 active
    writeDirectory(folder, before);
    // '0' and '5' are the characters just outside the accepted range '1' to '4'.
    const std::vector<uint16_t> ignored = {scripted::KEY_ESC,        scripted::KEY_ENTER,
                                           scripted::KEY_CTRL_ENTER, scripted::KEY_SPACE,
                                           scripted::KEY_UP,         scripted::KEY_DOWN,
                                           scripted::KEY_LEFT,       scripted::KEY_RIGHT,
                                           scripted::KEY_HOME,       scripted::KEY_END,
                                           scripted::KEY_PGUP,       scripted::KEY_PGDN,
                                           scripted::KEY_F1,         scripted::keyFor('0'),
                                           scripted::keyFor('5'),    scripted::keyFor('9'),
                                           scripted::keyFor('a'),    scripted::keyFor('Y'),
                                           scripted::keyFor('!'),    0x0000};

    // With nothing but ignored keys it is still waiting when they run out.
    const scripted::Outcome waiting = runTunepick(ignored);
    EXPECT_EQ(waiting.exitCode, scripted::OUT_OF_KEYS);
    // Also assures that the second run below starts from the same files, as the folder isn't
    // written again.
    EXPECT_EQ(readDirectory(folder), before);

    // The first digit after them counts, and the menu was written only once.
    std::vector<uint16_t> thenThree = ignored;
    thenThree.push_back(scripted::keyFor('3'));
    // This extra '1' must have no effect: if it were acted on as well, the files would no longer
    // match the choice of '3' alone.
    thenThree.push_back(scripted::keyFor('1'));
    const scripted::Outcome chosen = runTunepick(thenThree);
    EXPECT_EQ(chosen.exitCode, 0);
    EXPECT_EQ(chosen.standardOutput, EXPECTED_MENU);
    EXPECT_EQ(readDirectory(folder), afterChoice(before, '3'));
}

}  // namespace
