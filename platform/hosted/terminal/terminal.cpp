// The terminal front end: one per process, so its state is plain globals,
// which the signal handlers can reach. The terminal is in one of two states:
// the console (plain standard output, the shell's lines above it) and the
// screen (the terminal's alternate screen showing the VGA's 80x25 cells),
// entered once the program draws after a BIOS mode set and left at the next
// mode set or at exit.
#include "platform/hosted/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/hosted/machine.h"
#include "platform/hosted/terminal/cp437.h"
#include "platform/hosted/terminal/keys.h"
#include "platform/hosted/terminal/phosphor.h"
#include "platform/hosted/terminal/screen.h"

// Sanitizer runtimes end a failing process without a signal; where one is
// linked in, it is asked to give the terminal back first.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace terminal {
namespace {

constexpr int STDIN = 0;
constexpr int STDOUT = 1;
constexpr int STDERR = 2;

constexpr char ENTER_ALTERNATE_SCREEN[] = "\x1b[?1049h";
constexpr char LEAVE_ALTERNATE_SCREEN[] = "\x1b[?1049l";
constexpr char HIDE_CURSOR[] = "\x1b[?25l";
constexpr char SHOW_CURSOR[] = "\x1b[?25h";
constexpr char AUTOWRAP_OFF[] = "\x1b[?7l";
constexpr char AUTOWRAP_ON[] = "\x1b[?7h";
constexpr char RESET_RENDITION[] = "\x1b[0m";
constexpr char CLEAR_SCREEN[] = "\x1b[H\x1b[2J";
constexpr char KEYBOARD_FLAGS_QUERY[] = "\x1b[?u";
constexpr char DEVICE_ATTRIBUTES_QUERY[] = "\x1b[c";
// Progressive keyboard flags: disambiguate (1), event types (2), alternate
// keys (4), every key as an escape code (8, or letters have no releases),
// associated text (16).
constexpr char KEYBOARD_FLAGS_PUSH[] = "\x1b[>31u";
constexpr char KEYBOARD_FLAGS_POP[] = "\x1b[<u";

// How long the terminal may take to answer the keyboard probe. DA1 is
// answered by every terminal in use, so the wait normally ends sooner.
constexpr int64_t PROBE_TIMEOUT_NANOSECONDS = 300'000'000;

// A program that waits for neither a key nor anything else this long after
// its input ended and its last key was taken can only be waiting for a key
// that will never come: one whose own keyboard handler takes the keys never
// waits in the BIOS (the longest animation takes about two seconds).
constexpr int64_t KEYS_GONE_GRACE_NANOSECONDS = 10'000'000'000;

// A signal is acted on at the next call from the PC, where no DOS call is
// half done; a program that makes none for this long is ended from the
// handler itself.
constexpr unsigned FORCED_END_SECONDS = 2;

constexpr uint8_t CURSOR_DISABLE_BIT = 0x20;  // bit 5 of CH in int 10h AH=01h

constexpr int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;

enum class Display { CONSOLE, SCREEN };

// ---- process and terminal facts

const char* nameForMessages = "setup";
bool inputIsTerminal = false;
bool outputIsTerminal = false;
bool errorIsTerminal = false;
// The terminal that shows the screen and is given back at the end: standard
// output when that is one, else the controlling terminal when the keys come
// from it (standard output then takes the console text alone, as any file
// would); -1 when there is none.
int screenFd = -1;
bool outputWasClosed = false;
bool terminalOpen = false;
bool progressiveKeyboard = false;

termios savedTermios;
termios rawTermios;
volatile sig_atomic_t rawModeActive = 0;

// ---- display state

Display display = Display::CONSOLE;
bool modeSetSeen = false;
bool clearPending = false;  // a mode set in the console: clear before the next output
bool consoleCursorHidden = false;
bool blindNoteGiven = false;
bool lastConsoleByteEndedLine = true;
ScreenPainter painter;
Phosphor phosphor;
Picture lastPicture;
bool havePicture = false;
bool tooSmall = false;
unsigned short terminalRows = 0;
unsigned short terminalColumns = 0;
std::string heldOutput;  // standard output written while the screen is shown

// ---- input state

std::vector<uint8_t> input;
bool inputEnded = false;
// Since when the input has ended and the PC holds none of its keys; -1: not
// yet (or not since the PC last held one).
int64_t keysGoneAt = -1;
int64_t escapeDeadline = -1;

// ---- signals

int wakePipe[2] = {-1, -1};
volatile sig_atomic_t pendingSignal = 0;
volatile sig_atomic_t windowChanged = 0;
volatile sig_atomic_t resumed = 0;

// What gives the terminal back in its present state, kept ready for the
// signal handlers, which may not build it.
constexpr size_t RESTORE_CAPACITY = 128;
char restoreBytes[RESTORE_CAPACITY];
volatile sig_atomic_t restoreLength = 0;

struct sigaction previousCrashActions[NSIG];

int64_t clockNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * NANOSECONDS_PER_SECOND + now.tv_nsec;
}

