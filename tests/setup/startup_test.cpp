// The whole start-up sequence of setup on the emulated PC: banner, help
// trigger, the path choice, the disk-space probe, the machine prompts, and
// every file call of the unattended path failing in turn.
#include <gtest/gtest.h>

#include <cstdio>

#include "build_settings.h"
#include "checks/infocheck.h"
#include "platform/platform.h"
#include "setup/help.h"
#include "setup/settings.h"
#include "support.h"
#include "tests/common/expected.h"
#include "viewer/infotext.h"

using expected::BANNER;
using expected::CONTINUE_PROMPT;
using expected::CPU_FAREWELL;
using expected::DISK_SPACE;
using expected::NO_386;
using expected::NO_VGA;
using expected::NOT_FOUND;
using expected::OPTIONS_FOR_STORED;
using expected::shippedInfoFile;
using expected::STORED_SETTINGS;
using expected::VGA_FAREWELL;
using expected::WIPE;
using support::bytes;

namespace {

// A demo folder as shipped, with or without the settings of an earlier run.
struct DemoFolder {
    scripted::TempFolder folder;
    explicit DemoFolder(bool withSettings) {
        folder.write("SKYWHIRL.NFO", shippedInfoFile());
        if (withSettings) {
            folder.write("skywhirl.cfg", STORED_SETTINGS);
        }
    }
};

// A run of the program as DOS starts it, and the machine's state after it.
struct SetupRun : scripted::Outcome {
    int fileCalls;
    int cursorStart;
    int cursorEnd;
};

SetupRun runSetupWith(scripted::Machine machine, std::vector<uint16_t> keys = {}) {
    scripted::reset(machine);
    scripted::typeKeys(keys);
    scripted::IsolatedOutcome isolated =
        scripted::runIsolated([] { programMain(); },
                              [] {
                                  return std::to_string(scripted::fileCallCount()) + " " +
                                         std::to_string(scripted::cursorStartLine()) + " " +
                                         std::to_string(scripted::cursorEndLine());
                              });
    SetupRun run{isolated.outcome, 0, 0, 0};
    EXPECT_EQ(sscanf(isolated.report.c_str(), "%d %d %d", &run.fileCalls, &run.cursorStart,
                     &run.cursorEnd),
              3);
    return run;
}

// How many DOS file calls the steps before the probe make, counted on a
// fresh program in the current (demo) folder: after the info text, after the info check, after the
// settings.
struct CallsBeforeProbe {
    int infoText;
    int infoCheck;
    int settings;
};

CallsBeforeProbe countCallsBeforeProbe() {
    static int counts[3];
    scripted::reset(scripted::Machine{});
    scripted::IsolatedOutcome counted = scripted::runIsolated(
        [] {
            loadInfoText();
            counts[0] = scripted::fileCallCount();
            checkInfoFile();
            counts[1] = scripted::fileCallCount();
            loadSettings();
            counts[2] = scripted::fileCallCount();
            dosExit(0);
        },
        [] {
            return std::to_string(counts[0]) + " " + std::to_string(counts[1]) + " " +
                   std::to_string(counts[2]);
        });
    EXPECT_EQ(counted.outcome.exitCode, 0) << "the steps before the probe ended the program";
    CallsBeforeProbe c{};
    EXPECT_EQ(sscanf(counted.report.c_str(), "%d %d %d", &c.infoText, &c.infoCheck, &c.settings),
              3);
    return c;
}

scripted::Machine withTail(const std::string& tail) {
    scripted::Machine machine;
    machine.commandTail = tail;
    return machine;
}

std::string helpText() {
    scripted::reset(scripted::Machine{});
    return scripted::runIsolated([] { showHelp(); }).outcome.standardOutput;
}

TEST(Startup, UnattendedPathWritesTheOptionsFileFromTheStoredSettings) {
    DemoFolder demo(true);
    demo.folder.write("skywhirl.LUO",
                      "an older options file, longer than the new one" + std::string(500, '.'));
    scripted::Outcome out = runSetupWith(withTail("go"));
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.standardOutput, BANNER + "\r\n");
    EXPECT_EQ(demo.folder.read("skywhirl.LUO"), OPTIONS_FOR_STORED);
    EXPECT_EQ(demo.folder.read("skywhirl.cfg"), STORED_SETTINGS)
        << "the unattended path never saves";
}

