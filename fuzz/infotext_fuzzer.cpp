// Any bytes as SKYWHIRL.NFO, read by loadInfoText and then shown by the
// viewer: the entries must be what a plain reading of the format gives (cut
// at the end mark, split at CRs that take one LF after them, 80 characters
// a line, 198 lines kept), every failed file call must end the program with
// its one message, every entry must be drawn in the colour its indentation
// gives with nothing written beside its row, and drawing and scrolling
// whatever was read must stay inside video memory and end at the Esc.
//
// Input: byte 0 picks the file call that fails (0: none; n: the n-th, when
// the load makes that many); the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"
#include "tests/common/info_reference.h"
#include "viewer/infotext.h"
#include "viewer/viewer.h"

namespace {

constexpr uint8_t MAKE_ESC = 0x01;
const char NOT_FOUND[] = "SKYWHIRL.NFO not found, aborting...\r\n";

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "info text fuzzer: %s\n", what.c_str());
    std::abort();
}

// The attribute of each of the 80 columns of a drawn line: blanks in front
// of the first character black, then by where that character stands (column
// 2 dark grey, a "-" light green, column 10 yellow up to its first "-" or
// ":", column 17 white, anywhere else cyan).
std::vector<uint8_t> referenceAttributes(const std::string& line) {
    std::vector<uint8_t> attributes(80, 0);
    uint8_t attribute = 0;
    for (size_t i = 0; i < 80; ++i) {
        const bool inText = i < line.size();
        const char ch = inText ? line[i] : ' ';
        const size_t column = i + 1;
        if (inText && attribute == 0 && ch != ' ') {
            attribute = column == 2    ? 8
                        : ch == '-'    ? 10
                        : column == 10 ? 14
                        : column == 17 ? 15
                                       : 3;
        }
        attributes[i] = attribute;
        if (inText && attribute == 14 && (ch == '-' || ch == ':')) {
            attribute = 3;
        }
    }
    return attributes;
}

// Draws every entry where the viewer puts it (entry i on row 50 + i,
// counted from 1, as far as 32 KB go) over video memory filled with a
// canary, and checks each row's characters and colours and that nothing
// beside the rows changed.
void checkDrawnLines() {
    constexpr uint8_t CANARY = 0xA5;
    constexpr unsigned ROW_BYTES = 160;
    constexpr unsigned FIRST_ROW_BYTE = 50 * ROW_BYTES;
    constexpr int DRAWABLE_ENTRIES = 154;
    const int drawn = infoLineCount < DRAWABLE_ENTRIES ? infoLineCount : DRAWABLE_ENTRIES;
    scripted::reset(scripted::Machine{});
    scripted::run([drawn] {
        std::memset(videoMemory(), CANARY, VIDEO_MEMORY_SIZE);
        for (int i = 1; i <= drawn; ++i) {
            drawInfoLine(static_cast<int16_t>(i + 50), infoText[i]);
        }
    });
    const uint8_t* bytes = scripted::videoMemoryBytes();
    const unsigned end = FIRST_ROW_BYTE + static_cast<unsigned>(drawn) * ROW_BYTES;
    for (unsigned b = 0; b < VIDEO_MEMORY_SIZE; ++b) {
        if ((b < FIRST_ROW_BYTE || b >= end) && bytes[b] != CANARY) {
            fail("byte " + std::to_string(b) + " of video memory, outside the drawn rows, changed");
        }
    }
    for (int i = 1; i <= drawn; ++i) {
        const std::string line(infoText[i].chars, infoText[i].length);
        const std::vector<uint8_t> attributes = referenceAttributes(line);
        const uint8_t* row = bytes + FIRST_ROW_BYTE + (i - 1) * ROW_BYTES;
        for (size_t c = 0; c < 80; ++c) {
            const uint8_t ch = c < line.size() ? static_cast<uint8_t>(line[c]) : ' ';
            if (row[2 * c] != ch || row[2 * c + 1] != attributes[c]) {
                fail("entry " + std::to_string(i) + ", column " + std::to_string(c + 1) +
                     ": attribute " + std::to_string(row[2 * c + 1]) + ", the rule gives " +
                     std::to_string(attributes[c]));
            }
        }
    }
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
    const std::vector<std::string> expected = reference::infoLines(file);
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

    checkDrawnLines();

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