// ---- writing

// Writes everything or reports why not: a closed pipe (EPIPE, SIGPIPE being
// ignored) or a terminal that has gone away (EIO) cannot take output.
bool writeAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written > 0) {
            bytes += written;
            count -= static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd wait{fd, POLLOUT, 0};
            poll(&wait, 1, -1);
            continue;
        }
        return false;
    }
    return true;
}

void writeAllSignalSafe(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written <= 0) {
            if (written < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
}

[[noreturn]] void endQuietly(int code);

void writeTerminal(const std::string& bytes) {
    if (!bytes.empty() && !writeAll(screenFd, bytes.data(), bytes.size())) {
        endQuietly(1);
    }
}

// ---- giving the terminal back

std::string restoreSequenceFor(Display state) {
    std::string out;
    if (screenFd < 0) {
        return out;
    }
    if (state == Display::SCREEN) {
        if (progressiveKeyboard) {
            out += KEYBOARD_FLAGS_POP;  // the alternate screen keeps flags of its own
        }
        out += RESET_RENDITION;
        out += AUTOWRAP_ON;
        out += LEAVE_ALTERNATE_SCREEN;
    }
    if (progressiveKeyboard && terminalOpen) {
        out += KEYBOARD_FLAGS_POP;
    }
    out += SHOW_CURSOR;
    return out;
}

void updateRestoreSequence() {
    const std::string sequence = restoreSequenceFor(display);
    restoreLength = 0;
    const size_t length = sequence.size() < RESTORE_CAPACITY ? sequence.size() : 0;
    std::memcpy(restoreBytes, sequence.data(), length);
    restoreLength = static_cast<sig_atomic_t>(length);
}

// From a signal handler: only write(2) and tcsetattr(3).
void restoreFromSignal() {
    const sig_atomic_t length = restoreLength;
    if (length > 0) {
        writeAllSignalSafe(screenFd, restoreBytes, static_cast<size_t>(length));
    }
    if (rawModeActive) {
        tcsetattr(STDIN, TCSANOW, &savedTermios);
    }
}

void leaveScreen();

// Everything back as it was before the program started; safe to call more
// than once.
void restoreTerminal() {
    if (display == Display::SCREEN) {
        leaveScreen();
    }
    if (screenFd >= 0 && terminalOpen) {
        std::string out;
        if (progressiveKeyboard) {
            out += KEYBOARD_FLAGS_POP;
        }
        out += SHOW_CURSOR;
        writeAll(screenFd, out.data(), out.size());
    }
    progressiveKeyboard = false;
    terminalOpen = false;
    restoreLength = 0;
    if (rawModeActive) {
        tcsetattr(STDIN, TCSADRAIN, &savedTermios);
        rawModeActive = 0;
    }
}

// A message of ours starts on a line of its own, even after a prompt that
// left the cursor behind it.
void freshLineOnTerminal() {
    if (outputIsTerminal && errorIsTerminal && !lastConsoleByteEndedLine) {
        writeAll(STDERR, "\n", 1);
        lastConsoleByteEndedLine = true;
    }
}

[[noreturn]] void endQuietly(int code) {
    restoreTerminal();
    freshLineOnTerminal();
    std::exit(code);
}

// Standard output that cannot take the program's text ends the run with
// exit code 1 and a line on standard error saying why: the exit code alone
// would look like a quit. A reader that has gone away (a closed pipe) wants
// nothing more; that ends quietly, as the pipe's signal would.
[[noreturn]] void standardOutputFailed(const char* why) {
    std::string message = "cannot write to standard output: ";
    message += why;
    failWithMessage(message.c_str());
}

[[noreturn]] void endOfInput() {
    restoreTerminal();
    freshLineOnTerminal();
    std::string message = nameForMessages;
    message += ": no more keys can be read: standard input has ended\n";
    writeAll(STDERR, message.data(), message.size());
    std::exit(1);
}

// ---- signal handlers

void wake() {
    if (wakePipe[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t ignored = write(wakePipe[1], &byte, 1);
    }
}

// SIGINT, SIGTERM, SIGHUP, SIGQUIT: the program ends as if the user quit.
void onEndSignal(int signalNumber) {
    if (pendingSignal != 0) {
        // A second one: the user means it.
        restoreFromSignal();
        _exit(1);
    }
    pendingSignal = signalNumber;
    wake();
    alarm(FORCED_END_SECONDS);
}

void onAlarm(int) {
    if (pendingSignal != 0) {
        restoreFromSignal();
        _exit(1);
    }
}

void onWindowChange(int) {
    windowChanged = 1;
    wake();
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
    resumed = 1;
    wake();
    errno = savedErrno;
}

// A crash: the terminal first, then whatever handled the signal before us
// (the default action, or a sanitizer's report) runs as the fault repeats.
void onCrash(int signalNumber) {
    restoreFromSignal();
    sigaction(signalNumber, &previousCrashActions[signalNumber], nullptr);
}

void onSanitizerDeath() {
    restoreFromSignal();
}

void install(int signalNumber, void (*handler)(int), struct sigaction* previous = nullptr) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, previous);
}