// The interactive path shows itself by waiting in the menus for keys this
// script does not have; the unattended one ends with 0.
TEST(Startup, PathChoice) {
    struct Case {
        const char* tail;
        const char* settings;  // nullptr: no file
        bool unattended;
    };
    const Case cases[] = {
        {"", "stored", false},     {"go", "stored", true},   {"   go   ", "stored", true},
        {"\t", "stored", false},                              // a tab separates, it is no parameter
        {"1 2 3", "stored", true}, {"\x82", "stored", true},  // a character above 7Fh is one
        {"go", nullptr, false},    {"go", "short", false},    // 8 bytes count as no file
        {"go", "readonly", false},
    };
    for (const Case& c : cases) {
        DemoFolder demo(c.settings != nullptr);
        std::string settings = STORED_SETTINGS;
        if (c.settings && std::string(c.settings) == "short") {
            settings = STORED_SETTINGS.substr(0, 8);
            demo.folder.write("skywhirl.cfg", settings);
        }
        if (c.settings && std::string(c.settings) == "readonly") {
            support::makeReadOnly(demo.folder, "skywhirl.cfg");
        }
        scripted::Outcome out = runSetupWith(withTail(c.tail));
        if (c.unattended) {
            EXPECT_EQ(out.exitCode, 0) << "tail '" << c.tail << "'";
            EXPECT_EQ(demo.folder.read("skywhirl.LUO"), OPTIONS_FOR_STORED) << c.tail;
        } else {
            EXPECT_EQ(out.exitCode, scripted::OUT_OF_KEYS) << "tail '" << c.tail << "'";
            EXPECT_FALSE(demo.folder.exists("skywhirl.LUO")) << "the probe took its file away";
        }
        EXPECT_EQ(out.standardOutput, BANNER + "\r\n") << "tail '" << c.tail << "'";
        if (c.settings) {
            EXPECT_EQ(demo.folder.read("skywhirl.cfg"), settings) << c.tail;
        }
    }
}

TEST(Startup, HelpTrigger) {
    struct Case {
        const char* tail;
        bool help;
    };
    const Case cases[] = {
        {"/?", true},     {"?", true},     {"-H", true},   {"help", true},
        {"chorus", true}, {"/x /?", true}, {"go h", true}, {"\th", true},
        {"go", false},    {"/x", false},   {"", false},
    };
    const std::string help = helpText();
    ASSERT_GT(help.size(), 500u);
    for (bool withSettings : {true, false}) {
        for (const Case& c : cases) {
            DemoFolder demo(withSettings);
            demo.folder.write("skywhirl.LUO", "from an earlier run\r\n");
            scripted::Outcome out = runSetupWith(withTail(c.tail));
            if (!c.help) {
                EXPECT_EQ(out.standardOutput.find(help), std::string::npos) << c.tail;
                continue;
            }
            EXPECT_EQ(out.exitCode, 1) << c.tail;
            EXPECT_EQ(out.standardOutput, BANNER + help) << c.tail;
            // Nothing was touched: the options file of the earlier run stays.
            EXPECT_EQ(demo.folder.read("skywhirl.LUO"), "from an earlier run\r\n") << c.tail;
        }
    }
}

