// What the tests of setup's runs expect, written out from what the program
// must do and never taken from its own sources (a test that shared the
// program's strings would agree with a wrong one): its console messages byte
// for byte (from console_texts.txt, shared with the end-to-end tests), one
// stored settings record with the options file it gives, and the info file
// as the demo ships it.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "build_settings.h"

namespace expected {

// The text called `name` in tests/common/console_texts.txt, which the
// end-to-end tests read too. A name the file lacks, or a text it spells
// wrong, ends the test program at once: a test must not pass against an
// empty text.
inline std::string consoleText(const std::string& name) {
    const auto fail = [&](const char* why) {
        std::fprintf(stderr, "console_texts.txt, %s: %s\n", name.c_str(), why);
        std::abort();
    };
    std::ifstream in(SKYWHIRL_SOURCE_DIR "/tests/common/console_texts.txt", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.compare(0, name.size() + 1, name + " ") != 0) {
            continue;
        }
        const std::string quoted = line.substr(name.size() + 1);
        if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
            fail("the text is not in double quotes");
        }
        std::string text;
        for (size_t at = 1; at + 1 < quoted.size(); ++at) {
            if (quoted[at] != '\\') {
                text += quoted[at];
                continue;
            }
            const char escape = at + 2 < quoted.size() ? quoted[++at] : '\0';
            if (escape == 'r') {
                text += '\r';
            } else if (escape == 'n') {
                text += '\n';
            } else if (escape == '"' || escape == '\\') {
                text += escape;
            } else if (escape == 'x' && at + 3 < quoted.size() &&
                       std::isxdigit(static_cast<unsigned char>(quoted[at + 1])) &&
                       std::isxdigit(static_cast<unsigned char>(quoted[at + 2]))) {
                text += static_cast<char>(std::stoi(quoted.substr(at + 1, 2), nullptr, 16));
                at += 2;
            } else {
                fail("an escape other than \\r \\n \\\" \\\\ \\xHH");
            }
        }
        return text;
    }
    fail("no such text");
    return "";
}

const std::string BANNER = consoleText("BANNER");
const std::string NOT_FOUND = consoleText("NOT_FOUND");
const std::string DISK_SPACE = consoleText("DISK_SPACE");

// The info file's check: what it says of a file that is missing or of
// another size, the question, and what a no ends with.
const std::string CANT_SEE = consoleText("CANT_SEE");
inline std::string sizeComplaint(long actual) {
    return "The file SKYWHIRL.NFO should be " + std::to_string(SHIPPED_INFO_FILE_SIZE) +
           " bytes, but is " + std::to_string(actual) + " bytes.\r\n";
}
const std::string TRY_PROMPT = consoleText("TRY_PROMPT");
const std::string CLEAN_COPY =
    "\r\nGet a clean copy of the demo from " + std::string(DISTRIBUTION_POINT) + ".\r\n";

// The machine checks: each message, the question, and the farewell of a no.
const std::string NO_VGA = consoleText("NO_VGA");
const std::string VGA_FAREWELL = consoleText("VGA_FAREWELL");
const std::string NO_386 = consoleText("NO_386");
const std::string CPU_FAREWELL = consoleText("CPU_FAREWELL");
const std::string CONTINUE_PROMPT = consoleText("CONTINUE_PROMPT");

// CR, 46 blanks, CR LF: over a prompt answered with yes.
const std::string WIPE = "\r" + std::string(46, ' ') + "\r\n";

// The options file's first two lines, which the disk-space probe writes too.
const std::string OPTIONS_HEADER = consoleText("OPTIONS_HEADER");

// Device 2 (Sound Blaster Pro, stereo) at 220h, IRQ 5, DMA 1, 22000 Hz, as
// the settings file holds it, and the options file for it.
const std::string STORED_SETTINGS = std::string("\x02\xF0\x55\x20\x02\x05\x00\x01\x00", 9);
const std::string OPTIONS_FOR_STORED =
    OPTIONS_HEADER +
    "/d:DMA-SB-Stereo\r\n/port:544\r\n/irq:5\r\n/dma:1\r\n/f:22000\r\n"
    "\r\n/nobf\r\n/v:80\r\n  skywhirl.mod /sh:skywhirl.exe\r\n";

inline std::string shippedInfoFile() {
    std::ifstream in(SKYWHIRL_SOURCE_DIR "/demo/SKYWHIRL.NFO", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace expected
