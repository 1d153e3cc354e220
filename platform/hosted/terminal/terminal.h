// The terminal front end of the emulated PC: the process's clock, its
// standard input as the PC's keyboard, its standard output as the PC's
// console, and the terminal's screen as the VGA's text display. It also owns
// giving the terminal back, on every way the process can end.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hosted/frontend.h"

namespace terminal {

// First thing in main: makes sure descriptors 0, 1 and 2 are open (a closed
// one is taken by /dev/null, so that no file the PC opens can land on it),
// and notes the program's name for messages.
void prepareProcess(const char* argv0);

// HOSTED_PIPE_GRACE_MS (`milliseconds`, null when unset): how long a
// program that waits for no key may run on once piped input has ended and
// the PC holds none of its keys, before the run ends for want of keys
// (default 10 s). False, with `error` set, for a value that is not a whole
// number of milliseconds up to an hour.
bool setPipedInputGrace(const char* milliseconds, std::string& error);

// Takes over the terminal: signal handlers, raw mode without echo, and the
// probe for key-release reports. Everything it changes is given back when
// the process ends, however it ends.
void openTerminal();

// The front end, ready once openTerminal has run.
hosted::FrontEnd& terminalFrontEnd();

// Gives the terminal back, writes "<program>: <message>" on standard error
// and ends the process with exit code 1.
[[noreturn]] void failWithMessage(const char* message);

// The program's name as messages give it (the last part of argv[0]).
const char* programName();

// Frames presented while the terminal was still taking an earlier picture,
// and replaced by a newer one before it could take them (never painted).
uint64_t skippedFrames();

}  // namespace terminal
