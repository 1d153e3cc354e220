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
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

// Piped input is read no further ahead than this while its keys wait their
// turn.
constexpr size_t MAX_INPUT_AHEAD = 64 * 1024;

// A signal is acted on at the next call from the PC, where no DOS call is
// half done; a program that makes none for this long is ended from the
// handler itself.
constexpr unsigned FORCED_END_SECONDS = 2;

// Once a signal has ended the run, the terminal gets this long to take the
// bytes that give it back; one that has stopped reading (a frozen window, a
// stalled remote link) is then left as it is, and the process ends.
constexpr int64_t ENDING_WRITE_NANOSECONDS = 300'000'000;

// A picture is followed by a device attributes request; the terminal answers
// once it has read everything before it, so the answer says the picture is
// on its screen. A terminal that answered the probe answers every request;
// one whose answer has not come after this long is taken to have lost it.
constexpr int64_t ANSWER_PATIENCE_NANOSECONDS = 2'000'000'000;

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
// would); -1 when there is none. It is written through a description of
// its own, which does not block: a terminal that reads slowly must not stop
// the emulated PC, and one that reads nothing must not keep the program
// from ending.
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

// ---- the link to the terminal

// Our messages on a terminal go through a non-blocking description too.
int messageFd = STDERR;
// No description of our own could be opened: standard output's own was made
// non-blocking, and is made blocking again whenever the terminal is given
// back (the shell shares it).
bool sharedNonBlocking = false;

std::string outgoing;     // bytes on their way to the terminal, in order
size_t outgoingSent = 0;  // how much of `outgoing` the terminal has taken

bool answersRequests = false;  // the terminal answered the probe's DA1
bool answerAwaited = false;    // a painted picture's request is not answered yet
int64_t requestedAt = 0;
bool pictureOwed = false;      // lastPicture is not painted yet
bool clearOwed = false;        // the next painting starts from a cleared screen
uint64_t owedFrameNumber = 0;  // the frame lastPicture was seen in
uint64_t skippedFrameCount = 0;
uint64_t skippedSincePaint = 0;
// The picture of the frame before lastPicture's, and whether lastPicture
// merges two alternating frames.
Picture previousPicture;
uint64_t previousNumber = 0;
bool lastMerged = false;
bool lastPresentNew = false;     // false: the frame was presented again (a key wait)
uint64_t alternationParity = 0;  // of the frame the alternation began with
int64_t endingDeadline = -1;     // once the run is ending: when terminal writes give up

// What the terminal has been sent, as far as giving it back goes: the
// restore bytes are made from this alone, so that whenever a signal comes
// they undo exactly what the terminal has received.
struct SentModes {
    bool alternateScreen;
    bool cursorHidden;
    bool autowrapOff;
    int keyboardPushes[2];  // on the main screen, on the alternate screen
};
SentModes sent{};

// Reads the mode-changing sequences out of the bytes as they are sent; a
// sequence may be split between two writes.
struct SequenceReader {
    enum State : uint8_t { TEXT, ESCAPE, CONTROL } state = TEXT;
    char body[16];
    size_t length = 0;
};
SequenceReader sentReader;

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
// Two buffers: a handler always finds a whole sequence in the one that
// `restoreCurrent` names while the other is rewritten.
constexpr size_t RESTORE_CAPACITY = 128;
char restoreBytes[2][RESTORE_CAPACITY];
volatile sig_atomic_t restoreLength[2] = {0, 0};
volatile sig_atomic_t restoreCurrent = 0;
std::string restorePublished;

// The signals whose handlers write the restore bytes; held off while a
// write and the note of what it sent are made, which never blocks.
sigset_t restoringSignals;
sigset_t noSignals;
bool screenNonBlocking = false;

struct sigaction previousCrashActions[NSIG];

int64_t clockNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * NANOSECONDS_PER_SECOND + now.tv_nsec;
}

// ---- writing

