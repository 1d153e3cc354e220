// tunepick with each of its DOS file calls failing alone, from every state of
// the four module names and with every key: a rename that fails (a full
// directory, a write-protected disk) may keep the choice from happening, but
// it must never lose or double a module, and the program still shows its
// menu and ends with exit code 0.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"

namespace {

const char* const SLOTS[] = {"sw7_1.mod", "sw7_2.mod", "sw7_3.mod"};
const char* const ACTIVE = "skywhirl.mod";
const char* const ALL_NAMES[] = {"sw7_1.mod", "sw7_2.mod", "sw7_3.mod", "skywhirl.mod"};

using Folder = std::map<std::string, std::string>;  // name -> contents

Folder stateFor(unsigned bits) {
    Folder folder;
    for (unsigned i = 0; i < 4; ++i) {
        if (bits & (1u << i)) {
            folder[ALL_NAMES[i]] = "module first seen as " + std::string(ALL_NAMES[i]);
        }
    }
    return folder;
}

Folder readFolder(const std::string& path) {
    Folder folder;
    DIR* directory = opendir(path.c_str());
    while (struct dirent* entry = directory ? readdir(directory) : nullptr) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            std::ifstream in(path + "/" + name, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            folder[name] = bytes.str();
        }
    }
    if (directory) {
        closedir(directory);
    }
    return folder;
}

std::vector<std::string> contents(const Folder& folder) {
    std::vector<std::string> all;
    for (const auto& entry : folder) {
        all.push_back(entry.second);
    }
    std::sort(all.begin(), all.end());
    return all;
}

// The renames a choice makes, in order, as pairs of names.
std::vector<std::pair<std::string, std::string>> renamesFor(char key) {
    std::vector<std::pair<std::string, std::string>> renames;
    if (key < '1' || key > '3') {
        return renames;
    }
    for (const char* slot : SLOTS) {
        renames.push_back({ACTIVE, slot});
    }
    renames.push_back({SLOTS[key - '1'], ACTIVE});
    return renames;
}

// The folder after those renames, by DOS's rule (a rename moves only an
// existing file, and only onto a free name), with rename `failing` (1-based)
// refused whatever the folder holds.
Folder expectedAfter(Folder folder, char key, size_t failing) {
    const auto renames = renamesFor(key);
    for (size_t i = 0; i < renames.size(); ++i) {
        const auto& [from, to] = renames[i];
        if (i + 1 == failing || folder.count(from) == 0 || folder.count(to) != 0) {
            continue;
        }
        folder[to] = folder[from];
        folder.erase(from);
    }
    return folder;
}

struct Result {
    scripted::IsolatedOutcome run;
    Folder after;
};

Result runTunepick(unsigned state, char key, int failCall, uint16_t failError) {
    scripted::TempFolder folder;
    for (const auto& [name, bytes] : stateFor(state)) {
        folder.write(name, bytes);
    }
    scripted::Machine machine;
    machine.failFileCall = failCall;
    machine.failError = failError;
    scripted::reset(machine);
    scripted::typeKeys({scripted::keyFor(key)});
    Result result;
    result.run = scripted::runIsolated(programMain,
                                       [] { return std::to_string(scripted::fileCallCount()); });
    result.after = readFolder(folder.path());
    return result;
}

class EveryRenameFailing : public ::testing::TestWithParam<unsigned> {};

TEST_P(EveryRenameFailing, LosesNoModule) {
    const unsigned state = GetParam();
    const Folder before = stateFor(state);
    for (char key : {'1', '2', '3', '4'}) {
        const Result clean = runTunepick(state, key, 0, 0);
        ASSERT_EQ(clean.run.outcome.exitCode, 0) << clean.run.report;
        const size_t calls = std::stoul(clean.run.report);
        ASSERT_EQ(calls, renamesFor(key).size()) << "key " << key << ": only renames";
        ASSERT_EQ(clean.after, expectedAfter(before, key, 0)) << "key " << key;
        for (uint16_t error : {uint16_t{0}, DOS_ERROR_ACCESS_DENIED, DOS_ERROR_PATH_NOT_FOUND}) {
            for (size_t n = 1; n <= calls; ++n) {
                const Result failed = runTunepick(state, key, static_cast<int>(n), error);
                const std::string where = "state " + std::to_string(state) + ", key " + key +
                                          ", rename " + std::to_string(n) + " of " +
                                          std::to_string(calls) + " failing with error " +
                                          std::to_string(error);
                EXPECT_EQ(failed.run.outcome.exitCode, 0) << where << " " << failed.run.report;
                EXPECT_EQ(failed.run.outcome.standardOutput, clean.run.outcome.standardOutput)
                    << where;
                EXPECT_EQ(contents(failed.after), contents(before)) << where;
                EXPECT_EQ(failed.after, expectedAfter(before, key, n)) << where;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FourNames, EveryRenameFailing, ::testing::Range(0u, 16u),
                         [](const auto& info) {
                             std::string name = "State";
                             for (unsigned i = 0; i < 4; ++i) {
                                 name += (info.param & (1u << i)) ? "1" : "0";
                             }
                             return name;
                         });

}  // namespace
