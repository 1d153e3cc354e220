// The window front end of the emulated PC: an SDL window showing the VGA's
// real 720x400 picture frame by frame as the display latched it, the
// keyboard by key position with real releases, the PC's own clock paced by
// the host's, and standard output as the PC's console bytes.
#pragma once

#include "platform/hosted/frontend.h"

namespace window {

// Opens the window, scaled by the largest whole factor that fits the
// screen. Without a display: one line on standard error and exit code 1.
// `programName` names the window and the messages.
void openWindow(const char* programName);

// The front end, ready once openWindow has run.
hosted::FrontEnd& windowFrontEnd();

// "<program>: <message>" on standard error, exit code 1.
[[noreturn]] void failWithMessage(const char* programName, const char* message);

}  // namespace window