// The deadline for a wait on a descriptor: none (-1), unless the run is
// ending after a signal.
int64_t writeDeadline() {
    if (pendingSignal != 0 && endingDeadline < 0) {
        endingDeadline = clockNow() + ENDING_WRITE_NANOSECONDS;
    }
    return endingDeadline;
}

// Waits until `fd` takes output, a signal wakes the program, or `deadline`
// (-1: none). False once the deadline has passed.
bool waitWritable(int fd, int64_t deadline) {
    int timeoutMs = -1;
    if (deadline >= 0) {
        const int64_t left = deadline - clockNow();
        if (left <= 0) {
            return false;
        }
        timeoutMs = static_cast<int>((left + 999'999) / 1'000'000);
    }
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wakePipe[0], POLLIN, 0}};
    poll(fds, wakePipe[0] >= 0 ? 2 : 1, timeoutMs);
    if (fds[1].revents & POLLIN) {
        char drain[64];
        while (read(wakePipe[0], drain, sizeof drain) > 0) {
        }
    }
    return true;
}

// Writes everything or reports why not: a closed pipe (EPIPE, SIGPIPE being
// ignored) or a terminal that has gone away (EIO) cannot take output, and
// once a signal has ended the run, neither can one that takes nothing for a
// while.
bool writeAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written > 0) {
            bytes += written;
            count -= static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            // A blocking descriptor that was interrupted: after an ending
            // signal, what it has not taken is given up.
            if (pendingSignal != 0) {
                return false;
            }
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitWritable(fd, writeDeadline())) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