// With standard output going elsewhere (`setup > log.txt`), the person at
// the keyboard still has to see the menus: the controlling terminal shows
// them when it is the terminal the keys come from. Keys piped in mean that
// nobody sits at that terminal (a test run from a shell, say): its screen
// is left alone.
int openKeyboardTerminal() {
    // Standard input is the controlling terminal when its session is ours.
    if (tcgetsid(STDIN) != getsid(0)) {
        return -1;
    }
    const int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && isatty(fd) != 1) {
        close(fd);
        return -1;
    }
    return fd;
}

void restoreAtExit() {
    restoreTerminal();
}

// ---- raw mode and the keyboard probe

void enterRawMode() {
    if (tcsetattr(STDIN, TCSADRAIN, &rawTermios) == 0) {
        rawModeActive = 1;
    }
}

void prepareRawTermios() {
    rawTermios = savedTermios;
    rawTermios.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                                 ICRNL | IXON | IXOFF);
    // Output goes out byte for byte: the programs write their own CR LF.
    rawTermios.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    rawTermios.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    // Ctrl+C stays the interrupt the user expects; Ctrl+Z and Ctrl+\ become
    // keys, since a stopped or dumped program would leave the terminal raw.
    rawTermios.c_lflag |= ISIG;
    rawTermios.c_cc[VSUSP] = _POSIX_VDISABLE;
    rawTermios.c_cc[VQUIT] = _POSIX_VDISABLE;
    rawTermios.c_cc[VMIN] = 1;
    rawTermios.c_cc[VTIME] = 0;
}

