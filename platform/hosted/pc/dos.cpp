// The emulated DOS apart from its files (dos_files.cpp): the environment, the
// command tail in the PSP, the console string output, the vector calls and
// the program's exit.
#include <cstring>
#include <string>
#include <vector>

#include "platform/hosted/pc/pc.h"

namespace hosted {
namespace {

constexpr size_t MAX_ENVIRONMENT_VALUE = 255;
constexpr size_t MAX_COMMAND_TAIL = 126;       // the PSP's 128 bytes less the count and the CR
constexpr size_t MAX_DISPLAY_STRING = 0xFFFF;  // one segment

struct Dos {
    std::string commandTail;
    std::vector<std::string> environment;  // NAME=value
};

Dos dos;

std::string upperCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// The entry for `name`. COMMAND.COM's SET files names in upper case; a Linux
// environment may hold several spellings, of which the upper-case one is
// the DOS one.
const std::string* environmentEntry(const char* name) {
    const std::string wanted = upperCase(name);
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::string& entry : dos.environment) {
            size_t equals = entry.find('=');
            if (equals == std::string::npos) {
                continue;
            }
            std::string entryName = entry.substr(0, equals);
            if ((pass == 0 && entryName == wanted) ||
                (pass == 1 && upperCase(entryName) == wanted)) {
                return &entry;
            }
        }
    }
    return nullptr;
}

}  // namespace

void powerOnDos(const std::string& commandTail, const std::vector<std::string>& environment) {
    dos.commandTail = commandTail.substr(0, MAX_COMMAND_TAIL);
    dos.environment = environment;
    resetFiles(0, 0);
}

// DOS's shell passes what follows the program's name on the command line,
// the blank before the first parameter included: "setup go" gives " go".
std::string commandTailFromArguments(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc && tail.size() < MAX_COMMAND_TAIL; ++i) {
        tail += ' ';
        tail += argv[i];
    }
    if (tail.size() > MAX_COMMAND_TAIL) {
        tail.resize(MAX_COMMAND_TAIL);
    }
    return tail;
}

}  // namespace hosted

// ---------------------------------------------------------------- platform.h: DOS (int 21h)

void dosDisplayString(const char* text) {
    hosted::interruptiblePoint();
    size_t length = 0;
    while (length < hosted::MAX_DISPLAY_STRING && text[length] != '$') {
        ++length;
    }
    hosted::writeConsole(reinterpret_cast<const uint8_t*>(text), length);
}

uint16_t dosEnvironmentValue(const char* name, char* value, uint16_t capacity) {
    hosted::interruptiblePoint();
    const std::string* found = hosted::environmentEntry(name);
    if (found == nullptr) {
        return 0;
    }
    std::string text = found->substr(found->find('=') + 1);
    size_t length = text.size();
    if (length > hosted::MAX_ENVIRONMENT_VALUE) {
        length = hosted::MAX_ENVIRONMENT_VALUE;
    }
    if (length > capacity) {
        length = capacity;
    }
    std::memcpy(value, text.data(), length);
    return static_cast<uint16_t>(length);
}

uint8_t dosCommandTail(char* tail, uint8_t capacity) {
    hosted::interruptiblePoint();
    const std::string& text = hosted::dos.commandTail;
    size_t length = text.size() < capacity ? text.size() : capacity;
    std::memcpy(tail, text.data(), length);
    return static_cast<uint8_t>(length);
}

void dosExit(uint8_t code) {
    hosted::closeAllFiles();
    // The program's last drawing stays on the screen after it: the display
    // goes on to the frame that shows it.
    hosted::showLastPicture();
    hosted::frontEnd().exitProgram(code);
}

InterruptVector dosGetVector(uint8_t number) {
    hosted::interruptiblePoint();
    return hosted::interruptVector(number);
}

void dosSetVector(uint8_t number, InterruptVector vector) {
    hosted::interruptiblePoint();
    // DOS sets a vector with interrupts off, so no interrupt ever sees half
    // of it.
    hosted::setInterruptVector(number, vector);
}
