// What the parts of the terminal front end offer each other. There is one
// front end a process; each part keeps its state to itself, in its own file,
// and the others reach it only through the functions below (those a signal
// handler may call say so):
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
//   output.cpp    the output state machine (console or screen), the
//                 pictures, console text, the BIOS's mode set and cursor
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/hosted/frontend.h"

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

// Facts about the process learnt at the start: which of its standard
// descriptors are terminals, and whether descriptor 1 was closed when the
// program started (it is /dev/null now).
bool inputIsTerminal();
bool outputIsTerminal();
bool errorIsTerminal();
bool outputWasClosed();

// openTerminal has taken the terminal over and it has not been given back.
bool terminalTaken();
void noteTerminalGivenBack();

// ---------------------------------------------------------------- the link (link.cpp)

// Opens the descriptors the screen and the messages go through.
void openTerminalDescriptors();

// The terminal that shows the screen and is given back at the end:
// standard output when that is one, else the controlling terminal when the
// keys come from it (standard output then takes the console text alone, as
// any file would); -1 when there is none. Signal-safe.
int screenDescriptor();

// Writes one of our messages on standard error (on a terminal, through a
// description that does not block).
bool writeMessage(const std::string& text);

// What the terminal has been sent, as far as giving it back goes: the
// restore bytes are made from this alone, so that whenever a signal comes
// they undo exactly what the terminal has received.
struct SentModes {
    bool alternateScreen;
    bool cursorHidden;
    bool autowrapOff;
    int keyboardPushes[2];  // on the main screen, on the alternate screen
};
const SentModes& sentModes();

// Writes everything or reports why not: a closed pipe (EPIPE, SIGPIPE being
// ignored) or a terminal that has gone away (EIO) cannot take output, and
// once a signal has ended the run, neither can one that takes nothing for a
// while.
bool writeAll(int fd, const char* bytes, size_t count);

// Only write(2), poll(2) and clock_gettime(2), and never longer than
// `deadline`. Signal-safe.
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

// The terminal answered the probe's device attributes request: from now on
// each picture is followed by one, and the next picture waits for its
// answer. The link stops waiting for answers for the rest of the run once
// one is lost.
void answersConfirmed();
bool pacedByAnswers();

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

// Device attributes requests the terminal has taken and not answered yet,
// and whether answers came that no request was outstanding for (a link
// that repeats them).
int answersOutstanding();
bool answersRepeated();

// Standard output's own description back to blocking, or (after a stop)
// non-blocking again, where no description of our own could be had.
// Signal-safe (fcntl(2) is).
void endSharedNonBlocking();
void resumeSharedNonBlocking();

// ---------------------------------------------------------------- giving the terminal back
// (restore.cpp)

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

// An ending signal has come: the run is over, and what is left is giving
// the terminal back.
bool runEnding();

// The read end of the pipe the signal handlers write a byte to, so that a
// wait on descriptors wakes (-1: none); drainWakes empties it.
int wakeDescriptor();
void drainWakes();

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

// Raw mode without echo, where standard input is a terminal; entered again
// after a stop (resumeRawMode).
void openRawMode();
void resumeRawMode();
bool rawModeOn();

// The terminal's settings as they were before the program, for a signal
// handler: unread input is discarded first. Signal-safe.
void restoreSettingsFromSignal();

// Before the terminal goes back: waits (a second at most, and only for a
// terminal that `reads`) for the answers still on their way, discards every
// byte of input left unread, and leaves raw mode.
void giveBackInput(bool reads);

// Reads what is there, up to the deadline, and sends what is queued as the
// terminal takes it. False at the end of the input.
bool readInput(int64_t deadline);

// Takes the terminal's answers to device attribute requests out of the
// bytes read so far.
void takeDeviceAttributeAnswers();

// Asks whether the terminal speaks the progressive keyboard protocol, and
// switches it on if so; also learns whether it answers device attributes
// requests.
void probeKeyboardProtocol();

// The terminal reports key releases (the progressive keyboard protocol is
// on), until the terminal is given back.
bool keyboardReportsReleases();

// The front end's wait for a key, until `deadline` on the host's clock
// (negative: none). `keysOnTheWay`: the front end holds keys not yet due
// on the PC's clock, which piped keys wait behind as they wait behind the
// PC's own.
bool waitForKey(int64_t deadline, hosted::KeyEvent& event, bool keysOnTheWay);

// ---------------------------------------------------------------- the output (output.cpp)

// The bytes that take the terminal from the screen back to the console
// (`alternatePushes`: keyboard flags pushed on the alternate screen).
std::string leaveScreenSequence(int alternatePushes);

// The painter's colours: truecolor when COLORTERM says so, else 256.
void chooseColours();

// The terminal shows the screen (its alternate screen with the VGA's
// cells), not the console.
bool screenShown();
void leaveScreen();

// A message of ours starts on a line of its own, even after a prompt that
// left the cursor behind it.
void startFreshConsoleLine();

// What is queued for the terminal is dropped; the painter no longer knows
// what the terminal shows.
void dropUnsentPicture();

// Sends what the terminal takes now, takes its answers, and paints the
// latest picture if it is not painted yet and the link is free. Never
// waits.
void serviceLink();

// When the unpainted picture is painted at the latest even if no answer
// comes; -1 when none waits or the link waits only for the descriptor.
int64_t unpaintedPictureDeadline();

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
