// The emulated PC's board: what kind of PC it is (HOSTED_PC), powering its
// parts on for one program run, the front end and probe it is attached to,
// its clock, and the point at which the program's every call into the
// machine lets the hardware catch up.
//
// The PC keeps its own time, as a real PC does: its clock moves only where
// the program waits (a sleep to the next edge of the input status register,
// a wait for a key, the timer), and then by exactly what the program waited
// for; what the program computes between waits takes none. The front end
// paces that clock by its host's (a real one for people, a virtual one for
// tests): a busy host makes the PC late, never makes it miss a retrace. The
// display's events (frame start, retrace start) are worked off whenever the
// program enters the machine, so that what the program sees follows the
// clock exactly as a VGA's registers would.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/hosted/pc/pc.h"

namespace hosted {
namespace {

struct Board {
    FrontEnd* attachedFrontEnd = nullptr;
    Probe* attachedProbe = nullptr;
    MachineDescription description;
    int64_t clock = 0;  // nanoseconds since power-on
    std::string fault;
};

Board board;

// How far the machine's time may fall behind the host's before it moves on in
// whole frames instead of catching up: longer than a busy host's hiccup (a
// browser's tab on a loaded core stalls for a tenth of a second), shorter
// than a stop anyone would notice.
constexpr int64_t LONGEST_LAG_NS = 500 * 1000 * 1000;

// A word of HOSTED_PC as an error message may show it: the variable can hold
// any bytes, and a control byte echoed to a terminal would be obeyed, not
// seen. Every byte outside printable ASCII is written as \xNN, and a
// backslash or a quote as \\ or \", so that the quotes around the word
// still show where it ends.
constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char ASCII_DELETE = 0x7F;

std::string quotedWord(const std::string& word) {
    std::string shown = "\"";
    for (char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            shown += '\\';
            shown += c;
        } else if (byte >= FIRST_PRINTABLE && byte < ASCII_DELETE) {
            shown += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    return shown + "\"";
}

}  // namespace

void attachFrontEnd(FrontEnd* frontEnd) {
    board.attachedFrontEnd = frontEnd;
}

void attachProbe(Probe* probe) {
    board.attachedProbe = probe;
}

FrontEnd& frontEnd() {
    if (board.attachedFrontEnd == nullptr) {
        std::fputs("emulated PC: no front end attached\n", stderr);
        std::abort();
    }
    return *board.attachedFrontEnd;
}

Probe* attachedProbe() {
    return board.attachedProbe;
}

const MachineDescription& machineDescription() {
    return board.description;
}

bool parseMachineDescription(const char* hostedPc, MachineDescription& description,
                             std::string& error) {
    MachineDescription parsed;
    if (hostedPc == nullptr || *hostedPc == '\0') {
        description = parsed;
        return true;
    }
    bool cpuGiven = false;
    bool displayGiven = false;
    std::string text = hostedPc;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string word =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        bool known = true;
        bool repeated = false;
        if (word == "cpu=8086" || word == "cpu=286" || word == "cpu=386") {
            repeated = cpuGiven;
            cpuGiven = true;
            parsed.cpu = word == "cpu=8086"  ? Cpu::I8086
                         : word == "cpu=286" ? Cpu::I286
                                             : Cpu::I386;
        } else if (word.rfind("display=", 0) == 0) {
            repeated = displayGiven;
            displayGiven = true;
            std::string code = word.substr(8);
            if (code == "none") {
                parsed.displayCombination = NO_DISPLAY_FUNCTION;
            } else if (!code.empty() && code.size() <= 2 &&
                       code.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
                parsed.displayCombination = static_cast<int>(std::stoul(code, nullptr, 16));
            } else {
                known = false;
            }
        } else {
            known = false;
        }
        if (!known) {
            error = "HOSTED_PC: unknown word " + quotedWord(word) +
                    " (expected cpu=8086, cpu=286, cpu=386, display=NN in hexadecimal or "
                    "display=none, separated by commas)";
            return false;
        }
        if (repeated) {
            error = "HOSTED_PC: " + quotedWord(word.substr(0, word.find('='))) + " is given twice";
            return false;
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    description = parsed;
    return true;
}

void powerOn(const MachineDescription& description, const std::string& commandTail,
             const std::vector<std::string>& environment) {
    board.description = description;
    board.fault.clear();
    board.clock = 0;
    powerOnDisplay();
    powerOnKeyboard();
    powerOnInterruptController();
    powerOnProcessor();
    powerOnDos(commandTail, environment);
}

int64_t machineTime() {
    return board.clock;
}

void advanceClock(int64_t time) {
    if (time > board.clock) {
        board.clock = time;
    }
}

void skipFramesWhenFarBehind() {
    const int64_t behind = frontEnd().due() - board.clock;
    if (behind <= LONGEST_LAG_NS) {
        return;
    }
    // Whole frames keep the display's phase: the program's wait ends at the
    // same place in a frame as it would have.
    const int64_t frames = behind / FRAME_PERIOD_NS;
    const int64_t from = board.clock;
    board.clock += static_cast<int64_t>(static_cast<__int128>(frames) * DOTS_PER_LINE *
                                        LINES_PER_FRAME * 1000000000 / DOT_CLOCK_HZ);
    frontEnd().machineTimeSkipped(from, static_cast<uint64_t>(frames));
}

const std::string& machineFault() {
    return board.fault;
}

void fault(const std::string& message) {
    board.fault = message;
    std::fprintf(stderr, "emulated PC: %s\n", message.c_str());
    frontEnd().exitProgram(1);
}

void interruptiblePoint() {
    catchUpDisplay();
    takeKeys();
    serviceInterrupts();
}

}  // namespace hosted
