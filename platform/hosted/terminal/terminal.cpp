// The terminal front end: the emulated PC attached to the process's
// terminal. Its parts (parts.h) are the link to the terminal, giving the
// terminal back, the keyboard input and the output state machine; here are
// the facts of the process they share, the front end object the PC calls,
// and taking the terminal over at the start.
#include "platform/hosted/terminal/terminal.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/hosted/machine.h"
#include "platform/hosted/pacing.h"
#include "platform/hosted/terminal/parts.h"

namespace terminal {
namespace {

// Facts about the process and its terminal, learnt at the start.
struct Process {
    const char* nameForMessages = "setup";
    bool inputIsTerminal = false;
    bool outputIsTerminal = false;
    bool errorIsTerminal = false;
    bool outputWasClosed = false;  // descriptor 1 was closed when the program started
    bool terminalTaken = false;    // openTerminal has taken the terminal over
};
Process process;

}  // namespace

bool inputIsTerminal() {
    return process.inputIsTerminal;
}

bool outputIsTerminal() {
    return process.outputIsTerminal;
}

bool errorIsTerminal() {
    return process.errorIsTerminal;
}

bool outputWasClosed() {
    return process.outputWasClosed;
}

bool terminalTaken() {
    return process.terminalTaken;
}

void noteTerminalGivenBack() {
    process.terminalTaken = false;
}

int64_t clockNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * NANOSECONDS_PER_SECOND + now.tv_nsec;
}

namespace {

// The PC's clock starts at power-on, when the program first asks the
// front end anything.
hosted::Pacer& pacer() {
    static hosted::Pacer instance;
    static bool started = false;
    if (!started) {
        started = true;
        instance.start(clockNow() - hosted::machineTime());
    }
    return instance;
}

// A log of every frame presented, when HOSTED_TERMINAL_FRAME_LOG names a
// file (pacing.h): how late each reached the terminal's output, against the
// frame's start on the host's clock.
hosted::FrameLogFile& frameLog() {
    static hosted::FrameLogFile log;
    static bool opened = false;
    if (!opened) {
        opened = true;
        log.open("HOSTED_TERMINAL_FRAME_LOG");
    }
    return log;
}

class TerminalFrontEnd final : public hosted::FrontEnd {
public:
    int64_t due() override { return pacer().dueAt(clockNow()); }

    // Keys come off the terminal on the host's clock and reach the PC at the
    // machine time their moment maps to.
    bool waitForKey(int64_t deadline, hosted::KeyEvent& event) override {
        for (;;) {
            if (pacer().takeKey(deadline, event)) {
                return true;
            }
            hosted::KeyEvent key{};
            const int64_t hostDeadline = deadline < 0 ? -1 : pacer().hostTimeOf(deadline);
            if (!terminal::waitForKey(hostDeadline, key, pacer().holdsKeys())) {
                return false;
            }
            pacer().keyArrived(key, clockNow());
        }
    }

    bool reportsReleases() const override { return keyboardReportsReleases(); }

    void writeStandardOutput(const uint8_t* bytes, size_t count) override {
        writeConsole(bytes, count);
    }

    void videoModeSet(uint8_t) override { terminal::videoModeSet(); }

    void cursorShapeSet(uint8_t startLine, uint8_t endLine) override {
        terminal::cursorShapeSet(startLine, endLine);
    }

    void present(const hosted::Frame& frame) override {
        terminal::present(frame);
        if (frameLog().on()) {
            const int64_t now = clockNow();
            frameLog().shown(frame, now - pacer().hostTimeOf(frame.start), false,
                             pacer().dueAt(now) - hosted::machineTime(), now);
        }
    }

    void machineTimeSkipped(int64_t from, uint64_t frames) override {
        frameLog().skipped(from, frames);
    }

    [[noreturn]] void exitProgram(uint8_t code) override {
        // The machine reports its faults on standard error as it finds them;
        // one found while the screen was shown went to the alternate screen,
        // which is about to vanish, so it is said again on the console.
        const bool onScreen = screenShown();
        restoreTerminal();
        if (onScreen && !hosted::machineFault().empty()) {
            writeMessage("emulated PC: " + hosted::machineFault() + "\n");
        }
        // A signal that came after the last call still ends the run as a quit.
        const bool quit = runEnding();
        if (!quit) {
            hosted::finishFiles();
        }
        frameLog().end(quit ? 1 : code);
        endQuietly(quit ? 1 : code);
    }
};

// The terminal's answers to what it is asked come with its keys: they can
// be read only where the keys come from the terminal that shows the screen.
// With keys from another terminal, the answers would go to whoever reads
// the screen's terminal (its shell): it is asked nothing.
bool keysComeFromTheScreen() {
    struct stat keys {};
    struct stat screen {};
    return screenDescriptor() >= 0 && fstat(STDIN, &keys) == 0 &&
           fstat(screenDescriptor(), &screen) == 0 && S_ISCHR(keys.st_mode) &&
           keys.st_rdev == screen.st_rdev;
}

}  // namespace

void prepareProcess(const char* argv0) {
    if (argv0 != nullptr && argv0[0] != '\0') {
        const char* slash = std::strrchr(argv0, '/');
        process.nameForMessages = slash != nullptr ? slash + 1 : argv0;
    }
    for (int fd = STDIN; fd <= STDERR; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = open("/dev/null", fd == STDIN ? O_RDONLY : O_WRONLY);
            if (opened != fd && opened >= 0) {
                dup2(opened, fd);
                close(opened);
            }
            if (fd == STDOUT) {
                process.outputWasClosed = true;
            }
        }
    }
    signal(SIGPIPE, SIG_IGN);
}

void openTerminal() {
    process.inputIsTerminal = isatty(STDIN) == 1;
    process.outputIsTerminal = isatty(STDOUT) == 1 && !process.outputWasClosed;
    process.errorIsTerminal = isatty(STDERR) == 1;
    chooseColours();
    openTerminalDescriptors();

    // Wake-ups as close to the deadline as the kernel can make them (the
    // default slack alone is 50 microseconds).
    prctl(PR_SET_TIMERSLACK, 1UL);
    installSignalHandlers();

    openRawMode();
    process.terminalTaken = true;
    if (rawModeOn() && keysComeFromTheScreen()) {
        probeKeyboardProtocol();
    }
    publishRestoreSequence();
    takeSignals();
}

hosted::FrontEnd& terminalFrontEnd() {
    static TerminalFrontEnd instance;
    return instance;
}

const char* programName() {
    return process.nameForMessages;
}

}  // namespace terminal
