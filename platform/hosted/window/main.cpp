// The process entry of the hosted programs in a window: the window front
// end, the emulated PC described by HOSTED_PC, and the program on it.
// SKYWHIRL_WINDOW_PROGRAM names the program this entry is built for.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/hosted/machine.h"
#include "platform/hosted/window/window.h"
#include "platform/platform.h"

extern char** environ;

int main(int argc, char** argv) {
    const char* name = argc > 0 && argv[0] != nullptr ? argv[0] : "setup-window";
    if (const char* slash = std::strrchr(name, '/')) {
        name = slash + 1;
    }
    // HOSTED_PC describes the PC, not the program: a mistake in it costs
    // one line before any window opens.
    hosted::MachineDescription description;
    std::string error;
    if (!hosted::parseMachineDescription(std::getenv("HOSTED_PC"), description, error)) {
        window::failWithMessage(name, error.c_str());
    }
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    window::openWindow(name, SKYWHIRL_WINDOW_PROGRAM);
    hosted::attachFrontEnd(&window::windowFrontEnd());
    hosted::powerOn(description, hosted::commandTailFromArguments(argc, argv), environment);
    programMain();
}
