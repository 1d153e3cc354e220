// The window front end of the emulated PC: an SDL window showing the VGA's
// real 720x400 picture frame by frame as the display latched it, at 4:3 or
// with square pixels, scaled to any size; the keyboard by key position with
// real releases; the PC's own clock paced by the host's; standard output as
// the PC's console bytes; and the program's last screen kept after its end.
#pragma once

#include "platform/hosted/frontend.h"

namespace window {

// Opens the window, at the largest whole scale that fits the screen.
// Without a display, or with a setting it cannot read: one line on standard
// error and exit code 1. `messageName` starts the messages; `program`
// ("setup", "tunepick") names the window.
void openWindow(const char* messageName, const char* program);

// The front end, ready once openWindow has run.
hosted::FrontEnd& windowFrontEnd();

// "<program>: <message>" on standard error, exit code 1.
[[noreturn]] void failWithMessage(const char* programName, const char* message);

}  // namespace window
