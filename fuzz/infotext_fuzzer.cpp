// Any bytes as SKYWHIRL.NFO, read by loadInfoText and then shown by the
// viewer: the entries must be what a plain reading of the format gives (cut
// at the end mark, split at CRs that take one LF after them, 80 characters
// a line, 198 lines kept), every failed file call must end the program with
// its one message, and drawing and scrolling whatever was read must stay
// inside video memory and end at the Esc.
//
// Input: byte 0 picks the file call that fails (0: none; n: the n-th, when
// the load makes that many); the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/hosted/scripted.h"
#include "platform/platform.h"
#include "viewer/infotext.h"
#include "viewer/viewer.h"

namespace {

constexpr size_t KEPT_LINES = 198;
constexpr uint8_t MAKE_ESC = 0x01;
const char NOT_FOUND[] = "SKYWHIRL.NFO not found, aborting...\r\n";

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "info text fuzzer: %s\n", what.c_str());
    std::abort();
}

std::vector<std::string> referenceLines(const std::string& file) {
    const std::string text = file.substr(0, file.find('\x1A'));
    std::vector<std::string> lines;
    size_t at = 0;
    do {
        const size_t cr = text.find('\r', at);
        const std::string line = text.substr(at, cr == std::string::npos ? cr : cr - at);
        lines.push_back(line.substr(0, 80));
        if (cr == std::string::npos) {
            break;
        }
        at = cr + 1;
        if (at < text.size() && text[at] == '\n') {
            ++at;
        }
    } while (at < text.size());
    if (lines.size() > KEPT_LINES) {
        lines.resize(KEPT_LINES);
    }
    return lines;
}

void resetModuleState() {
    for (auto& line : infoText) {
        line = CountedString<80>{};
    }
    infoLineCount = 0;
    infoScrollLine = 0;
    pendingScanCode = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const int failing = data[0];
    const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
    scripted::TempFolder folder;
    folder.write(INFO_FILE_NAME, file);

    scripted::Machine machine;
    machine.failFileCall = failing;
    resetModuleState();
    scripted::reset(machine);
    const scripted::Outcome loaded = scripted::run([] { loadInfoText(); });
    const int calls = scripted::fileCallCount();

    if (failing != 0 && failing <= calls) {
        if (loaded.exitCode != 1 || loaded.standardOutput != NOT_FOUND) {
            fail("file call " + std::to_string(failing) + " failed, and the load ended with " +
                 std::to_string(loaded.exitCode) + " and output '" + loaded.standardOutput + "'");
        }
        return 0;
    }
    if (loaded.exitCode != scripted::RETURNED || !loaded.standardOutput.empty()) {
        fail("a clean load ended with " + std::to_string(loaded.exitCode));
    }
    const std::vector<std::string> expected = referenceLines(file);
    if (infoLineCount != static_cast<int16_t>(2 + expected.size())) {
        fail(std::to_string(infoLineCount) + " entries, the format gives " +
             std::to_string(2 + expected.size()));
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        const CountedString<80>& entry = infoText[3 + i];
        if (std::string(entry.chars, entry.length) != expected[i]) {
            fail("entry " + std::to_string(3 + i) + " differs from the format's line");
        }
    }
    if (infoScrollLine != 800) {
        fail("resting position " + std::to_string(infoScrollLine) + " after a load");
    }

    // What was read, drawn and scrolled through once.
    scripted::reset(scripted::Machine{});
    pendingScanCode = MAKE_ESC;
    const scripted::Outcome shown = scripted::run([] { runInfoViewer(); });
    if (shown.exitCode != scripted::RETURNED) {
        fail("the viewer ended with " + std::to_string(shown.exitCode));
    }
    const auto& last = scripted::frameLog().back();
    if (last.startAddress != 0 || last.presetRowScan != 0) {
        fail("the viewer did not bring the display back to line 0");
    }
    return 0;
}