// A failing probe: each of its create, two writes and close. The probe is
// found as the first create of the run; a read-only options file, which
// cannot be created over, makes the same complaint and stays.
TEST(Startup, DiskSpaceProbe) {
    DemoFolder demo(true);
    // The unattended run's calls: info text, info check, settings, then the
    // probe's create, write, write, close, delete, then the options file.
    const int beforeProbe = countCallsBeforeProbe().settings;
    for (int call = beforeProbe + 1; call <= beforeProbe + 4; ++call) {
        DemoFolder fresh(true);
        scripted::Machine machine = withTail("go");
        machine.failFileCall = call;
        scripted::Outcome out = runSetupWith(machine);
        EXPECT_EQ(out.exitCode, 1) << "call " << call;
        EXPECT_EQ(out.standardOutput, BANNER + "\r\n" + DISK_SPACE) << "call " << call;
        EXPECT_FALSE(fresh.folder.exists("skywhirl.LUO")) << "call " << call;
    }

    DemoFolder readOnly(true);
    readOnly.folder.write("skywhirl.LUO", "kept\r\n");
    support::makeReadOnly(readOnly.folder, "skywhirl.LUO");
    for (const char* tail : {"go", ""}) {
        scripted::Outcome out = runSetupWith(withTail(tail));
        EXPECT_EQ(out.exitCode, 1) << "tail '" << tail << "'";
        EXPECT_EQ(out.standardOutput, BANNER + "\r\n" + DISK_SPACE);
        EXPECT_EQ(readOnly.folder.read("skywhirl.LUO"), "kept\r\n");
    }
}

// Every DOS file call of the unattended path, failing alone, with the
// outcome the sequence gives for the operation it belongs to.
TEST(Startup, EachFailingFileCallOfTheUnattendedPath) {
    DemoFolder demo(true);
    const CallsBeforeProbe counted = countCallsBeforeProbe();
    const int infoText = counted.infoText;
    const int infoCheck = counted.infoCheck;
    const int settingsLoad = counted.settings;
    ASSERT_EQ(infoCheck - infoText, 5) << "open, three moves, close";
    ASSERT_EQ(settingsLoad - infoCheck, 3) << "open, read, close";

    const int total = runSetupWith(withTail("go")).fileCalls;
    const int probe = settingsLoad + 1;  // create, write, write, close, delete
    const int options = probe + 5;       // create ... close
    ASSERT_GT(total, options + 2);

    const std::string seeMissing = expected::CANT_SEE + expected::TRY_PROMPT + WIPE + "\r\n";
    for (int call = 1; call <= total; ++call) {
        DemoFolder fresh(true);
        scripted::Machine machine = withTail("go");
        machine.failFileCall = call;
        // One yes, for the info check's prompt when its open or a move fails.
        SetupRun out = runSetupWith(machine, {scripted::keyFor('y')});
        std::string where = "call " + std::to_string(call) + " of " + std::to_string(total);
        bool optionsWritten = true;
        if (call <= infoText) {
            EXPECT_EQ(out.exitCode, 1) << where;
            EXPECT_EQ(out.standardOutput, NOT_FOUND) << where;
            optionsWritten = false;
        } else if (call < infoCheck) {
            EXPECT_EQ(out.exitCode, 0) << where;
            EXPECT_EQ(out.standardOutput, BANNER + seeMissing) << where;
        } else if (call == infoCheck) {  // the close: not looked at
            EXPECT_EQ(out.exitCode, 0) << where;
            EXPECT_EQ(out.standardOutput, BANNER + "\r\n") << where;
        } else if (call < settingsLoad) {  // the open or read: no settings, so the menus
            EXPECT_EQ(out.exitCode, scripted::OUT_OF_KEYS) << where;
            optionsWritten = false;
        } else if (call == settingsLoad || call == probe + 4) {  // a close, the probe's delete
            EXPECT_EQ(out.exitCode, 0) << where;
            EXPECT_EQ(out.standardOutput, BANNER + "\r\n") << where;
        } else {  // the probe's or the options file's own create, writes, close
            EXPECT_EQ(out.exitCode, 1) << where;
            EXPECT_EQ(out.standardOutput, BANNER + "\r\n" + DISK_SPACE) << where;
            optionsWritten = false;
        }
        if (optionsWritten) {
            EXPECT_EQ(fresh.folder.read("skywhirl.LUO"), OPTIONS_FOR_STORED) << where;
        } else {
            EXPECT_FALSE(fresh.folder.exists("skywhirl.LUO")) << where;
        }
        EXPECT_EQ(fresh.folder.read("skywhirl.cfg"), STORED_SETTINGS) << where;
    }
}

