// Every DOS file call of every path through setup, made to fail one at a
// time: each run is held against the same path run clean, by the rule that
// the call's file and purpose give. Three places judge their calls (the
// settings file's open, the disk-space probe, and the options file, whose
// failures end in the disk-space message so that exit code 0 always means a
// complete file); the info file's loading and size check judge theirs; every
// other failure must change nothing but the one file it touched.
#include <gtest/gtest.h>

#include <cstdio>

#include "build_settings.h"
#include "demo_run.h"
#include "tests/common/expected.h"

namespace {

using demo::DemoRun;
using scripted::KEY_ENTER;
using scripted::KEY_ESC;
using scripted::KEY_HOME;

struct PathCase {
    const char* name;
    std::string commandTail;
    std::vector<std::pair<std::string, std::string>> environment;
    bool withSettings;    // the settings of an earlier run
    bool earlierOptions;  // an options file of an earlier run
    bool longerInfoFile;  // one byte more than shipped: the info check asks
    // Keys enough for this path, and also for the first run it becomes when
    // the settings cannot be opened (Enter then takes the silent device the
    // device menu offers first).
    std::vector<uint16_t> keys;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<uint16_t> START_TWICE = {KEY_ENTER, KEY_ENTER};

// clang-format off
const PathCase pathCases[] = {
//   name                      tail   environment                 settings earlier longer keys
    {"Unattended",             "go",  {},                         true,    true,   false, START_TWICE},
    {"InteractiveFirstRun",    "",    {{"BLASTER", "A220 I5 D1"}}, false,  false,  false,
     // Home takes the first Sound Blaster; rate, port, IRQ and DMA keep
     // their starting values; then the demo is started.
     {KEY_HOME, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER, KEY_ENTER}},
    {"InteractiveWithSettings", "",   {},                         true,    true,   false, START_TWICE},
    {"InteractiveQuit",        "",    {},                         true,    false,  false, {KEY_ESC, KEY_ESC}},
    {"Help",                   "/?",  {},                         true,    true,   false, {}},
    {"InfoCheckYes",           "go",  {},                         true,    false,  true,
     {scripted::keyFor('y'), KEY_ENTER, KEY_ENTER}},
};
// clang-format on

// What the info check writes on this path when every file call succeeds.
std::string infoCheckOutput(const PathCase& c) {
    if (!c.longerInfoFile) {
        return "\r\n";
    }
    return expected::sizeComplaint(SHIPPED_INFO_FILE_SIZE + 1) + expected::TRY_PROMPT +
           expected::WIPE + "\r\n";
}

struct Variant {
    int failCall = 0;
    uint16_t failError = 0;
    bool withoutSettings = false;  // the reference for a settings file that cannot be opened
    bool answerCheck = false;      // one more yes in front, for a check that now asks
};

DemoRun runPath(const PathCase& c, const Variant& v) {
    scripted::TempFolder folder;
    folder.write(demo::INFO_FILE, expected::shippedInfoFile() + (c.longerInfoFile ? "!" : ""));
    if (c.withSettings && !v.withoutSettings) {
        folder.write(demo::SETTINGS_FILE, expected::STORED_SETTINGS);
    }
    if (c.earlierOptions) {
        folder.write(demo::OPTIONS_FILE, "; options of an earlier run\r\n/d:GUS\r\n");
    }
    scripted::Machine machine;
    machine.commandTail = c.commandTail;
    machine.environment = c.environment;
    machine.failFileCall = v.failCall;
    machine.failError = v.failError;
    std::vector<uint16_t> keys = c.keys;
    if (v.answerCheck) {
        keys.insert(keys.begin(), scripted::keyFor('y'));
    }
    return demo::runIn(folder, machine, keys, [] { programMain(); });
}

// What a call is for, read off the clean run's sequence of calls.
enum class Role {
    INFO_LOAD,           // reading the info text at start-up
    INFO_CHECK_MEASURE,  // the size check's open and moves
    INFO_CHECK_CLOSE,
    SETTINGS_OPEN,
    SETTINGS_READ,
    SETTINGS_LOAD_CLOSE,
    PROBE,  // the probe's create, writes and close
    PROBE_DELETE,
    SAVE_CREATE,
    SAVE_WRITE,
    SAVE_CLOSE,
    OPTIONS,  // the options file's create, writes and close
    UNEXPECTED,
};

const char* roleName(Role role) {
    switch (role) {
        case Role::INFO_LOAD:
            return "info text loading";
        case Role::INFO_CHECK_MEASURE:
            return "info check open/move";
        case Role::INFO_CHECK_CLOSE:
            return "info check close";
        case Role::SETTINGS_OPEN:
            return "settings open";
        case Role::SETTINGS_READ:
            return "settings read";
        case Role::SETTINGS_LOAD_CLOSE:
            return "settings close after reading";
        case Role::PROBE:
            return "disk-space probe";
        case Role::PROBE_DELETE:
            return "probe delete";
        case Role::SAVE_CREATE:
            return "settings save create";
        case Role::SAVE_WRITE:
            return "settings save write";
        case Role::SAVE_CLOSE:
            return "settings save close";
        case Role::OPTIONS:
            return "options file";
        case Role::UNEXPECTED:
            return "a call no rule names";
    }
    return "?";
}

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::vector<Role> rolesOf(const std::vector<demo::FileCall>& calls) {
    std::vector<Role> roles;
    bool infoLoaded = false;
    int optionsCreates = 0;
    bool settingsSaving = false;
    for (const demo::FileCall& f : calls) {
        Role role = Role::UNEXPECTED;
        if (sameName(f.name, demo::INFO_FILE)) {
            if (!infoLoaded) {
                role = Role::INFO_LOAD;
                infoLoaded = f.call == "close";
            } else if (f.call == "open" || f.call == "seek") {
                role = Role::INFO_CHECK_MEASURE;
            } else if (f.call == "close") {
                role = Role::INFO_CHECK_CLOSE;
            }
        } else if (sameName(f.name, demo::SETTINGS_FILE)) {
            if (f.call == "open") {
                role = Role::SETTINGS_OPEN;
            } else if (f.call == "read") {
                role = Role::SETTINGS_READ;
            } else if (f.call == "create") {
                role = Role::SAVE_CREATE;
                settingsSaving = true;
            } else if (f.call == "write" && settingsSaving) {
                role = Role::SAVE_WRITE;
            } else if (f.call == "close") {
                role = settingsSaving ? Role::SAVE_CLOSE : Role::SETTINGS_LOAD_CLOSE;
            }
        } else if (sameName(f.name, demo::OPTIONS_FILE)) {
            if (f.call == "create") {
                ++optionsCreates;
            }
            if (f.call == "delete") {
                role = optionsCreates == 1 ? Role::PROBE_DELETE : Role::UNEXPECTED;
            } else if (f.call == "create" || f.call == "write" || f.call == "close") {
                role = optionsCreates == 1 ? Role::PROBE : Role::OPTIONS;
            }
        }
        roles.push_back(role);
    }
    return roles;
}

demo::FolderState without(demo::FolderState state, const std::string& name) {
    state.erase(name);
    return state;
}

demo::FolderState with(demo::FolderState state, const std::string& name,
                       const demo::FolderState& from) {
    auto found = from.find(name);
    if (found == from.end()) {
        state.erase(name);
    } else {
        state[name] = found->second;
    }
    return state;
}

bool endedCleanly(int code) {
    return code == 0 || code == 1;
}

class EveryFileCallFailing : public ::testing::TestWithParam<std::tuple<PathCase, uint16_t>> {};

TEST_P(EveryFileCallFailing, EndsAsTheFileChecksSay) {
    const PathCase& c = std::get<0>(GetParam());
    const uint16_t error = std::get<1>(GetParam());

    const DemoRun clean = runPath(c, Variant{});
    ASSERT_TRUE(endedCleanly(clean.exitCode()))
        << "the clean run ended with " << clean.exitCode() << ": " << clean.result.report;
    const std::vector<Role> roles = rolesOf(clean.calls);
    ASSERT_FALSE(roles.empty());
    Variant noSettings;
    noSettings.withoutSettings = true;
    const DemoRun firstRun = runPath(c, noSettings);

    const std::string bannerAndCheck = expected::BANNER + infoCheckOutput(c);
    ASSERT_EQ(clean.output().compare(0, bannerAndCheck.size(), bannerAndCheck), 0)
        << c.name << ": the clean run's output does not begin as expected";

    int covered = 0;
    for (size_t n = 1; n <= roles.size(); ++n) {
        const Role role = roles[n - 1];
        const demo::FileCall& call = clean.calls[n - 1];
        Variant v;
        v.failCall = static_cast<int>(n);
        v.failError = error;
        v.answerCheck = role == Role::INFO_CHECK_MEASURE && !c.longerInfoFile;
        const DemoRun failed = runPath(c, v);
        const std::string where = std::string(c.name) + ", call " + std::to_string(n) + " of " +
                                  std::to_string(roles.size()) + " (" + call.call + " " +
                                  call.name + ", " + roleName(role) + ") failing";
        ASSERT_NE(role, Role::UNEXPECTED) << where;
        ASSERT_TRUE(endedCleanly(failed.exitCode()))
            << where << ": ended with " << failed.exitCode() << " " << failed.result.report
            << "\noutput: " << failed.output();

        std::string output = clean.output();
        int exitCode = clean.exitCode();
        demo::FolderState after = clean.after;
        switch (role) {
            case Role::INFO_LOAD:
                output = expected::NOT_FOUND;
                exitCode = 1;
                after = failed.before;
                break;
            case Role::INFO_CHECK_MEASURE:
                output = expected::BANNER + expected::CANT_SEE + expected::TRY_PROMPT +
                         expected::WIPE + "\r\n" + clean.output().substr(bannerAndCheck.size());
                break;
            case Role::SETTINGS_OPEN:
            case Role::SETTINGS_READ:
                // As if there were no settings file: a record that did not
                // arrive whole is not taken for one. A run that never saves
                // leaves the old file where it was.
                output = firstRun.output();
                exitCode = firstRun.exitCode();
                after = with(
                    firstRun.after, demo::SETTINGS_FILE,
                    firstRun.after.count(demo::SETTINGS_FILE) ? firstRun.after : failed.before);
                break;
            case Role::PROBE:
                output = bannerAndCheck + expected::DISK_SPACE;
                exitCode = 1;
                after = without(failed.before, demo::OPTIONS_FILE);
                break;
            case Role::PROBE_DELETE:
                // The probe's two lines stay where the run does not write
                // the options file itself.
                if (!clean.after.count(demo::OPTIONS_FILE)) {
                    after[demo::OPTIONS_FILE] = expected::OPTIONS_HEADER;
                }
                break;
            case Role::SAVE_CREATE:
                after = with(after, demo::SETTINGS_FILE, failed.before);
                break;
            case Role::SAVE_WRITE:
                // Created, so truncated, and then nothing arrived: the next
                // run takes the empty file for none.
                after[demo::SETTINGS_FILE] = "";
                break;
            case Role::OPTIONS:
                output = clean.output() + expected::DISK_SPACE;
                exitCode = 1;
                after = without(clean.after, demo::OPTIONS_FILE);
                break;
            case Role::INFO_CHECK_CLOSE:
            case Role::SETTINGS_LOAD_CLOSE:
            case Role::SAVE_CLOSE:
            case Role::UNEXPECTED:
                break;
        }
        EXPECT_EQ(failed.exitCode(), exitCode) << where;
        EXPECT_EQ(failed.output(), output) << where;
        EXPECT_EQ(demo::differences(failed.after, after), "") << where;
        ++covered;
    }
    std::printf("%s, error %u: %d of %zu file calls failed one at a time\n", c.name, error, covered,
                roles.size());
}

// Error 0: each call fails the way a real disk makes it fail (a write by
// writing nothing); access denied: every call, writes included, reports an
// error with the carry flag.
INSTANTIATE_TEST_SUITE_P(Paths, EveryFileCallFailing,
                         ::testing::Combine(::testing::ValuesIn(pathCases),
                                            ::testing::Values(uint16_t{0},
                                                              DOS_ERROR_ACCESS_DENIED)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == 0 ? "_AsADiskFails"
                                                                  : "_AccessDenied");
                         });

}  // namespace
