// Whole runs of setup on the scripted PC in a fresh demo folder, and what a
// run left behind: its outcome, its DOS file calls and every file of the
// folder, so that a run with a fault can be held against a clean one.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"

namespace demo {

const std::string INFO_FILE = "SKYWHIRL.NFO";
const std::string SETTINGS_FILE = "skywhirl.cfg";
const std::string OPTIONS_FILE = "skywhirl.LUO";

// Every entry of the current folder: a regular file by its bytes, anything
// else by what it is.
using FolderState = std::map<std::string, std::string>;

inline FolderState folderState(const std::string& path) {
    FolderState state;
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) {
        return state;
    }
    while (struct dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string full = path + "/" + name;
        struct stat info;
        if (lstat(full.c_str(), &info) != 0) {
            continue;
        }
        if (S_ISREG(info.st_mode)) {
            std::ifstream in(full, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            state[name] = bytes.str();
        } else {
            state[name] = S_ISDIR(info.st_mode) ? "<directory>" : "<not a file>";
        }
    }
    closedir(directory);
    return state;
}

// The entries in which two folders differ, one line each; empty when they
// are the same. Contents are shown only when short.
inline std::string differences(const FolderState& actual, const FolderState& expected) {
    auto show = [](const std::string& bytes) {
        return bytes.size() <= 64 ? "\"" + bytes + "\"" : std::to_string(bytes.size()) + " bytes";
    };
    std::string text;
    for (const auto& [name, bytes] : expected) {
        auto found = actual.find(name);
        if (found == actual.end()) {
            text += name + ": missing, expected " + show(bytes) + "\n";
        } else if (found->second != bytes) {
            text += name + ": " + show(found->second) + ", expected " + show(bytes) + "\n";
        }
    }
    for (const auto& [name, bytes] : actual) {
        if (expected.count(name) == 0) {
            text += name + ": " + show(bytes) + ", expected no such entry\n";
        }
    }
    return text;
}

// One DOS file call as the scripted PC logged it.
struct FileCall {
    std::string call;
    std::string name;
};

inline std::vector<FileCall> parseTrace(const std::string& trace) {
    std::vector<FileCall> calls;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        size_t blank = line.find(' ');
        calls.push_back(FileCall{line.substr(0, blank),
                                 blank == std::string::npos ? "" : line.substr(blank + 1)});
    }
    return calls;
}

struct DemoRun {
    scripted::IsolatedOutcome result;
    std::vector<FileCall> calls;
    FolderState before;
    FolderState after;

    int exitCode() const { return result.outcome.exitCode; }
    const std::string& output() const { return result.outcome.standardOutput; }
};

// Runs `body` (a program's programMain) as DOS would start it, on a machine
// as `machine` describes, with `keys` typed, in the folder `folder`.
template <typename Body>
DemoRun runIn(const scripted::TempFolder& folder, const scripted::Machine& machine,
              const std::vector<uint16_t>& keys, Body body) {
    DemoRun run;
    run.before = folderState(folder.path());
    scripted::reset(machine);
    scripted::typeKeys(keys);
    run.result = scripted::runIsolated(body, [] { return scripted::fileCallTrace(); });
    run.calls = parseTrace(run.result.report);
    run.after = folderState(folder.path());
    return run;
}

}  // namespace demo
