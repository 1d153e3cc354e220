// Learns what the core's tunepick does and writes it down as the tables of
// the 8086 TUNEPICK.COM. The compiler can only make 386 code, so the DOS
// program is a small hand-written 8086 program that plays back a table:
// set a video mode, show a text, wait for a key the table knows, do its
// renames, exit with its code. This tool links the very tunepick/tunepick.cpp
// that the hosted build runs against a recording machine, plays every key
// and every rename outcome to it, and writes what it saw as an assembly
// include. Whatever the core does that such a table cannot say (another
// service, a choice that depends on the scan code or on a rename's result, a
// key that leaves state behind) stops the build with the reason.
//
// Usage: trace_core OUTPUT.inc
#include <stdint.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

enum class Service { SET_VIDEO_MODE, DISPLAY_STRING, READ_KEY, RENAME, EXIT };

struct Call {
    Service service;
    std::string text;  // DISPLAY_STRING: up to and with its "$"; RENAME: from
    std::string to;    // RENAME
    int value;         // SET_VIDEO_MODE: the mode; EXIT: the code

    bool operator==(const Call& other) const {
        return service == other.service && text == other.text && to == other.to &&
               value == other.value;
    }
};

typedef std::vector<Call> Calls;

// What one run is given: its keys, and which of its renames fail (bit n for
// the n-th rename).
struct Script {
    std::vector<uint16_t> keys;
    uint32_t failingRenames;
};

struct OutOfKeys {};  // the program waits for a key the script does not have
struct Ended {};      // the program called dosExit

const Script* script;
size_t nextKey;
int renamesDone;
Calls calls;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "trace_core: %s\n", why.c_str());
    std::exit(1);
}

// Runs the core once; returns its calls and whether it ended (rather than
// waiting for one more key).
Calls run(const Script& given, bool& ended) {
    script = &given;
    nextKey = 0;
    renamesDone = 0;
    calls.clear();
    ended = false;
    try {
        programMain();
    } catch (const OutOfKeys&) {
    } catch (const Ended&) {
        ended = true;
    }
    return calls;
}

std::string describe(const Call& call) {
    switch (call.service) {
        case Service::SET_VIDEO_MODE:
            return "set video mode " + std::to_string(call.value);
        case Service::DISPLAY_STRING:
            return "display a string";
        case Service::READ_KEY:
            return "read a key";
        case Service::RENAME:
            return "rename " + call.text + " to " + call.to;
        case Service::EXIT:
            return "exit with " + std::to_string(call.value);
    }
    return "?";
}

// What a key does to a waiting program: nothing (it waits for the next),
// or renames and an exit code.
struct Outcome {
    bool chooses;
    std::vector<std::pair<std::string, std::string>> renames;
    int exitCode;

    bool operator==(const Outcome& other) const {
        return chooses == other.chooses && renames == other.renames && exitCode == other.exitCode;
    }
};

// The calls of a run after the menu and the first key's read.
Outcome outcomeOf(const Calls& after, bool ended, const std::string& what) {
    Outcome outcome{false, {}, 0};
    if (!ended) {
        if (after.size() == 1 && after[0].service == Service::READ_KEY) {
            return outcome;
        }
        fail(what + ": after the key the program neither waits for the next key nor ends");
    }
    outcome.chooses = true;
    for (size_t i = 0; i + 1 < after.size(); ++i) {
        if (after[i].service != Service::RENAME) {
            fail(what + ": the program does \"" + describe(after[i]) +
                 "\" after the key; the 8086 program only renames");
        }
        outcome.renames.push_back({after[i].text, after[i].to});
    }
    outcome.exitCode = after.back().value;
    return outcome;
}

void writeBytes(FILE* out, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::fprintf(out, "%s0x%02X", i % 16 == 0 ? "\n    .byte " : ", ",
                     static_cast<unsigned char>(bytes[i]));
    }
    std::fprintf(out, "\n");
}

}  // namespace

// ---------------------------------------------------------------- the recording machine

void biosSetVideoMode(uint8_t mode) {
    calls.push_back({Service::SET_VIDEO_MODE, "", "", mode});
}

void dosDisplayString(const char* text) {
    std::string shown;
    for (size_t i = 0;; ++i) {
        if (i == 0x10000) {
            fail("the displayed string has no \"$\" within 64 KB");
        }
        shown += text[i];
        if (text[i] == '$') {
            break;
        }
    }
    calls.push_back({Service::DISPLAY_STRING, shown, "", 0});
}

uint16_t biosReadKey() {
    calls.push_back({Service::READ_KEY, "", "", 0});
    if (nextKey == script->keys.size()) {
        throw OutOfKeys{};
    }
    return script->keys[nextKey++];
}

DosResult dosRename(const char* from, const char* to) {
    calls.push_back({Service::RENAME, from, to, 0});
    const bool failed = (script->failingRenames >> renamesDone++) & 1;
    return {failed, failed ? DOS_ERROR_FILE_NOT_FOUND : uint16_t{0}};
}