TEST(Startup, InfoFileCheckStillWaitsOnTheUnattendedPath) {
    DemoFolder demo(true);
    demo.folder.write("SKYWHIRL.NFO", shippedInfoFile() + "!");
    const std::string sizeLine = expected::sizeComplaint(SHIPPED_INFO_FILE_SIZE + 1);
    const std::string prompt = expected::TRY_PROMPT;

    scripted::Outcome waiting = runSetupWith(withTail("go"));
    EXPECT_EQ(waiting.exitCode, scripted::OUT_OF_KEYS);
    EXPECT_EQ(waiting.standardOutput, BANNER + sizeLine + prompt);

    scripted::Outcome yes = runSetupWith(withTail("go"), {scripted::keyFor('Y')});
    EXPECT_EQ(yes.exitCode, 0);
    EXPECT_EQ(yes.standardOutput, BANNER + sizeLine + prompt + WIPE + "\r\n");
    EXPECT_EQ(demo.folder.read("skywhirl.LUO"), OPTIONS_FOR_STORED);

    demo.folder.write("skywhirl.LUO", "from an earlier run\r\n");
    scripted::Outcome no = runSetupWith(withTail("go"), {scripted::keyFor('n')});
    EXPECT_EQ(no.exitCode, 1);
    EXPECT_EQ(no.standardOutput, BANNER + sizeLine + prompt + expected::CLEAN_COPY);
    EXPECT_EQ(demo.folder.read("skywhirl.LUO"), "from an earlier run\r\n")
        << "a no before the probe leaves the earlier options file";
}

// The prompts of the interactive path, byte for byte. After a yes to every
// prompt the run goes on into the menus, where this script has no keys.
TEST(Startup, MachinePrompts) {
    struct Key {
        const char* what;
        uint16_t key;
        bool yes;
    };
    const Key keys[] = {
        {"y", scripted::keyFor('y'), true},  {"Y", scripted::keyFor('Y'), true},
        {"n", scripted::keyFor('n'), false}, {"Enter", scripted::KEY_ENTER, false},
        {"Esc", scripted::KEY_ESC, false},   {"Down", scripted::KEY_DOWN, false},
    };
    struct Machine {
        const char* what;
        int display;
        scripted::Cpu cpu;
    };
    const Machine machines[] = {
        {"EGA", 0x04, scripted::Cpu::I386},
        {"286", 0x08, scripted::Cpu::I286},
        {"8086", 0x08, scripted::Cpu::I8086},
        {"EGA and 286", 0x05, scripted::Cpu::I286},
    };
    for (const Machine& m : machines) {
        bool noVga = m.display < 7;
        bool no386 = m.cpu != scripted::Cpu::I386;
        for (const Key& k : keys) {
            DemoFolder demo(false);
            scripted::Machine machine;
            machine.displayCombination = m.display;
            machine.cpu = m.cpu;
            // A yes to the first of two prompts, then this key to the second.
            std::vector<uint16_t> typed = {k.key};
            if (noVga && no386) {
                typed.insert(typed.begin(), scripted::keyFor('y'));
            }
            SetupRun out = runSetupWith(machine, typed);
            std::string expected = BANNER + "\r\n";
            if (noVga) {
                expected += WIPE + NO_VGA + CONTINUE_PROMPT;
            }
            if (noVga && !no386 && !k.yes) {
                expected += "\r\n" + VGA_FAREWELL;
            }
            if (no386) {
                expected += WIPE + NO_386 + CONTINUE_PROMPT;
                if (!k.yes) {
                    expected += "\r\n" + CPU_FAREWELL;
                }
            }
            std::string where = std::string(m.what) + ", " + k.what;
            EXPECT_EQ(out.standardOutput, expected) << where;
            EXPECT_EQ(out.exitCode, k.yes ? scripted::OUT_OF_KEYS : 1) << where;
            EXPECT_FALSE(demo.folder.exists("skywhirl.LUO")) << where;
            EXPECT_FALSE(demo.folder.exists("skywhirl.cfg")) << where;
            if (!k.yes) {
                // Ending at a prompt leaves the console with a cursor: after
                // the processor prompt it is given back, and after the VGA
                // prompt the processor check, which hides it, never ran.
                EXPECT_LE(out.cursorStart, out.cursorEnd) << where;
            }
        }
    }
}

}  // namespace

