// The process entry of the hosted programs: the terminal front end, the
// emulated PC described by HOSTED_PC, and the program on it. Kept alone in
// its file so that test programs linking the front end keep their own main.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/hosted/machine.h"
#include "platform/hosted/terminal/terminal.h"
#include "platform/platform.h"

extern char** environ;

int main(int argc, char** argv) {
    terminal::prepareProcess(argc > 0 ? argv[0] : nullptr);

    // HOSTED_PC describes the PC and HOSTED_PIPE_GRACE_MS its front end,
    // not the program: they are read before the terminal is touched, so a
    // mistake in them costs nothing but one line.
    hosted::MachineDescription description;
    std::string error;
    if (!hosted::parseMachineDescription(std::getenv("HOSTED_PC"), description, error) ||
        !terminal::setPipedInputGrace(std::getenv("HOSTED_PIPE_GRACE_MS"), error)) {
        terminal::failWithMessage(error.c_str());
    }
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }

    terminal::openTerminal();
    hosted::attachFrontEnd(&terminal::terminalFrontEnd());
    hosted::powerOn(description, hosted::commandTailFromArguments(argc, argv), environment);
    programMain();
}
