// Giving the terminal back, on every way the process can end: the restore
// bytes kept ready for the signal handlers, the handlers themselves (ending
// signals, stops, window changes, crashes, a sanitizer's report), and the
// exits of the run, each of which leaves the terminal as the program found
// it.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/hosted/machine.h"
#include "platform/hosted/terminal/parts.h"
#include "platform/hosted/terminal/terminal.h"

// Sanitizer runtimes end a failing process without a signal; where one is
// linked in, it is asked to give the terminal back first.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace terminal {
namespace {

// What the signal handlers leave for the program to act on at its next
// call, and the pipe they wake its waits with.
struct Signals {
    int wakePipe[2] = {-1, -1};
    volatile sig_atomic_t pendingSignal = 0;
    volatile sig_atomic_t windowChanged = 0;
    volatile sig_atomic_t resumed = 0;
};
Signals signals;

// A signal is acted on at the next call from the PC, where no DOS call is
// half done; a program that makes none for this long is ended from the
// handler itself.
constexpr unsigned FORCED_END_SECONDS = 2;

// What gives the terminal back in its present state, kept ready for the
// signal handlers, which may not build it. Two buffers: a handler always
// finds a whole sequence in the one that `current` names while the other is
// rewritten.
constexpr size_t RESTORE_CAPACITY = 128;
struct RestoreBytes {
    char bytes[2][RESTORE_CAPACITY];
    volatile sig_atomic_t length[2] = {0, 0};
    volatile sig_atomic_t current = 0;
    std::string published;
};
RestoreBytes restore;

sigset_t restoring;

struct sigaction previousCrashActions[NSIG];

void appendPops(std::string& out, int pushes) {
    for (int i = 0; i < pushes; ++i) {
        out += KEYBOARD_FLAGS_POP;
    }
}

// On the main screen: the keyboard flags pushed there popped, the cursor on.
std::string consoleRestoreSequence(int mainPushes) {
    std::string out;
    appendPops(out, mainPushes);
    out += SHOW_CURSOR;
    return out;
}

// The bytes that give the terminal back from `modes`.
std::string restoreSequenceFor(const SentModes& modes) {
    std::string out;
    if (screenDescriptor() < 0 || !terminalTaken()) {
        return out;
    }
    if (modes.alternateScreen) {
        out += leaveScreenSequence(modes.keyboardPushes[1]);
    } else if (modes.autowrapOff) {
        out += AUTOWRAP_ON;
    }
    out += consoleRestoreSequence(modes.keyboardPushes[0]);
    return out;
}

// From a signal handler: only write(2), poll(2), fcntl(2), tcflush(3) and
// tcsetattr(3), through the other parts' signal-safe calls.
void restoreFromSignal() {
    const int current = restore.current;
    std::atomic_signal_fence(std::memory_order_acquire);
    const sig_atomic_t length = restore.length[current];
    if (length > 0) {
        writeSignalSafe(screenDescriptor(), restore.bytes[current], static_cast<size_t>(length),
                        clockNow() + ENDING_WRITE_NANOSECONDS);
    }
    endSharedNonBlocking();
    restoreSettingsFromSignal();
}

// ---- signal handlers

void wake() {
    if (signals.wakePipe[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t ignored = write(signals.wakePipe[1], &byte, 1);
    }
}

// SIGINT, SIGTERM, SIGHUP, SIGQUIT: the program ends as if the user quit.
void onEndSignal(int signalNumber) {
    if (signals.pendingSignal != 0) {
        // A second one: the user means it.
        hosted::abandonFiles();
        restoreFromSignal();
        _exit(1);
    }
    // The program goes on from wherever it was, perhaps about to read the
    // errno of its last call.
    const int savedErrno = errno;
    signals.pendingSignal = signalNumber;
    wake();
    alarm(FORCED_END_SECONDS);
    errno = savedErrno;
}

void onAlarm(int) {
    if (signals.pendingSignal != 0) {
        hosted::abandonFiles();
        restoreFromSignal();
        _exit(1);
    }
}

void onWindowChange(int) {
    const int savedErrno = errno;
    signals.windowChanged = 1;
    wake();
    errno = savedErrno;
}

// SIGTSTP from outside (Ctrl+Z itself is a key here): the shell gets its
// terminal back while the program is stopped, and the program takes it
// again when continued.
void onStop(int signalNumber) {
    const int savedErrno = errno;
    restoreFromSignal();
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(signalNumber, &defaultAction, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signalNumber);
    // Continued.
    struct sigaction again {};
    again.sa_handler = onStop;
    sigemptyset(&again.sa_mask);
    sigaction(signalNumber, &again, nullptr);
    signals.resumed = 1;
    wake();
    errno = savedErrno;
}

// A crash: the terminal first, then whatever handled the signal before us
// (the default action, or a sanitizer's report) runs as the fault repeats.
// A crash signal sent by a process (kill -ABRT for a core dump, abort())
// has no fault to repeat: it is raised again, held until the handler
// returns.
void onCrash(int signalNumber, siginfo_t* info, void*) {
    hosted::abandonFiles();
    restoreFromSignal();
    sigaction(signalNumber, &previousCrashActions[signalNumber], nullptr);
    if (info == nullptr || info->si_code <= 0) {
        raise(signalNumber);
    }
}

void onSanitizerDeath() {
    hosted::abandonFiles();
    restoreFromSignal();
}

void install(int signalNumber, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
}

void restoreAtExit() {
    restoreTerminal();
}

}  // namespace

bool runEnding() {
    return signals.pendingSignal != 0;
}

int wakeDescriptor() {
    return signals.wakePipe[0];
}

void drainWakes() {
    char drain[64];
    while (signals.wakePipe[0] >= 0 && read(signals.wakePipe[0], drain, sizeof drain) > 0) {
    }
}

void publishRestoreSequence() {
    std::string sequence = restoreSequenceFor(sentModes());
    if (sequence == restore.published) {
        return;
    }
    const int next = 1 - restore.current;
    const size_t length = sequence.size() < RESTORE_CAPACITY ? sequence.size() : 0;
    std::memcpy(restore.bytes[next], sequence.data(), length);
    restore.length[next] = static_cast<sig_atomic_t>(length);
    // The bytes are in place before a handler can be pointed at them: the
    // compiler may not sink the copy below the switch.
    std::atomic_signal_fence(std::memory_order_release);
    restore.current = next;
    restore.published.swap(sequence);
}

const sigset_t& restoringSignals() {
    return restoring;
}

void installSignalHandlers() {
    if (pipe2(signals.wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        signals.wakePipe[0] = signals.wakePipe[1] = -1;
    }
    sigemptyset(&restoring);
    for (int restoringSignal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGTSTP}) {
        sigaddset(&restoring, restoringSignal);
    }
    install(SIGINT, onEndSignal);
    install(SIGTERM, onEndSignal);
    // A hang-up that the parent ignored for us (nohup) stays ignored: the
    // run was meant to outlive its terminal.
    struct sigaction hangUp {};
    if (sigaction(SIGHUP, nullptr, &hangUp) != 0 || hangUp.sa_handler != SIG_IGN) {
        install(SIGHUP, onEndSignal);
    }
    install(SIGQUIT, onEndSignal);
    install(SIGALRM, onAlarm);
    install(SIGWINCH, onWindowChange);
    install(SIGTSTP, onStop);
    for (int crash : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        struct sigaction action {};
        action.sa_sigaction = onCrash;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(crash, &action, &previousCrashActions[crash]);
    }
    if (__sanitizer_set_death_callback != nullptr) {
        __sanitizer_set_death_callback(onSanitizerDeath);
    }
    std::atexit(restoreAtExit);
}

void takeSignals() {
    if (signals.pendingSignal != 0) {
        endQuietly(1);
    }
    if (signals.resumed != 0) {
        signals.resumed = 0;
        resumeSharedNonBlocking();
        resumeRawMode();
        if (screenDescriptor() >= 0) {
            retakeTerminal();
        }
    }
    if (signals.windowChanged != 0) {
        signals.windowChanged = 0;
        windowResized();
    }
}

void interruptAsSignal() {
    signals.pendingSignal = SIGINT;
    takeSignals();
}

void restoreTerminal() {
    if (screenShown()) {
        leaveScreen();
    }
    // A terminal that stopped reading before it took these bytes answers
    // nothing more either: its answers are not waited for.
    bool terminalReads = false;
    if (screenDescriptor() >= 0 && terminalTaken()) {
        terminalReads = sendWaiting(consoleRestoreSequence(sentModes().keyboardPushes[0]));
        // What a terminal that stopped reading did not take stays untaken.
        dropUnsentPicture();
    }
    noteTerminalGivenBack();
    publishRestoreSequence();
    endSharedNonBlocking();
    giveBackInput(terminalReads);
}

void endQuietly(int code) {
    // After the program's own exit (finishFiles) this leaves the files alone.
    hosted::abandonFiles();
    restoreTerminal();
    startFreshConsoleLine();
    std::exit(code);
}

// The exit code alone would look like a quit. A reader that has gone away
// (a closed pipe) wants nothing more; that ends quietly, as the pipe's
// signal would (the caller's choice).
void standardOutputFailed(const char* why) {
    std::string message = "cannot write to standard output: ";
    message += why;
    failWithMessage(message.c_str());
}

void endOfInput() {
    hosted::abandonFiles();
    restoreTerminal();
    startFreshConsoleLine();
    std::string message = programName();
    message += ": no more keys can be read: standard input has ended\n";
    writeMessage(message);
    std::exit(1);
}

void failWithMessage(const char* message) {
    hosted::abandonFiles();
    restoreTerminal();
    startFreshConsoleLine();
    std::string line = programName();
    line += ": ";
    line += message;
    line += '\n';
    writeMessage(line);
    std::exit(1);
}

}  // namespace terminal