namespace {

// A first run with no variables set: the device menu comes first with the
// silent device under the cursor (Enter takes it), then the main menu's
// first entry starts the demo.
const std::vector<uint16_t> FIRST_RUN_KEYS = {scripted::KEY_ENTER, scripted::KEY_ENTER};
const std::string SILENT_SETTINGS = bytes({0x07, 0x80, 0x3E, 0xF8, 0x03, 0x04, 0x00, 0x01, 0x00});
const std::string OPTIONS_FOR_SILENT = expected::OPTIONS_HEADER +
                                       "/d:Silence\r\n/port:1016\r\n/irq:4\r\n"
                                       "\r\n/nobf\r\n/v:80\r\n  skywhirl.mod /sh:skywhirl.exe\r\n";

TEST(Startup, InteractiveRunsSaveTheSettingsAndWriteTheOptionsFile) {
    struct Case {
        const char* what;
        bool withSettings;
        std::vector<uint16_t> keys;
        int exitCode;
        const std::string* settings;  // afterwards; nullptr: no file
        const std::string* options;
    };
    const Case cases[] = {
        {"first run", false, FIRST_RUN_KEYS, 0, &SILENT_SETTINGS, &OPTIONS_FOR_SILENT},
        {"with settings, no parameter",
         true,
         {scripted::KEY_ENTER},
         0,
         &STORED_SETTINGS,
         &OPTIONS_FOR_STORED},
        {"quit from the main menu", true, {scripted::KEY_ESC}, 1, &STORED_SETTINGS, nullptr},
        {"quit on a first run",
         false,
         {scripted::KEY_ENTER, scripted::KEY_ESC},
         1,
         nullptr,
         nullptr},
    };
    for (const Case& c : cases) {
        DemoFolder demo(c.withSettings);
        if (c.withSettings) {
            // Replaced by exactly nine bytes when saved.
            demo.folder.write("skywhirl.cfg", STORED_SETTINGS + "tail of a longer file");
        }
        SetupRun out = runSetupWith(scripted::Machine{}, c.keys);
        EXPECT_EQ(out.exitCode, c.exitCode) << c.what;
        EXPECT_EQ(out.standardOutput, BANNER + "\r\n") << c.what;
        if (c.settings) {
            std::string expected = *c.settings;
            if (c.exitCode != 0) {
                expected += "tail of a longer file";  // quitting saves nothing
            }
            EXPECT_EQ(demo.folder.read("skywhirl.cfg"), expected) << c.what;
        } else {
            EXPECT_FALSE(demo.folder.exists("skywhirl.cfg")) << c.what;
        }
        if (c.options) {
            EXPECT_EQ(demo.folder.read("skywhirl.LUO"), *c.options) << c.what;
        } else {
            EXPECT_FALSE(demo.folder.exists("skywhirl.LUO")) << c.what;
        }
    }
}

// A user who goes on without a VGA, on a card that has no status register
// at 3DAh (the port reads FFh, the retrace bit never changes): the motions
// give up waiting for each retrace and the menus come all the same, to
// start the demo or to quit.
TEST(Startup, WithoutAStatusRegisterTheMenusStillComeAndGo) {
    struct Case {
        const char* what;
        int display;
        uint16_t menuKey;
        int exitCode;
    };
    const Case cases[] = {
        {"Hercules, start", 0x01, scripted::KEY_ENTER, 0},
        {"Hercules, quit", 0x01, scripted::KEY_ESC, 1},
        {"EGA on a monochrome display, quit", 0x05, scripted::KEY_ESC, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DemoFolder demo(true);
        scripted::Machine machine;
        machine.displayCombination = c.display;
        SetupRun out = runSetupWith(machine, {scripted::keyFor('y'), c.menuKey});
        EXPECT_EQ(out.exitCode, c.exitCode);
        EXPECT_EQ(out.standardOutput, BANNER + "\r\n" + WIPE + NO_VGA + CONTINUE_PROMPT);
        EXPECT_EQ(demo.folder.read("skywhirl.cfg"), STORED_SETTINGS);
        if (c.exitCode == 0) {
            EXPECT_EQ(demo.folder.read("skywhirl.LUO"), OPTIONS_FOR_STORED);
        } else {
            EXPECT_FALSE(demo.folder.exists("skywhirl.LUO"));
        }
    }
}

// Every DOS file call of the interactive path with settings, failing alone.
// Past the probe: the settings file's save is a convenience (a failed create
// keeps the old file, a failed write or close leaves at worst a short file
// that the next run treats as absent), the options file is what exit code 0
// promises.
TEST(Startup, EachFailingFileCallOfTheInteractivePathAfterTheProbe) {
    DemoFolder demo(true);
    const int probe = countCallsBeforeProbe().settings + 1;
    const int save = probe + 5;    // create, write, close
    const int options = save + 3;  // create ... close
    const int total = runSetupWith(scripted::Machine{}, {scripted::KEY_ENTER}).fileCalls;
    ASSERT_GT(total, options + 2);
    for (int call = probe; call <= total; ++call) {
        DemoFolder fresh(true);
        scripted::Machine machine;
        machine.failFileCall = call;
        SetupRun out = runSetupWith(machine, {scripted::KEY_ENTER});
        std::string where = "call " + std::to_string(call) + " of " + std::to_string(total);
        bool diskSpace = call < probe + 4 || call >= options;
        if (diskSpace) {
            EXPECT_EQ(out.exitCode, 1) << where;
            EXPECT_EQ(out.standardOutput, BANNER + "\r\n" + DISK_SPACE) << where;
            EXPECT_FALSE(fresh.folder.exists("skywhirl.LUO")) << where;
        } else {
            EXPECT_EQ(out.exitCode, 0) << where;
            EXPECT_EQ(out.standardOutput, BANNER + "\r\n") << where;
            EXPECT_EQ(fresh.folder.read("skywhirl.LUO"), OPTIONS_FOR_STORED) << where;
        }
        std::string left = fresh.folder.read("skywhirl.cfg");
        EXPECT_TRUE(left == STORED_SETTINGS || (call > save && call < options && left.size() < 9))
            << where;
    }
}

}  // namespace

namespace {

// The info file read at start-up and gone by the time it is checked: the
// check's open is the first file call after the info text was read.
TEST(Startup, InfoFileGoneBetweenLoadAndCheck) {
    int afterLoad = 0;
    {
        DemoFolder counting(true);
        afterLoad = countCallsBeforeProbe().infoText;
    }
    for (bool yes : {false, true}) {
        DemoFolder demo(true);
        demo.folder.write("skywhirl.LUO", "from an earlier run\r\n");
        scripted::Machine machine = withTail("go");
        machine.failFileCall = afterLoad + 1;
        machine.failError = DOS_ERROR_FILE_NOT_FOUND;
        SetupRun out = runSetupWith(machine, {scripted::keyFor(yes ? 'y' : 'n')});
        const std::string asked =
            BANNER + "The file SKYWHIRL.NFO is required for the demo, but I can't see it.\r\n" +
            " Do you still want to try the demo? (y/N)";
        if (yes) {
            EXPECT_EQ(out.exitCode, 0);
            EXPECT_EQ(out.standardOutput, asked + WIPE + "\r\n");
            EXPECT_EQ(demo.folder.read("skywhirl.LUO"), OPTIONS_FOR_STORED);
        } else {
            EXPECT_EQ(out.exitCode, 1);
            EXPECT_EQ(out.standardOutput, asked + "\r\nGet a clean copy of the demo from " +
                                              DISTRIBUTION_POINT + ".\r\n");
            EXPECT_EQ(demo.folder.read("skywhirl.LUO"), "from an earlier run\r\n");
        }
    }
}

}  // namespace