void dosExit(uint8_t code) {
    calls.push_back({Service::EXIT, "", "", code});
    throw Ended{};
}

// ---------------------------------------------------------------- the tables

int main(int argc, char** argv) {
    if (argc != 2) {
        fail("usage: trace_core OUTPUT.inc");
    }
    bool ended = false;
    const Calls start = run({{}, 0}, ended);
    if (ended || start.size() != 3 || start[0].service != Service::SET_VIDEO_MODE ||
        start[1].service != Service::DISPLAY_STRING || start[2].service != Service::READ_KEY) {
        fail(
            "the program no longer starts by setting a video mode, showing one string and "
            "waiting for a key; the 8086 program does only that");
    }
    const int videoMode = start[0].value;
    const std::string menuText = start[1].text;

    // Only the character code may count: the 8086 program looks at AL alone.
    const uint8_t scanCodes[] = {0x00, 0x02, 0x1C, 0x48, 0x4F, 0xE0};
    std::map<int, Outcome> choices;
    std::vector<int> ignored;
    for (int character = 0; character < 256; ++character) {
        const std::string what = "character " + std::to_string(character);
        Outcome first{};
        for (size_t i = 0; i < sizeof(scanCodes); ++i) {
            const Calls got =
                run({{static_cast<uint16_t>(scanCodes[i] << 8 | character)}, 0}, ended);
            const Outcome outcome = outcomeOf(Calls(got.begin() + 3, got.end()), ended, what);
            if (i == 0) {
                first = outcome;
            } else if (!(outcome == first)) {
                fail(what + ": the outcome depends on the scan code");
            }
        }
        if (first.chooses) {
            choices[character] = first;
        } else {
            ignored.push_back(character);
        }
    }

    // The renames' results must not matter: the 8086 program never looks.
    for (const auto& [character, outcome] : choices) {
        const uint32_t patterns = 1u << outcome.renames.size();
        for (uint32_t failing = 1; failing < patterns; ++failing) {
            const Calls got = run({{static_cast<uint16_t>(character)}, failing}, ended);
            const std::string what = "character " + std::to_string(character);
            if (!(outcomeOf(Calls(got.begin() + 3, got.end()), ended, what) == outcome)) {
                fail(what + ": what the program does depends on whether a rename failed");
            }
        }
    }

    // A key passed over must leave nothing behind: the next key does what
    // it does on its own.
    for (int skipped : ignored) {
        for (const auto& [character, outcome] : choices) {
            const Calls got =
                run({{static_cast<uint16_t>(skipped), static_cast<uint16_t>(character)}, 0}, ended);
            const std::string what = "character " + std::to_string(character) +
                                     " after character " + std::to_string(skipped);
            if (got.size() < 4 || !(Calls(got.begin(), got.begin() + 3) == start) ||
                !(outcomeOf(Calls(got.begin() + 4, got.end()), ended, what) == outcome)) {
                fail(what + ": a key that was passed over changed what came after it");
            }
        }
    }

    FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        fail(std::string("cannot write ") + argv[1]);
    }
    std::fprintf(out,
                 "# Written by trace_core from what tunepick/tunepick.cpp did on every key;\n"
                 "# rebuilt with it, never edited.\n\n"
                 "    .equ VIDEO_MODE, %d\n"
                 "    .equ CHOICE_COUNT, %zu\n\n"
                 "    .section .rodata\n"
                 "menuText:",
                 videoMode, choices.size());
    writeBytes(out, menuText);

    std::vector<std::string> names;
    auto nameLabel = [&names](const std::string& name) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                return "name" + std::to_string(i);
            }
        }
        names.push_back(name);
        return "name" + std::to_string(names.size() - 1);
    };

    std::fprintf(out, "\n# Per key: its character code, the exit code, its renames.\nchoices:\n");
    int list = 0;
    for (const auto& [character, outcome] : choices) {
        std::fprintf(out, "    .byte 0x%02X, %d\n    .word renames%d\n", character,
                     outcome.exitCode, list++);
    }
    list = 0;
    for (const auto& [character, outcome] : choices) {
        std::fprintf(out, "\n# Character 0x%02X: from, to; 0 ends the list.\nrenames%d:\n",
                     character, list++);
        for (const auto& [from, to] : outcome.renames) {
            const std::string fromLabel = nameLabel(from);
            std::fprintf(out, "    .word %s, %s\n", fromLabel.c_str(), nameLabel(to).c_str());
        }
        std::fprintf(out, "    .word 0\n");
    }
    for (size_t i = 0; i < names.size(); ++i) {
        std::string shown;
        for (char c : names[i]) {
            shown += c >= ' ' && c <= '~' ? c : '?';
        }
        std::fprintf(out, "\n# \"%s\"\nname%zu:", shown.c_str(), i);
        writeBytes(out, names[i] + '\0');
    }
    if (std::fclose(out) != 0) {
        fail(std::string("cannot write ") + argv[1]);
    }
    return 0;
}
