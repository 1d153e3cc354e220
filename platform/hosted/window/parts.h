// What the parts of the window front end offer each other. There is one
// front end a process, on one thread; each part keeps its state to itself,
// in its own file, and the others reach it only through the functions
// below:
//
//   window.cpp        the process: its settings, opening SDL and the window
//                     (title, class), the front end object and its waits,
//                     the PC's clock against the host's, the frame log
//   presentation.cpp  the picture: each frame drawn into the window's pixels
//                     (ahead of its start where the PC sleeps), scaled to
//                     the window, on the screen on the display's grid; a
//                     picture too late for its frame; the icon
//   keys.cpp          keys by position for the PC, with their releases
//   desktop.cpp       what the desktop does to the window (resizes,
//                     exposure, the keyboard's focus, the close button),
//                     fullscreen, and sleeping until something comes
//   ending.cpp        every way the run ends: the signals, a quit, the
//                     program's exit and the end screen after it
//   console.cpp       standard output
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/hosted/frontend.h"
#include "platform/hosted/pacing.h"
#include "platform/hosted/picture/scaling.h"

namespace window {

constexpr int64_t NS_PER_SECOND = 1000000000;
constexpr int64_t NS_PER_MS = 1000000;

// ---------------------------------------------------------------- the process (window.cpp)

// What the environment asks of the window (docs/emulated-pc.md, "The
// window"), read before it opens.
struct Settings {
    picture::Aspect aspect = picture::Aspect::MONITOR;
    bool endScreen = true;  // the window stays when the program ends
};
const Settings& settings();

// The host's monotonic clock, nanoseconds.
int64_t clockNow();

SDL_Window* sdlWindow();

// "Skywhirl 7 — setup": the window's title while the program runs.
std::string windowTitle();
void setWindowTitle(const std::string& title);

// The PC's clock against the host's, started when the PC first asks.
hosted::Pacer& pacer();

hosted::FrameLogFile& frameLog();

// "<program>: <message>" on standard error, exit code 1.
[[noreturn]] void fail(const char* message);

// ---------------------------------------------------------------- the picture (presentation.cpp)

// Once the window exists: its pixels, and whether the X server paints what
// the picture leaves of the window (the bars) black by itself.
void openPresentation(bool serverPaintsBars);

// FrontEnd::present.
void presentFrame(const hosted::Frame& frame);

// A picture that was too late for its frame goes on the screen now; false
// when there is none.
bool showLatePicture();

// The PC sleeps until `deadline` (machine time; negative: no deadline):
// the frame the wait leads into is drawn now, so that only putting it on
// the screen is left for its start.
void prepareAhead(int64_t deadline);

// The window's size changed, or part of it must be painted again.
void windowResized();
void windowExposed();

// The program has ended: its last screen, as text memory and the display
// stand, without the cursor and with blinking text lit.
void showEndPicture();

// The window's icon, made once from the picture on the screen.
void makeIcon();

// ---------------------------------------------------------------- keys (keys.cpp)

void keyEvent(const SDL_KeyboardEvent& key);

// Every key held is released for the PC (the window lost the keyboard).
void releaseAllKeys();

// Alt+Enter, which belongs to the window.
bool togglesFullscreen(const SDL_KeyboardEvent& key);

// Shift, Ctrl, Alt, the logo keys and the locks: keys that only change
// what another key gives.
bool isModifier(const SDL_KeyboardEvent& key);

// ---------------------------------------------------------------- the desktop (desktop.cpp)

// Once the window exists: the connection to wait on.
void openDesktop();

// Handles every event the window has had.
void pumpEvents();

void toggleFullscreen();

// Sleeps until host time `wake` (negative: none), an event of the window
// or a signal, whichever comes first.
void sleepUntil(int64_t wake);

// ---------------------------------------------------------------- the end (ending.cpp)

void installSignalHandlers();

// The read end of the pipe the signal handlers write to (-1: none).
int wakeDescriptor();

// Ends the run, or after the program's end the process, when a signal has
// come.
void takeSignals();

// Ended from outside the program (Ctrl+C, a signal, the window closed): as
// a quit, nothing is left of a file the program had not finished.
[[noreturn]] void quit();

// FrontEnd::exitProgram.
[[noreturn]] void programEnded(uint8_t code);

// True once the program has ended and the end screen shows.
bool runEnded();

// The window's close (its button, the window manager's keys).
[[noreturn]] void closeRequested();

// A key on the end screen.
void endScreenKey(const SDL_KeyboardEvent& key);

// ---------------------------------------------------------------- standard output (console.cpp)

void openConsole();
void writeConsole(const uint8_t* bytes, size_t count);

}  // namespace window
