// What the parts of the terminal front end share. There is one front end a
// process, so each part keeps its state in one struct of its own (plain
// globals, which the signal handlers can reach), defined and changed in its
// own file and read by the others through this header:
//
//   terminal.cpp  the process: which descriptors are terminals, the front end
//                 object, taking the terminal over
//   link.cpp      the link to the terminal: descriptors, writes that never
//                 block the PC, what the terminal has been sent, and the
//                 pacing of pictures by the terminal's answers
//   restore.cpp   giving the terminal back: the restore bytes, the signal
//                 handlers, every way the run ends
//   input.cpp     raw mode, reading standard input, the keyboard probe,
//                 decoded keys for the PC
//   output.cpp    the display state machine (console or screen), the
//                 pictures, console text, the BIOS's mode set and cursor
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/hosted/frontend.h"
#include "platform/hosted/terminal/keys.h"
#include "platform/hosted/terminal/phosphor.h"
#include "platform/hosted/terminal/screen.h"

namespace terminal {

constexpr int STDIN = 0;
constexpr int STDOUT = 1;
constexpr int STDERR = 2;

constexpr int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;

// Once a signal has ended the run, the terminal gets this long to take the
// bytes that give it back; one that has stopped reading (a frozen window, a
// stalled remote link) is then left as it is, and the process ends.
constexpr int64_t ENDING_WRITE_NANOSECONDS = 300'000'000;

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

// The front end's monotonic clock, nanoseconds.
int64_t clockNow();

// ---------------------------------------------------------------- the process (terminal.cpp)

// Facts about the process and its terminal: learnt at the start (here, and
// by the keyboard probe in input.cpp), dropped when the terminal is given
// back (restore.cpp).
struct Process {
    const char* nameForMessages = "setup";
    bool inputIsTerminal = false;
    bool outputIsTerminal = false;
    bool errorIsTerminal = false;
    bool outputWasClosed = false;      // descriptor 1 was closed when the program started
    bool terminalOpen = false;         // openTerminal has taken the terminal over
    bool progressiveKeyboard = false;  // the terminal speaks the progressive keyboard protocol
    bool answersRequests = false;      // the terminal answered the probe's DA1
};
extern Process process;

// ---------------------------------------------------------------- the link (link.cpp)

// What the terminal has been sent, as far as giving it back goes: the
// restore bytes are made from this alone, so that whenever a signal comes
// they undo exactly what the terminal has received.
struct SentModes {
    bool alternateScreen;
    bool cursorHidden;
    bool autowrapOff;
    int keyboardPushes[2];  // on the main screen, on the alternate screen
};

struct Link {
    // The terminal that shows the screen and is given back at the end:
    // standard output when that is one, else the controlling terminal when
    // the keys come from it (standard output then takes the console text
    // alone, as any file would); -1 when there is none. It is written
    // through a description of its own, which does not block: a terminal
    // that reads slowly must not stop the emulated PC, and one that reads
    // nothing must not keep the program from ending.
    int screenFd = -1;
    // Our messages on a terminal go through a non-blocking description too.
    int messageFd = STDERR;
    // No description of our own could be opened: standard output's own was
    // made non-blocking, and is made blocking again whenever the terminal is
    // given back (the shell shares it).
    bool sharedNonBlocking = false;
    bool screenNonBlocking = false;  // screenFd's description does not block

    std::string outgoing;     // bytes on their way to the terminal, in order
    size_t outgoingSent = 0;  // how much of `outgoing` the terminal has taken
    SentModes sent{};

