// Every way a run in the window ends. From outside the program (Ctrl+C, a
// signal, the window closed) it ends at once as a quit. When the program
// ends, its files are done and the window keeps its last screen, the
// console text it wrote included, its title saying how the program ended,
// until a key or the window's close ends the process with the program's
// exit code (docs/emulated-pc.md, "The window"). What this part keeps:
// the signal that came, and the program's exit code once it has ended.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/hosted/machine.h"
#include "platform/hosted/window/parts.h"

namespace window {
namespace {

struct Ending {
    bool ended = false;
    uint8_t code = 0;
    // SDL's clock when the end screen came: a key the user pressed before
    // it was meant for the program.
    uint32_t shownAt = 0;
};

Ending ending;

volatile sig_atomic_t pendingSignal = 0;
int signalPipe[2] = {-1, -1};

void onSignal(int number) {
    pendingSignal = number;
    const char byte = 1;
    const int saved = errno;
    if (write(signalPipe[1], &byte, 1) < 0) {
        // Full: a wake-up is already waiting.
    }
    errno = saved;
}

[[noreturn]] void endProcess() {
    std::_Exit(ending.code);
}

}  // namespace

void installSignalHandlers() {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        sigaction(number, nullptr, &old);
        if (number == SIGHUP && old.sa_handler == SIG_IGN) {
            continue;  // started under nohup: it stays ignored
        }
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, nullptr);
    }
}

int wakeDescriptor() {
    return signalPipe[0];
}

// On the end screen the program's outcome stands: a signal ends the
// process with its exit code, as a key does.
void takeSignals() {
    if (pendingSignal == 0) {
        return;
    }
    if (ending.ended) {
        endProcess();
    }
    quit();
}

void quit() {
    hosted::abandonFiles();
    frameLog().end(-1);
    std::_Exit(1);
}

void programEnded(uint8_t code) {
    if (!hosted::machineFault().empty()) {
        const std::string line = "emulated PC: " + hosted::machineFault() + "\n";
        if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
            // Nowhere left to say it.
        }
    }
    if (pendingSignal != 0) {
        quit();
    }
    hosted::finishFiles();
    showLatePicture();
    frameLog().end(code);
    if (!settings().endScreen) {
        std::_Exit(code);
    }
    ending.ended = true;
    ending.code = code;
    // The events that came during the run are the program's: a key it had
    // no time to read does not close the end screen.
    SDL_PumpEvents();
    ending.shownAt = SDL_GetTicks();
    showEndPicture();
    makeIcon();
    const std::string title =
        windowTitle() + " (ended, exit code " + std::to_string(static_cast<unsigned>(code)) + ")";
    setWindowTitle(title);
    for (;;) {
        takeSignals();
        pumpEvents();
        sleepUntil(-1);
    }
}

bool runEnded() {
    return ending.ended;
}

void closeRequested() {
    if (ending.ended) {
        endProcess();
    }
    quit();  // closing the window during the run ends it as Ctrl+C does
}

void endScreenKey(const SDL_KeyboardEvent& key) {
    if (key.type != SDL_KEYDOWN || key.repeat != 0 ||
        SDL_TICKS_PASSED(ending.shownAt, key.timestamp)) {
        return;
    }
    if (togglesFullscreen(key)) {
        toggleFullscreen();
        return;
    }
    if (!isModifier(key)) {
        endProcess();
    }
}

}  // namespace window
