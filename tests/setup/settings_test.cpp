// The settings file: its 9-byte layout, what counts as no file, and saving.
#include "setup/settings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support.h"

using support::bytes;
using support::describe;
using support::record;

namespace {

// Loads in a freshly started program, as DOS would load it (record all zero),
// and reports the record and settingsRead.
struct Loaded {
    SoundSettings record;
    bool read;
    int exitCode;
};

Loaded loadIn(const scripted::Machine& machine) {
    scripted::reset(machine);
    scripted::IsolatedOutcome out =
        scripted::runIsolated([] { loadSettings(); },
                              [] {
                                  std::string r(sizeof(SoundSettings) + 1, '\0');
                                  SoundSettings copy = settings;
                                  memcpy(&r[0], &copy, sizeof copy);
                                  r[sizeof copy] = settingsRead ? 1 : 0;
                                  return r;
                              });
    Loaded loaded{};
    memcpy(&loaded.record, out.report.data(), sizeof(SoundSettings));
    loaded.read = out.report[sizeof(SoundSettings)] != 0;
    loaded.exitCode = out.outcome.exitCode;
    return loaded;
}

const SoundSettings FIRST_RUN_FALLBACK = record(DEVICE_UNSET, 16000, 0x3F8, 4, 1);

TEST(SettingsFile, ExampleBytesLoadAsTheRecordTheyStandFor) {
    scripted::TempFolder folder;
    folder.write("skywhirl.cfg", bytes({0x00, 0x80, 0x3E, 0x20, 0x02, 0x07, 0x00, 0x01, 0x00}));
    Loaded loaded = loadIn(scripted::Machine{});
    EXPECT_EQ(loaded.exitCode, scripted::RETURNED);
    EXPECT_TRUE(loaded.read);
    EXPECT_EQ(describe(loaded.record), describe(record(0, 16000, 0x220, 7, 1)));
}

TEST(SettingsFile, SaveWritesExactlyTheNineBytesAndReplacesALongerFile) {
    struct Case {
        SoundSettings record;
        std::string expected;
    };
    const Case cases[] = {
        {record(0, 16000, 0x220, 7, 1), bytes({0x00, 0x80, 0x3E, 0x20, 0x02, 0x07, 0, 0x01, 0})},
        {record(2, 44000, 0x240, 11, 5), bytes({0x02, 0xE0, 0xAB, 0x40, 0x02, 0x0B, 0, 0x05, 0})},
        {record(7, 65535, 0xFFFF, 0x1234, 0xABCD),
         bytes({0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0x34, 0x12, 0xCD, 0xAB})},
    };
    for (const Case& c : cases) {
        scripted::TempFolder folder;
        folder.write("skywhirl.cfg", std::string(4096, 'x'));
        scripted::reset(scripted::Machine{});
        settings = c.record;
        scripted::Outcome out = scripted::run([] { saveSettings(); });
        EXPECT_EQ(out.exitCode, scripted::RETURNED);
        EXPECT_EQ(out.standardOutput, "");
        EXPECT_EQ(folder.read("skywhirl.cfg"), c.expected) << describe(c.record);

        // And back: what was saved is what is loaded.
        Loaded loaded = loadIn(scripted::Machine{});
        EXPECT_TRUE(loaded.read);
        EXPECT_EQ(describe(loaded.record), describe(c.record));
    }
}

TEST(SettingsFile, ContentsDecideBetweenTheRecordAndTheFirstRun) {
    const std::string example = bytes({0x03, 0xE0, 0xAB, 0x20, 0x02, 0x05, 0x00, 0x03, 0x00});
    struct Case {
        const char* what;
        std::string contents;
        bool read;
        SoundSettings expected;
    };
    const Case cases[] = {
        {"nine bytes", example, true, record(3, 44000, 0x220, 5, 3)},
        {"longer: the rest is ignored", example + std::string(4087, '\x55'), true,
         record(3, 44000, 0x220, 5, 3)},
        {"empty", "", false, FIRST_RUN_FALLBACK},
        {"one byte short", example.substr(0, 8), false, FIRST_RUN_FALLBACK},
        {"one byte", example.substr(0, 1), false, FIRST_RUN_FALLBACK},
        {"device 8 as stored", bytes({8, 0x80, 0x3E, 0x20, 0x02, 7, 0, 1, 0}), true,
         record(DEVICE_UNSET, 16000, 0x220, 7, 1)},
        {"device 9: not ours", bytes({9, 0x80, 0x3E, 0x20, 0x02, 7, 0, 1, 0}), true,
         record(DEVICE_UNSET, 16000, 0x220, 7, 1)},
        {"device 127", bytes({0x7F, 0x40, 0x1F, 0x40, 0x02, 11, 0, 5, 0}), true,
         record(DEVICE_UNSET, 8000, 0x240, 11, 5)},
        {"device -1", bytes({0xFF, 0x80, 0x3E, 0x20, 0x02, 7, 0, 1, 0}), true,
         record(DEVICE_UNSET, 16000, 0x220, 7, 1)},
        {"device -128", bytes({0x80, 0x80, 0x3E, 0x20, 0x02, 7, 0, 1, 0}), true,
         record(DEVICE_UNSET, 16000, 0x220, 7, 1)},
    };
    for (const Case& c : cases) {
        scripted::TempFolder folder;
        folder.write("skywhirl.cfg", c.contents);
        Loaded loaded = loadIn(scripted::Machine{});
        EXPECT_EQ(loaded.read, c.read) << c.what;
        EXPECT_EQ(describe(loaded.record), describe(c.expected)) << c.what;
        EXPECT_EQ(folder.read("skywhirl.cfg"), c.contents) << c.what << ": loading never writes";
    }
}

TEST(SettingsFile, EveryStoredDeviceCodeLoadsAsACodeTheTablesHave) {
    for (int code = -128; code <= 127; ++code) {
        scripted::TempFolder folder;
        folder.write("skywhirl.cfg", bytes({code & 0xFF, 0x80, 0x3E, 0x20, 0x02, 7, 0, 1, 0}));
        Loaded loaded = loadIn(scripted::Machine{});
        int expected = (code >= 0 && code <= 8) ? code : DEVICE_UNSET;
        EXPECT_EQ(loaded.record.device, expected) << "stored code " << code;
    }
}

TEST(SettingsFile, WithoutAFileTheFirstRunDefaultsGoThroughDetection) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> environment;
        SoundSettings expected;
    };
    const Case cases[] = {
        {"no variables", {}, FIRST_RUN_FALLBACK},
        {"BLASTER alone is not read on a first run",
         {{"BLASTER", "A240 I5 D3"}},
         FIRST_RUN_FALLBACK},
        {"ULTRASND fills in the Ultrasound, the rate stays",
         {{"ULTRASND", "240,1,1,11,7"}, {"BLASTER", "A220 I5 D1"}},
         record(DEVICE_GUS, 16000, 0x240, 11, 1)},
    };
    for (const Case& c : cases) {
        scripted::TempFolder folder;
        Loaded loaded = loadIn(support::machineWith(c.environment));
        EXPECT_FALSE(loaded.read) << c.what;
        EXPECT_EQ(describe(loaded.record), describe(c.expected)) << c.what;
        EXPECT_FALSE(folder.exists("skywhirl.cfg")) << c.what << ": loading never creates";
    }
}