// Reads what is there, up to the deadline. False at the end of the input.
bool readInput(int64_t deadline) {
    const int64_t now = clockNow();
    timespec timeout{};
    timespec* timeoutPointer = nullptr;
    if (deadline >= 0) {
        const int64_t left = deadline > now ? deadline - now : 0;
        timeout.tv_sec = static_cast<time_t>(left / NANOSECONDS_PER_SECOND);
        timeout.tv_nsec = static_cast<long>(left % NANOSECONDS_PER_SECOND);
        timeoutPointer = &timeout;
    }
    pollfd fds[2] = {{inputEnded ? -1 : STDIN, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    const int ready = ppoll(fds, 2, timeoutPointer, nullptr);
    if (ready <= 0) {
        return true;
    }
    if (fds[1].revents & POLLIN) {
        char drain[64];
        while (read(wakePipe[0], drain, sizeof drain) > 0) {
        }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
        uint8_t buffer[4096];
        const ssize_t count = read(STDIN, buffer, sizeof buffer);
        if (count > 0) {
            input.insert(input.end(), buffer, buffer + count);
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            // End of a pipe or file, or a terminal that hung up (EIO).
            inputEnded = true;
            return false;
        }
    }
    return true;
}

// Asks whether the terminal speaks the progressive keyboard protocol: its
// answer to CSI ? u comes before its answer to DA1, which every terminal
// gives. Keys typed meanwhile stay in the input.
void probeKeyboardProtocol() {
    const std::string query = std::string(KEYBOARD_FLAGS_QUERY) + DEVICE_ATTRIBUTES_QUERY;
    if (!writeAll(screenFd, query.data(), query.size())) {
        return;
    }
    const int64_t deadline = clockNow() + PROBE_TIMEOUT_NANOSECONDS;
    bool answered = false;
    bool flagsSeen = false;
    size_t scanned = 0;
    while (!answered && clockNow() < deadline && !inputEnded && pendingSignal == 0) {
        readInput(deadline);
        // Take the replies out; keep every other byte.
        while (scanned < input.size()) {
            const Decoded decoded = decodeKey(input.data() + scanned, input.size() - scanned, true);
            if (decoded.kind == Decoded::INCOMPLETE) {
                break;
            }
            if (decoded.kind == Decoded::KEYBOARD_FLAGS_REPLY ||
                decoded.kind == Decoded::DEVICE_ATTRIBUTES_REPLY) {
                flagsSeen = flagsSeen || decoded.kind == Decoded::KEYBOARD_FLAGS_REPLY;
                answered = decoded.kind == Decoded::DEVICE_ATTRIBUTES_REPLY;
                input.erase(
                    input.begin() + static_cast<std::ptrdiff_t>(scanned),
                    input.begin() + static_cast<std::ptrdiff_t>(scanned + decoded.consumed));
            } else {
                scanned += decoded.consumed;
            }
        }
    }
    if (flagsSeen && writeAll(screenFd, KEYBOARD_FLAGS_PUSH, sizeof KEYBOARD_FLAGS_PUSH - 1)) {
        progressiveKeyboard = true;
    }
}

// ---- the screen

void querySize() {
    winsize size{};
    if (ioctl(screenFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        terminalRows = size.ws_row;
        terminalColumns = size.ws_col;
    } else {
        terminalRows = hosted::SCREEN_ROWS;
        terminalColumns = hosted::SCREEN_COLUMNS;
    }
    tooSmall = terminalRows < hosted::SCREEN_ROWS || terminalColumns < hosted::SCREEN_COLUMNS;
}

// In place of a garbled picture, one line saying what is needed.
void showTooSmallNote() {
    std::string note = "Enlarge the terminal to 80x25 or more (it is ";
    note += std::to_string(terminalColumns) + "x" + std::to_string(terminalRows) + ").";
    if (note.size() >= terminalColumns) {
        note.resize(terminalColumns > 1 ? terminalColumns - 1u : 0u);
    }
    writeTerminal(std::string(RESET_RENDITION) + CLEAR_SCREEN + note);
}

void paint() {
    if (tooSmall || !havePicture) {
        return;
    }
    std::string out;
    paintPicture(painter, lastPicture, out);
    writeTerminal(out);
}

void repaintAll() {
    painter.known = false;
    querySize();
    if (tooSmall) {
        showTooSmallNote();
        return;
    }
    writeTerminal(std::string(RESET_RENDITION) + CLEAR_SCREEN);
    paint();
}

void enterScreen() {
    display = Display::SCREEN;
    clearPending = false;
    std::string out = ENTER_ALTERNATE_SCREEN;
    out += HIDE_CURSOR;
    out += AUTOWRAP_OFF;
    if (progressiveKeyboard) {
        out += KEYBOARD_FLAGS_PUSH;
    }
    writeTerminal(out);
    updateRestoreSequence();
    repaintAll();
}

void leaveScreen() {
    display = Display::CONSOLE;
    updateRestoreSequence();
    std::string out;
    if (progressiveKeyboard) {
        out += KEYBOARD_FLAGS_POP;
    }
    out += RESET_RENDITION;
    out += AUTOWRAP_ON;
    out += LEAVE_ALTERNATE_SCREEN;
    // The console's cursor is the program's only where the console is.
    out += consoleCursorHidden && outputIsTerminal ? HIDE_CURSOR : SHOW_CURSOR;
    std::string held;
    held.swap(heldOutput);
    appendConsoleText(out, reinterpret_cast<const uint8_t*>(held.data()), held.size());
    if (!writeAll(screenFd, out.data(), out.size())) {
        return;
    }
    if (!held.empty()) {
        lastConsoleByteEndedLine = held.back() == '\n';
    }
    resetPhosphor(phosphor);
    havePicture = false;
}

// ---- things the signal handlers left to do

void takeSignals() {
    if (pendingSignal != 0) {
        endQuietly(1);
    }
    if (resumed != 0) {
        resumed = 0;
        if (rawModeActive) {
            enterRawMode();
        }
        if (screenFd >= 0) {
            std::string out;
            if (progressiveKeyboard) {
                out += KEYBOARD_FLAGS_PUSH;
            }
            if (display == Display::SCREEN) {
                out += ENTER_ALTERNATE_SCREEN;
                out += HIDE_CURSOR;
                out += AUTOWRAP_OFF;
                if (progressiveKeyboard) {
                    out += KEYBOARD_FLAGS_PUSH;
                }
            } else if (consoleCursorHidden && outputIsTerminal) {
                out += HIDE_CURSOR;
            }
            writeTerminal(out);
            if (display == Display::SCREEN) {
                repaintAll();
            }
        }
    }
    if (windowChanged != 0) {
        windowChanged = 0;
        if (display == Display::SCREEN) {
            repaintAll();
        }
    }
}

// The next key from the bytes read so far, if they hold a whole one.
bool takeDecodedKey(hosted::KeyEvent& event) {
    while (!input.empty()) {
        const int64_t now = clockNow();
        const bool moreMayFollow = !inputEnded && (escapeDeadline < 0 || now < escapeDeadline);
        const Decoded decoded = decodeKey(input.data(), input.size(), moreMayFollow);
        if (decoded.kind == Decoded::INCOMPLETE) {
            if (escapeDeadline < 0) {
                escapeDeadline = now + ESCAPE_WAIT_NANOSECONDS;
            }
            return false;
        }
        escapeDeadline = -1;
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(decoded.consumed));
        if (decoded.kind == Decoded::KEY) {
            event = decoded.event;
            return true;
        }
        if (decoded.kind == Decoded::INTERRUPT) {
            pendingSignal = SIGINT;
            takeSignals();
        }
    }
    return false;
}

class TerminalFrontEnd final : public hosted::FrontEnd {
public:
    int64_t now() override { return clockNow(); }

    bool waitForKey(int64_t deadline, hosted::KeyEvent& event) override {
        bool lookedOnce = false;
        for (;;) {
            takeSignals();
            if (takeDecodedKey(event)) {
                return true;
            }
            const int64_t now = clockNow();
            if (deadline >= 0 && now >= deadline) {
                // A deadline already passed still takes what has arrived.
                if (!lookedOnce && !inputEnded) {
                    lookedOnce = true;
                    readInput(now);
                    continue;
                }
                return false;
            }
            if (inputEnded && input.empty()) {
                // Keys already sent to the PC (in its keyboard, its
                // controller or the BIOS buffer) are still to be read: the
                // end of the input ends the run only once a key is needed
                // and the PC holds none.
                if (hosted::keyboardHoldsKeys()) {
                    keysGoneAt = -1;
                    readInput(deadline);
                    continue;
                }
                if (keysGoneAt < 0) {
                    keysGoneAt = now;
                }
                if (deadline < 0 || now - keysGoneAt >= KEYS_GONE_GRACE_NANOSECONDS) {
                    endOfInput();
                }
                const int64_t graceEnd = keysGoneAt + KEYS_GONE_GRACE_NANOSECONDS;
                readInput(deadline < graceEnd ? deadline : graceEnd);
                continue;
            }
            int64_t until = deadline;
            if (escapeDeadline >= 0 && (until < 0 || escapeDeadline < until)) {
                until = escapeDeadline;
            }
            readInput(until);
        }
    }

    bool reportsReleases() const override { return progressiveKeyboard; }

    void writeStandardOutput(const uint8_t* bytes, size_t count) override {
        takeSignals();
        if (count == 0) {
            return;
        }
        if (outputWasClosed) {
            standardOutputFailed("it is closed");
        }
        const char* text = reinterpret_cast<const char*>(bytes);
        if (display == Display::SCREEN && outputIsTerminal) {
            // On the PC this text would land in the picture; here it waits
            // for the console to come back, so that none of it is lost.
            heldOutput.append(text, count);
            return;
        }
        if (clearPending) {
            clearPending = false;
            writeTerminal(CLEAR_SCREEN);
        }
        if (outputIsTerminal) {
            // The PC's console shows code page 437; the terminal wants UTF-8.
            std::string shown;
            appendConsoleText(shown, bytes, count);
            writeTerminal(shown);
        } else if (!writeAll(STDOUT, text, count)) {
            const int error = errno;
            if (error == EPIPE) {
                endQuietly(1);
            }
            standardOutputFailed(std::strerror(error));
        }
        lastConsoleByteEndedLine = text[count - 1] == '\n';
    }

    // Every mode set the programs make is mode 3, the one text mode shown.
    void videoModeSet(uint8_t) override {
        takeSignals();
        const bool cursorWasHidden = consoleCursorHidden;
        consoleCursorHidden = false;  // the BIOS sets its usual cursor
        modeSetSeen = true;
        if (display == Display::SCREEN) {
            leaveScreen();
        } else if (outputIsTerminal) {
            // The PC's screen goes blank; the terminal's is cleared when the
            // program writes to it, not before: a program that goes on to
            // draw shows its picture on the alternate screen and leaves the
            // shell's lines alone.
            clearPending = true;
            if (cursorWasHidden) {
                writeTerminal(SHOW_CURSOR);
            }
        }
        resetPhosphor(phosphor);
    }

    void cursorShapeSet(uint8_t startLine, uint8_t endLine) override {
        takeSignals();
        // A VGA shows no cursor when bit 5 of the start line is set or the
        // start line lies below the end line.
        const bool hidden = (startLine & CURSOR_DISABLE_BIT) != 0 || startLine > endLine;
        if (hidden != consoleCursorHidden && display == Display::CONSOLE && outputIsTerminal) {
            writeTerminal(hidden ? HIDE_CURSOR : SHOW_CURSOR);
        }
        consoleCursorHidden = hidden;
    }

    void present(const hosted::Frame& frame) override {
        takeSignals();
        if (display == Display::CONSOLE) {
            if (!modeSetSeen || !frame.drawnSinceModeSet) {
                return;
            }
            if (screenFd < 0) {
                if (!blindNoteGiven) {
                    blindNoteGiven = true;
                    std::string note = nameForMessages;
                    note += ": the menu screen is not shown: standard output is not a terminal\n";
                    writeAll(STDERR, note.data(), note.size());
                }
                return;
            }
            enterScreen();
        }
        seenPicture(phosphor, frame, lastPicture);
        havePicture = true;
        paint();
    }

    [[noreturn]] void exitProgram(uint8_t code) override {
        // The machine reports its faults on standard error as it finds them;
        // one found while the screen was shown went to the alternate screen,
        // which is about to vanish, so it is said again on the console.
        const bool onScreen = display == Display::SCREEN;
        restoreTerminal();
        if (onScreen && !hosted::machineFault().empty()) {
            const std::string line = "emulated PC: " + hosted::machineFault() + "\n";
            writeAll(STDERR, line.data(), line.size());
        }
        // A signal that came after the last call still ends the run as a quit.
        endQuietly(pendingSignal != 0 ? 1 : code);
    }
};

}  // namespace

void prepareProcess(const char* argv0) {
    if (argv0 != nullptr && argv0[0] != '\0') {
        const char* slash = std::strrchr(argv0, '/');
        nameForMessages = slash != nullptr ? slash + 1 : argv0;
    }
    for (int fd = STDIN; fd <= STDERR; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = open("/dev/null", fd == STDIN ? O_RDONLY : O_WRONLY);
            if (opened != fd && opened >= 0) {
                dup2(opened, fd);
                close(opened);
            }
            if (fd == STDOUT) {
                outputWasClosed = true;
            }
        }
    }
    signal(SIGPIPE, SIG_IGN);
}