// From a signal handler: only write(2), poll(2) and clock_gettime(2), and
// never longer than `deadline`.
void writeSignalSafe(int fd, const char* bytes, size_t count, int64_t deadline) {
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
            const int64_t left = deadline - clockNow();
            if (left <= 0) {
                return;
            }
            pollfd wait{fd, POLLOUT, 0};
            poll(&wait, 1, static_cast<int>((left + 999'999) / 1'000'000));
            continue;
        }
        return;
    }
}

// ---- what the terminal was sent, and what gives it back

void appendPops(std::string& out, int pushes) {
    for (int i = 0; i < pushes; ++i) {
        out += KEYBOARD_FLAGS_POP;
    }
}

// The bytes that give the terminal back from `modes`.
std::string restoreSequenceFor(const SentModes& modes) {
    std::string out;
    if (screenFd < 0 || !terminalOpen) {
        return out;
    }
    if (modes.alternateScreen) {
        appendPops(out, modes.keyboardPushes[1]);  // the alternate screen keeps flags of its own
        out += RESET_RENDITION;
    }
    if (modes.autowrapOff || modes.alternateScreen) {
        out += AUTOWRAP_ON;
    }
    if (modes.alternateScreen) {
        out += LEAVE_ALTERNATE_SCREEN;
    }
    appendPops(out, modes.keyboardPushes[0]);
    out += SHOW_CURSOR;
    return out;
}

void publishRestoreSequence() {
    std::string sequence = restoreSequenceFor(sent);
    if (sequence == restorePublished) {
        return;
    }
    const int next = 1 - restoreCurrent;
    const size_t length = sequence.size() < RESTORE_CAPACITY ? sequence.size() : 0;
    std::memcpy(restoreBytes[next], sequence.data(), length);
    restoreLength[next] = static_cast<sig_atomic_t>(length);
    restoreCurrent = next;
    restorePublished.swap(sequence);
}

// A whole control sequence the terminal has been sent: CSI `body` `final`.
void noteSequence(const std::string& body, char final) {
    const int screen = sent.alternateScreen ? 1 : 0;
    if (final == 'h' || final == 'l') {
        const bool set = final == 'h';
        if (body == "?1049") {
            sent.alternateScreen = set;
            sent.keyboardPushes[1] = 0;
        } else if (body == "?25") {
            sent.cursorHidden = !set;
        } else if (body == "?7") {
            sent.autowrapOff = !set;
        }
    } else if (final == 'u' && !body.empty() && body[0] == '>') {
        ++sent.keyboardPushes[screen];
    } else if (final == 'u' && !body.empty() && body[0] == '<') {
        const int pops = body.size() > 1 ? std::atoi(body.c_str() + 1) : 1;
        sent.keyboardPushes[screen] -=
            pops < sent.keyboardPushes[screen] ? pops : sent.keyboardPushes[screen];
    }
}

void noteSent(const char* bytes, size_t count) {
    SequenceReader& r = sentReader;
    for (size_t i = 0; i < count; ++i) {
        const char byte = bytes[i];
        switch (r.state) {
            case SequenceReader::TEXT:
                if (byte == '\x1b') {
                    r.state = SequenceReader::ESCAPE;
                }
                break;
            case SequenceReader::ESCAPE:
                r.state = byte == '['
                              ? SequenceReader::CONTROL
                              : (byte == '\x1b' ? SequenceReader::ESCAPE : SequenceReader::TEXT);
                r.length = 0;
                break;
            case SequenceReader::CONTROL:
                if (byte >= 0x40 && byte <= 0x7E) {
                    noteSequence(std::string(r.body, r.length < sizeof r.body ? r.length : 0),
                                 byte);
                    r.state = SequenceReader::TEXT;
                } else if (byte == '\x1b') {
                    // A cut-off sequence: the terminal drops it too.
                    r.state = SequenceReader::ESCAPE;
                } else if (r.length < sizeof r.body) {
                    r.body[r.length++] = byte;
                }
                break;
        }
    }
}

// One write(2) of what is queued for the terminal, with the restoring
// signals held off, so that no handler runs between the write and the note
// of what it sent (a write that cannot block; one that can, where no
// description without blocking was to be had, leaves them free). False
// when the terminal cannot take output any more.
bool writeSomeQueued() {
    if (outgoingSent >= outgoing.size()) {
        return true;
    }
    sigset_t previous;
    sigprocmask(SIG_BLOCK, screenNonBlocking ? &restoringSignals : &noSignals, &previous);
    const ssize_t written =
        write(screenFd, outgoing.data() + outgoingSent, outgoing.size() - outgoingSent);
    const int error = errno;
    if (written > 0) {
        noteSent(outgoing.data() + outgoingSent, static_cast<size_t>(written));
        outgoingSent += static_cast<size_t>(written);
        publishRestoreSequence();
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (outgoingSent >= outgoing.size()) {
        outgoing.clear();
        outgoingSent = 0;
    }
    return written >= 0 || error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

bool linkBusy() {
    return outgoingSent < outgoing.size();
}

// What is queued and not yet taken is dropped (a picture that is about to
// be replaced, or that the terminal will not take before the end). The
// painter no longer knows what the terminal shows.
void dropUnsent() {
    outgoing.clear();
    outgoingSent = 0;
    answerAwaited = false;
    painter.known = false;
}

// Sends everything queued and `bytes` after it, waiting for the terminal
// as long as it takes (once the run is ending, up to the deadline).
bool sendWaiting(const std::string& bytes) {
    outgoing += bytes;
    while (linkBusy()) {
        if (!writeSomeQueued()) {
            return false;
        }
        if (linkBusy() && !waitWritable(screenFd, writeDeadline())) {
            return false;
        }
    }
    return true;
}

[[noreturn]] void endQuietly(int code);

void writeTerminal(const std::string& bytes) {
    if (!bytes.empty() && !sendWaiting(bytes)) {
        endQuietly(1);
    }
}

// Opens a description of the terminal on `fd` of our own, without
// blocking; -1 if there is none to be had.
int openNonBlocking(int fd) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int opened = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0 && ttyname(fd) != nullptr) {
        opened = open(ttyname(fd), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    struct stat original = {};
    struct stat reopened = {};
    if (opened >= 0 && (fstat(fd, &original) != 0 || fstat(opened, &reopened) != 0 ||
                        !S_ISCHR(reopened.st_mode) || original.st_rdev != reopened.st_rdev)) {
        close(opened);
        opened = -1;
    }
    return opened;
}

int openKeyboardTerminal();

void openTerminalDescriptors() {
    if (outputIsTerminal) {
        screenFd = openNonBlocking(STDOUT);
        if (screenFd < 0) {
            screenFd = STDOUT;
            const int flags = fcntl(STDOUT, F_GETFL);
            sharedNonBlocking = flags >= 0 && fcntl(STDOUT, F_SETFL, flags | O_NONBLOCK) == 0;
        }
    } else if (inputIsTerminal) {
        screenFd = openKeyboardTerminal();
    }
    const int flags = screenFd >= 0 ? fcntl(screenFd, F_GETFL) : -1;
    screenNonBlocking = flags >= 0 && (flags & O_NONBLOCK) != 0;
    if (errorIsTerminal) {
        const int own = openNonBlocking(STDERR);
        if (own >= 0) {
            messageFd = own;
        }
    }
}

// Signal-safe (fcntl(2) is).
void endSharedNonBlocking() {
    if (sharedNonBlocking) {
        const int flags = fcntl(STDOUT, F_GETFL);
        if (flags >= 0) {
            fcntl(STDOUT, F_SETFL, flags & ~O_NONBLOCK);
        }
    }
}

// ---- giving the terminal back

// From a signal handler: only write(2), poll(2), fcntl(2) and tcsetattr(3).
void restoreFromSignal() {
    const int current = restoreCurrent;
    const sig_atomic_t length = restoreLength[current];
    if (length > 0) {
        writeSignalSafe(screenFd, restoreBytes[current], static_cast<size_t>(length),
                        clockNow() + ENDING_WRITE_NANOSECONDS);
    }
    endSharedNonBlocking();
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
        appendPops(out, sent.keyboardPushes[0]);
        out += SHOW_CURSOR;
        sendWaiting(out);
        // What a terminal that stopped reading did not take stays untaken.
        dropUnsent();
    }
    progressiveKeyboard = false;
    terminalOpen = false;
    publishRestoreSequence();
    endSharedNonBlocking();
    if (rawModeActive) {
        // Not TCSADRAIN: a terminal that takes nothing would never drain.
        // The output flags apply as bytes are written, so nothing written
        // in raw mode changes with the switch.
        tcsetattr(STDIN, TCSANOW, &savedTermios);
        rawModeActive = 0;
    }
}

// A message of ours starts on a line of its own, even after a prompt that
// left the cursor behind it.
void freshLineOnTerminal() {
    if (outputIsTerminal && errorIsTerminal && !lastConsoleByteEndedLine) {
        writeAll(messageFd, "\n", 1);
        lastConsoleByteEndedLine = true;
    }
}

[[noreturn]] void endQuietly(int code) {
    hosted::abandonFiles();  // nothing left to take back when the program ended itself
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
    hosted::abandonFiles();
    restoreTerminal();
    freshLineOnTerminal();
    std::string message = nameForMessages;
    message += ": no more keys can be read: standard input has ended\n";
    writeAll(messageFd, message.data(), message.size());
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
        hosted::abandonFiles();
        restoreFromSignal();
        _exit(1);
    }
    pendingSignal = signalNumber;
    wake();
    alarm(FORCED_END_SECONDS);
}

void onAlarm(int) {
    if (pendingSignal != 0) {
        hosted::abandonFiles();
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
    hosted::abandonFiles();
    restoreFromSignal();
    sigaction(signalNumber, &previousCrashActions[signalNumber], nullptr);
}

void onSanitizerDeath() {
    hosted::abandonFiles();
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
    const int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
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
    if (tcsetattr(STDIN, TCSANOW, &rawTermios) == 0) {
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

// Reads what is there, up to the deadline, and sends what is queued as the
// terminal takes it. False at the end of the input.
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
    const bool readMore = !inputEnded && input.size() < MAX_INPUT_AHEAD;
    pollfd fds[3] = {{readMore ? STDIN : -1, POLLIN, 0},
                     {wakePipe[0], POLLIN, 0},
                     {linkBusy() ? screenFd : -1, POLLOUT, 0}};
    const int ready = ppoll(fds, 3, timeoutPointer, nullptr);
    if (ready <= 0) {
        return true;
    }
    if (fds[1].revents & POLLIN) {
        char drain[64];
        while (read(wakePipe[0], drain, sizeof drain) > 0) {
        }
    }
    if (fds[2].revents & (POLLOUT | POLLERR | POLLHUP) && !writeSomeQueued()) {
        endQuietly(1);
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

struct Answers {
    int keyboardFlags;
    int deviceAttributes;
};

// Takes the terminal's answers out of the bytes read so far and keeps every
// other byte, keys typed in between too.
Answers takeAnswers() {
    Answers answers{};
    size_t scanned = 0;
    while (scanned < input.size()) {
        const Decoded decoded = decodeKey(input.data() + scanned, input.size() - scanned, true);
        if (decoded.kind == Decoded::INCOMPLETE) {
            break;
        }
        if (decoded.kind == Decoded::KEYBOARD_FLAGS_REPLY ||
            decoded.kind == Decoded::DEVICE_ATTRIBUTES_REPLY) {
            ++(decoded.kind == Decoded::KEYBOARD_FLAGS_REPLY ? answers.keyboardFlags
                                                             : answers.deviceAttributes);
            input.erase(input.begin() + static_cast<std::ptrdiff_t>(scanned),
                        input.begin() + static_cast<std::ptrdiff_t>(scanned + decoded.consumed));
        } else {
            scanned += decoded.consumed;
        }
    }
    return answers;
}

// Asks whether the terminal speaks the progressive keyboard protocol: its
// answer to CSI ? u comes before its answer to DA1, which every terminal
// gives. Keys typed meanwhile stay in the input.
void probeKeyboardProtocol() {
    if (!sendWaiting(std::string(KEYBOARD_FLAGS_QUERY) + DEVICE_ATTRIBUTES_QUERY)) {
        return;
    }
    const int64_t deadline = clockNow() + PROBE_TIMEOUT_NANOSECONDS;
    bool flagsSeen = false;
    while (!answersRequests && clockNow() < deadline && !inputEnded && pendingSignal == 0) {
        readInput(deadline);
        const Answers answers = takeAnswers();
        flagsSeen = flagsSeen || answers.keyboardFlags > 0;
        answersRequests = answers.deviceAttributes > 0;
    }
    if (flagsSeen && sendWaiting(KEYBOARD_FLAGS_PUSH)) {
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
std::string tooSmallNote() {
    std::string note = "Enlarge the terminal to 80x25 or more (it is ";
    note += std::to_string(terminalColumns) + "x" + std::to_string(terminalRows) + ").";
    if (note.size() >= terminalColumns) {
        note.resize(terminalColumns > 1 ? terminalColumns - 1u : 0u);
    }
    return note;
}

// The link carries one picture at a time: the next is painted once the
// terminal has answered the request sent after the last one, that is, once
// the last one is on its screen. Pictures presented meanwhile are not
// queued: the newest is painted then, against what the terminal shows, so a
// slow terminal shows fewer frames of a motion but keeps to its time, and
// ends on its last picture. A terminal that answers no requests is paced by
// what its descriptor takes.
bool linkFree(int64_t now) {
    if (linkBusy()) {
        return false;
    }
    if (answerAwaited && now - requestedAt >= ANSWER_PATIENCE_NANOSECONDS) {
        answerAwaited = false;
    }
    return !answerAwaited;
}

// Paints the owed picture, or, while the terminal is shown an alternation
// more slowly than the display runs it, keeps one order of the two
// pictures. A merged picture puts the newer frame's copy on top, so the
// order flips every frame; at 70 pictures a second the flip is not seen,
// but a terminal shown every tenth would have half its screen repainted
// each time. The frame before stands for the same moment of the
// alternation, one frame earlier: the one whose copy came first in the
// alternation stays on top. True when the owed picture was painted.
bool paintNearerPicture(std::string& out) {
    if (!lastMerged || skippedSincePaint == 0 || previousNumber + 1 != owedFrameNumber ||
        !painter.known || !lastPresentNew) {
        paintPicture(painter, lastPicture, out);
        return true;
    }
    if ((owedFrameNumber & 1) == alternationParity) {
        paintPicture(painter, lastPicture, out);
        return true;
    }
    paintPicture(painter, previousPicture, out);
    return false;
}

// Sends what the terminal takes now, takes its answers, and paints the
// owed picture if the link is free. Never waits.
void serviceLink() {
    if (linkBusy() && !writeSomeQueued()) {
        endQuietly(1);
    }
    if (answersRequests && takeAnswers().deviceAttributes > 0) {
        answerAwaited = false;
    }
    const int64_t now = clockNow();
    if (display != Display::SCREEN || !pictureOwed || !linkFree(now)) {
        return;
    }
    std::string out;
    if (clearOwed) {
        clearOwed = false;
        painter.known = false;
        out += RESET_RENDITION;
        out += CLEAR_SCREEN;
        if (tooSmall) {
            out += tooSmallNote();
        }
    }
    pictureOwed = false;
    if (!tooSmall && havePicture) {
        pictureOwed = !paintNearerPicture(out);
    }
    if (out.empty()) {
        return;
    }
    skippedSincePaint = 0;
    if (answersRequests) {
        out += DEVICE_ATTRIBUTES_QUERY;
        answerAwaited = true;
        requestedAt = now;
    }
    outgoing += out;
    if (!writeSomeQueued()) {
        endQuietly(1);
    }
}

// When the owed picture is painted at the latest even if no answer comes;
// -1 when nothing is owed or the link waits only for the descriptor.
int64_t owedPictureDeadline() {
    return pictureOwed && answerAwaited && !linkBusy() ? requestedAt + ANSWER_PATIENCE_NANOSECONDS
                                                       : -1;
}

// The whole screen again, from a cleared one (a new screen, a resize, the
// terminal taken back after a stop): what was queued for the old one goes.
void repaintAll() {
    dropUnsent();
    querySize();
    clearOwed = true;
    pictureOwed = true;
    serviceLink();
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
    repaintAll();
}

void leaveScreen() {
    // The picture still on its way is not needed on a screen that goes.
    dropUnsent();
    display = Display::CONSOLE;
    pictureOwed = false;
    std::string out;
    appendPops(out, sent.keyboardPushes[1]);
    out += RESET_RENDITION;
    out += AUTOWRAP_ON;
    out += LEAVE_ALTERNATE_SCREEN;
    // The console's cursor is the program's only where the console is.
    out += consoleCursorHidden && outputIsTerminal ? HIDE_CURSOR : SHOW_CURSOR;
    std::string held;
    held.swap(heldOutput);
    appendConsoleText(out, reinterpret_cast<const uint8_t*>(held.data()), held.size());
    if (!sendWaiting(out)) {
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
        if (sharedNonBlocking) {
            const int flags = fcntl(STDOUT, F_GETFL);
            fcntl(STDOUT, F_SETFL, flags | O_NONBLOCK);
        }
        if (rawModeActive) {
            enterRawMode();
        }
        if (screenFd >= 0) {
            // The stop gave the terminal back: it starts again from there,
            // without what was queued before.
            dropUnsent();
            sent = SentModes{};
            sentReader = SequenceReader{};
            publishRestoreSequence();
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
        if (decoded.kind == Decoded::DEVICE_ATTRIBUTES_REPLY && answersRequests) {
            answerAwaited = false;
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
            serviceLink();
            // Piped keys have no typist's pace: pressed all at once they
            // would overflow the BIOS's fifteen-key buffer (or the one byte
            // a program's own keyboard handler keeps), and the overflow
            // would be lost. Each is pressed once the PC holds none of the
            // earlier ones, their releases included, as if typed one after
            // another.
            const bool holdBack = !inputIsTerminal && hosted::keyboardHoldsKeys();
            if (!holdBack && takeDecodedKey(event)) {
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
            // A sequence held back waits for its turn, not for its end.
            const int64_t escapeWake = holdBack ? -1 : escapeDeadline;
            for (const int64_t wake : {escapeWake, owedPictureDeadline()}) {
                if (wake >= 0 && (until < 0 || wake < until)) {
                    until = wake;
                }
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
            if (error == EPIPE || pendingSignal != 0) {
                endQuietly(1);  // a reader gone, or a signal that ends the run anyway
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
        if (display == Display::CONSOLE &&
            (!modeSetSeen || !frame.drawnSinceModeSet || screenFd < 0)) {
            if (modeSetSeen && frame.drawnSinceModeSet && !blindNoteGiven) {
                blindNoteGiven = true;
                std::string note = nameForMessages;
                note += ": the menu screen is not shown: standard output is not a terminal\n";
                writeAll(messageFd, note.data(), note.size());
            }
            return;
        }
        if (pictureOwed && frame.number != owedFrameNumber) {
            ++skippedFrameCount;  // replaced before the link could carry it
            ++skippedSincePaint;
        }
        if (havePicture && frame.number != owedFrameNumber) {
            std::memcpy(previousPicture, lastPicture, sizeof(Picture));
            previousNumber = owedFrameNumber;
        }
        lastPresentNew = frame.number != owedFrameNumber;
        const bool wasMerged = lastMerged;
        lastMerged = seenPicture(phosphor, frame, lastPicture);
        if (lastMerged && !wasMerged) {
            alternationParity = frame.number & 1;  // two frames after the first
        }
        havePicture = true;
        pictureOwed = true;
        owedFrameNumber = frame.number;
        if (display == Display::CONSOLE) {
            enterScreen();
            return;
        }
        if (answersRequests) {
            // The answer to the last picture's request may be waiting.
            readInput(clockNow());
        }
        serviceLink();
    }

    [[noreturn]] void exitProgram(uint8_t code) override {
        // The machine reports its faults on standard error as it finds them;
        // one found while the screen was shown went to the alternate screen,
        // which is about to vanish, so it is said again on the console.
        const bool onScreen = display == Display::SCREEN;
        restoreTerminal();
        if (onScreen && !hosted::machineFault().empty()) {
            const std::string line = "emulated PC: " + hosted::machineFault() + "\n";
            writeAll(messageFd, line.data(), line.size());
        }
        // A signal that came after the last call still ends the run as a quit.
        const bool quit = pendingSignal != 0;
        if (!quit) {
            hosted::finishFiles();
        }
        endQuietly(quit ? 1 : code);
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
    errorIsTerminal = isatty(STDERR) == 1;
    painter.depth = colourDepthFor(std::getenv("COLORTERM"));
    openTerminalDescriptors();

    // Wake-ups as close to the deadline as the kernel can make them (the
    // default slack alone is 50 microseconds).
    prctl(PR_SET_TIMERSLACK, 1UL);
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        wakePipe[0] = wakePipe[1] = -1;
    }
    sigemptyset(&noSignals);
    sigemptyset(&restoringSignals);
    for (int restoring : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGTSTP}) {
        sigaddset(&restoringSignals, restoring);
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
    publishRestoreSequence();
    takeSignals();
}

hosted::FrontEnd& terminalFrontEnd() {
    static TerminalFrontEnd instance;
    return instance;
}

void failWithMessage(const char* message) {
    hosted::abandonFiles();
    restoreTerminal();
    freshLineOnTerminal();
    std::string line = nameForMessages;
    line += ": ";
    line += message;
    line += '\n';
    writeAll(messageFd, line.data(), line.size());
    std::exit(1);
}

const char* programName() {
    return nameForMessages;
}

uint64_t skippedFrames() {
    return skippedFrameCount;
}

}  // namespace terminal