// A read-only file cannot be saved again, so it is not used either; saving
// over it fails without a word and leaves it as it was. The emulated PC keeps
// the attribute even for root.
TEST(SettingsFile, ReadOnlyFileCountsAsAbsentAndIsLeftAlone) {
    scripted::TempFolder folder;
    const std::string stored = bytes({0x02, 0x80, 0x3E, 0x20, 0x02, 0x05, 0x00, 0x01, 0x00});
    folder.write("skywhirl.cfg", stored);
    support::makeReadOnly(folder, "skywhirl.cfg");

    Loaded loaded = loadIn(scripted::Machine{});
    EXPECT_FALSE(loaded.read);
    EXPECT_EQ(describe(loaded.record), describe(FIRST_RUN_FALLBACK));

    scripted::reset(scripted::Machine{});
    settings = record(4, 22000, 0x220, 7, 1);
    scripted::Outcome out = scripted::run([] { saveSettings(); });
    EXPECT_EQ(out.exitCode, scripted::RETURNED);
    EXPECT_EQ(out.standardOutput, "");
    EXPECT_EQ(folder.read("skywhirl.cfg"), stored);
}

// Each DOS call of a load or a save failing on its own: only a failed open
// (or a record that did not arrive) falls back to the first run; nothing is
// ever printed, and a failed save leaves no half-written file that a later
// load would take.
TEST(SettingsFile, EachFailingFileCallOfLoadAndSave) {
    const std::string stored = bytes({0x01, 0x22, 0x56, 0x20, 0x02, 0x05, 0x00, 0x03, 0x00});
    const SoundSettings storedRecord = record(1, 22050, 0x220, 5, 3);

    scripted::TempFolder folder;
    folder.write("skywhirl.cfg", stored);
    // In a child, like every load here: a load in this process would leave
    // settingsRead set for every later child forked from it.
    scripted::reset(scripted::Machine{});
    const int loadCalls =
        std::stoi(scripted::runIsolated([] { loadSettings(); },
                                        [] { return std::to_string(scripted::fileCallCount()); })
                      .report);
    ASSERT_EQ(loadCalls, 3) << "open, read, close";

    // open, read, close: the failed open and the failed read give the first
    // run; a failed close changes nothing.
    const bool readAfterFailing[] = {false, false, true};
    for (int call = 1; call <= loadCalls; ++call) {
        scripted::Machine machine;
        machine.failFileCall = call;
        Loaded loaded = loadIn(machine);
        EXPECT_EQ(loaded.exitCode, scripted::RETURNED) << "call " << call;
        EXPECT_EQ(loaded.read, readAfterFailing[call - 1]) << "call " << call;
        EXPECT_EQ(describe(loaded.record),
                  describe(loaded.read ? storedRecord : FIRST_RUN_FALLBACK))
            << "call " << call;
    }

    scripted::reset(scripted::Machine{});
    settings = storedRecord;
    scripted::run([] { saveSettings(); });
    const int saveCalls = scripted::fileCallCount();
    ASSERT_EQ(saveCalls, 3) << "create, write, close";
    for (int call = 1; call <= saveCalls; ++call) {
        scripted::TempFolder fresh;
        scripted::Machine machine;
        machine.failFileCall = call;
        scripted::reset(machine);
        settings = storedRecord;
        scripted::Outcome out = scripted::run([] { saveSettings(); });
        EXPECT_EQ(out.exitCode, scripted::RETURNED) << "call " << call;
        EXPECT_EQ(out.standardOutput, "") << "call " << call;
        if (fresh.exists("skywhirl.cfg")) {
            std::string left = fresh.read("skywhirl.cfg");
            EXPECT_TRUE(left == stored || left.size() < 9) << "call " << call;
        }
    }
}

}  // namespace