void openTerminal() {
    inputIsTerminal = isatty(STDIN) == 1;
    outputIsTerminal = isatty(STDOUT) == 1 && !outputWasClosed;
    if (outputIsTerminal) {
        screenFd = STDOUT;
    } else if (inputIsTerminal) {
        screenFd = openKeyboardTerminal();
    }
    errorIsTerminal = isatty(STDERR) == 1;
    painter.depth = colourDepthFor(std::getenv("COLORTERM"));

    // Wake-ups as close to the deadline as the kernel can make them (the
    // default slack alone is 50 microseconds).
    prctl(PR_SET_TIMERSLACK, 1UL);
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        wakePipe[0] = wakePipe[1] = -1;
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
        install(crash, onCrash, &previousCrashActions[crash]);
    }
    if (__sanitizer_set_death_callback != nullptr) {
        __sanitizer_set_death_callback(onSanitizerDeath);
    }
    std::atexit(restoreAtExit);

    if (inputIsTerminal && tcgetattr(STDIN, &savedTermios) == 0) {
        prepareRawTermios();
        enterRawMode();
    }
    terminalOpen = true;
    if (rawModeActive && screenFd >= 0) {
        probeKeyboardProtocol();
    }
    updateRestoreSequence();
    takeSignals();
}

hosted::FrontEnd& terminalFrontEnd() {
    static TerminalFrontEnd instance;
    return instance;
}

void failWithMessage(const char* message) {
    restoreTerminal();
    freshLineOnTerminal();
    std::string line = nameForMessages;
    line += ": ";
    line += message;
    line += '\n';
    writeAll(STDERR, line.data(), line.size());
    std::exit(1);
}

const char* programName() {
    return nameForMessages;
}

}  // namespace terminal