    bool answerAwaited = false;  // a painted picture's request is not answered yet
    int64_t requestedAt = 0;
    // Device attributes requests the terminal has taken and not answered
    // yet; an answer that came with none outstanding shows a link that
    // repeats answers.
    int answersOutstanding = 0;
    bool extraAnswerSeen = false;
    int64_t endingDeadline = -1;  // once the run is ending: when terminal writes give up
};
extern Link terminalLink;

// Opens the descriptors the screen and the messages go through.
void openTerminalDescriptors();

// Waits until `fd` takes output, a signal wakes the program, or `deadline`
// (-1: none). False once the deadline has passed.
bool waitWritable(int fd, int64_t deadline);

// The deadline for a wait on a descriptor: none (-1), unless the run is
// ending after a signal.
int64_t writeDeadline();

// Writes everything or reports why not: a closed pipe (EPIPE, SIGPIPE being
// ignored) or a terminal that has gone away (EIO) cannot take output, and
// once a signal has ended the run, neither can one that takes nothing for a
// while.
bool writeAll(int fd, const char* bytes, size_t count);

// From a signal handler: only write(2), poll(2) and clock_gettime(2), and
// never longer than `deadline`.
void writeSignalSafe(int fd, const char* bytes, size_t count, int64_t deadline);

// One write(2) of what is queued for the terminal. False when the terminal
// cannot take output any more.
bool writeSomeQueued();

// Bytes are queued that the terminal has not taken yet.
bool linkBusy();

// Sends everything queued and `bytes` after it, waiting for the terminal
// as long as it takes (once the run is ending, up to the deadline).
bool sendWaiting(const std::string& bytes);

// As sendWaiting; a terminal that cannot take the bytes ends the run.
void writeTerminal(const std::string& bytes);

// Queues `bytes` behind what is queued and sends what the terminal takes at
// once, without waiting for the rest; a terminal that cannot take output
// any more ends the run.
void sendWithoutWaiting(const std::string& bytes);

// Drops what is queued and not yet taken, and the answer awaited for it.
void dropQueued();

// The terminal starts again from the modes it had before the program (it
// was given back during a stop).
void forgetSentModes();

// The link carries one picture at a time: true once the terminal has taken
// the last one and answered the request sent after it. A terminal that
// answers no requests is paced by what its descriptor takes.
bool linkFree(int64_t now);

// A painted picture's request is on its way; its answer frees the link.
// Every answer that arrives, to a picture's request or the probe's, is
// passed to answerArrived.
void requestAnswer(int64_t now);
void answerArrived();

// When the link is free at the latest even if no answer comes; -1 when it
// waits for no answer.
int64_t answerDeadline();

// Standard output's own description back to blocking, or (after a stop)
// non-blocking again, where no description of our own could be had.
// Signal-safe (fcntl(2) is).
void endSharedNonBlocking();
void resumeSharedNonBlocking();

// ---------------------------------------------------------------- giving the terminal back
// (restore.cpp)

struct Signals {
    int wakePipe[2] = {-1, -1};
    volatile sig_atomic_t pendingSignal = 0;
    volatile sig_atomic_t windowChanged = 0;
    volatile sig_atomic_t resumed = 0;
};
extern Signals signals;

// Makes the bytes that give the terminal back follow what it has been sent,
// for the signal handlers.
void publishRestoreSequence();

// Installs the handlers for the ending signals, stops, window changes and
// crashes, and the exit hook; everything they do is undone by the restore
// bytes.
void installSignalHandlers();

// The handlers that write the restore bytes; held off while a write and the
// note of what it sent are made, which never blocks.
const sigset_t& restoringSignals();

// Acts on what the signal handlers left to do: ends the run after an ending
// signal, takes the terminal back after a stop, repaints after a resize.
void takeSignals();

// Ctrl+C reported as a key: ends the run as the signal would.
void interruptAsSignal();

// Everything back as it was before the program started; safe to call more
// than once.
void restoreTerminal();

// Gives the terminal back and ends the process with `code`.
[[noreturn]] void endQuietly(int code);

// Standard output cannot take the program's text: exit code 1 and a line
// on standard error saying why.
[[noreturn]] void standardOutputFailed(const char* why);

// Standard input has ended and the program needs a key: exit code 1 and a
// line saying so.
[[noreturn]] void endOfInput();

// ---------------------------------------------------------------- input (input.cpp)

struct Input {
    termios savedTermios;
    termios rawTermios;
    volatile sig_atomic_t rawModeActive = 0;

    std::vector<uint8_t> bytes;  // read and not yet decoded
    KeyStream stream;
    bool ended = false;
    // Since when the input has ended and the PC holds none of its keys; -1:
    // not yet (or not since the PC last held one).
    int64_t keysGoneAt = -1;
    int64_t escapeDeadline = -1;
};
extern Input input;

// Raw mode without echo, where standard input is a terminal; entered again
// after a stop; left when the terminal is given back.
void openRawMode();
void enterRawMode();
void leaveRawMode();

// Reads what is there, up to the deadline, and sends what is queued as the
// terminal takes it. False at the end of the input.
bool readInput(int64_t deadline);

// Takes the terminal's answers to device attribute requests out of the
// bytes read so far.
void takeDeviceAttributeAnswers();

// Before the terminal goes back: waits (a second at most, and only for a
// terminal that `reads`) for the answers still on their way, then discards
// every byte of input left unread.
void discardInputBeforeLeaving(bool reads);

// Asks whether the terminal speaks the progressive keyboard protocol, and
// switches it on if so.
void probeKeyboardProtocol();

// The front end's waitForKey.
bool waitForKey(int64_t deadline, hosted::KeyEvent& event);

// ---------------------------------------------------------------- the display (output.cpp)

// The terminal shows the console (plain standard output, the shell's lines
// above it) or the screen (its alternate screen showing the VGA's 80x25
// cells), entered once the program draws after a BIOS mode set and left at
// the next mode set or at exit.
enum class Shown { CONSOLE, SCREEN };

struct Display {
    Shown shown = Shown::CONSOLE;
    bool modeSetSeen = false;
    bool clearPending = false;  // a mode set in the console: clear before the next output
    bool consoleCursorHidden = false;
    bool blindNoteGiven = false;
    bool lastConsoleByteEndedLine = true;
    std::string heldOutput;  // standard output written while the screen is shown

    ScreenPainter painter;
    Phosphor phosphor;
    Picture lastPicture;
    bool havePicture = false;
    bool tooSmall = false;
    unsigned short terminalRows = 0;
    unsigned short terminalColumns = 0;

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
};
extern Display display;

// The bytes that take the terminal to the screen, and back to the console
// (`alternatePushes`: keyboard flags pushed on the alternate screen).
std::string enterScreenSequence();
std::string leaveScreenSequence(int alternatePushes);

// The painter's colours: truecolor when COLORTERM says so, else 256.
void chooseColours();

void leaveScreen();

// A message of ours starts on a line of its own, even after a prompt that
// left the cursor behind it.
void startFreshConsoleLine();

// What is queued for the terminal is dropped; the painter no longer knows
// what the terminal shows.
void dropUnsentPicture();

// Sends what the terminal takes now, takes its answers, and paints the
// owed picture if the link is free. Never waits.
void serviceLink();

// When the owed picture is painted at the latest even if no answer comes;
// -1 when nothing is owed or the link waits only for the descriptor.
int64_t owedPictureDeadline();

// After a stop: the terminal was given back, and gets the modes again.
void retakeTerminal();

// After a resize.
void windowResized();

// The front end's console and picture calls.
void writeConsole(const uint8_t* bytes, size_t count);
void videoModeSet();
void cursorShapeSet(uint8_t startLine, uint8_t endLine);
void present(const hosted::Frame& frame);

}  // namespace terminal
