// What the parts of the emulated PC tell one another: the board (power-on,
// the attached front end and probe, the clock), the display, the keyboard
// and its BIOS, the interrupt controller, the processor and DOS. Each part
// keeps its own state in its own file; this header is what the others may
// call. The front ends see none of it (they use platform/hosted/machine.h).
//
// Each part spells the PC's port numbers and register bits itself, from how
// the PC is built, and never takes them from the program's headers (such as
// screen/primitives.h): an emulator that shared the program's constants would
// agree with a wrong one, and no test run on it could catch it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/hosted/frontend.h"
#include "platform/hosted/machine.h"
#include "platform/platform.h"

namespace hosted {

// ---------------------------------------------------------------- the board (machine.cpp)

const MachineDescription& machineDescription();

// The observer attached with attachProbe; null when there is none.
Probe* attachedProbe();

// Moves the machine's clock forward to `time` (never back): the end of a
// wait.
void advanceClock(int64_t time);

// While the program waits for a key or a retrace: when the machine's time
// has fallen behind the host's by more than half a second, moves it
// forward in whole frames, so that a PC whose host stopped (a suspended
// laptop, a stopped process) goes on from the host's present rather than
// racing through what it missed.
void skipFramesWhenFarBehind();

// Reports a state a real PC would hang or crash in, and ends the run.
[[noreturn]] void fault(const std::string& message);

// At every entry into the machine: brings the display up to the clock, takes
// keys from the front end, and delivers pending interrupts if the program
// may be interrupted.
void interruptiblePoint();

// ---------------------------------------------------------------- display (vga.cpp)

// Text memory blank, the CRTC as mode 3 leaves it, no frame yet.
void powerOnDisplay();

// Works off the display's events (frame start, retrace start) between the
// last call and now.
void catchUpDisplay();

// The display's ports: 3D4h/3D5h (CRTC index and data) and 3DAh (input
// status 1). False for a port of another device.
bool readDisplayPort(uint16_t port, uint8_t& value);
bool writeDisplayPort(uint16_t port, uint8_t value);

// The machine time of the next frame start at which the display must hand
// the front end a frame even if the program sleeps on: something it shows
// changed since the last frame presented, or a blink step comes while
// something blinks (for a front end that draws the blink, when
// `blinkSteps`). -1: none, or none before `before` (negative: no bound),
// which a sleep that ends sooner asks so as not to look at the display's
// whole memory for an answer it would not take.
int64_t displayDeadline(bool blinkSteps, int64_t before = -1);

// At the program's end: lets the display run on until it has presented
// what the program left on the screen.
void showLastPicture();

// ---------------------------------------------------------------- timer (timer.cpp)

// Timer ticks (IRQ 0, 18.2 a second) since power-on at machine time `time`,
// and the first nanosecond at which tick number `tick` has come.
uint64_t timerTicksAt(int64_t time);
int64_t timeOfTimerTick(uint64_t tick);

// ---------------------------------------------------------------- keyboard (keyboard.cpp)

// Empty controller and BIOS buffer, no key held.
void powerOnKeyboard();

// Takes the keys the front end has and queues the made-up breaks that are
// due.
void takeKeys();

// What the program waits for when the machine sleeps.
enum class Wait { KEY, RETRACE, TIMER };

// Sleeps on the front end until `deadline` (machine time; negative: none),
// a due made-up break, a frame the display must present, or a key,
// whichever comes first; the machine's clock moves to that moment.
void sleepUntil(int64_t deadline, Wait waitingFor);

// The controller puts its next byte in the output buffer and raises IRQ 1,
// once the last byte was read and its interrupt is over.
void loadKeyboardOutput();

// The BIOS's int 9 handler: reads the byte, files make codes into the
// keyboard buffer, acknowledges the interrupt controller.
void biosKeyboardHandler();

// Ports 60h (data), 61h (system control B) and 64h (status).
bool readKeyboardPort(uint16_t port, uint8_t& value);
bool writeKeyboardPort(uint16_t port, uint8_t value);

// ---------------------------------------------------------------- interrupt controller (pic.cpp)

void powerOnInterruptController();

// IRQ 1 is requested or in service: the keyboard holds its next byte back.
bool keyboardInterruptOutstanding();
bool keyboardInterruptRequested();  // and not yet taken by the processor
void requestKeyboardInterrupt();

// When IRQ 1 is requested, unmasked and not already in service: puts it in
// service and returns true (the processor then runs vector 9).
bool acceptKeyboardInterrupt();

// End of interrupt for IRQ 1.
void endKeyboardInterrupt();

// Ports 20h (command; reads the request register) and 21h (mask).
bool readInterruptControllerPort(uint16_t port, uint8_t& value);
bool writeInterruptControllerPort(uint16_t port, uint8_t value);

// ---------------------------------------------------------------- processor (processor.cpp)

// Flags as after reset with IF set, every vector on the BIOS, no handler of
// the program registered.
void powerOnProcessor();

// Runs the keyboard interrupt as often as the controller raises it while the
// program may be interrupted.
void serviceInterrupts();

// The interrupt flag (IF), as CLI, STI and the BIOS set it.
void setInterruptFlag(bool enabled);

InterruptVector interruptVector(uint8_t number);
void setInterruptVector(uint8_t number, InterruptVector vector);

// Vector 9 still leads to the BIOS's own keyboard handler.
bool biosOwnsKeyboardVector();

// ---------------------------------------------------------------- console (teletype.cpp)

// DOS's console output (handles 1 and 2, AH=09h): the front end's standard
// output, and, for a front end that shows the PC's own screen, the screen
// through the BIOS teletype at the BIOS's cursor.
void writeConsole(const uint8_t* bytes, size_t count);

// ---------------------------------------------------------------- DOS (dos.cpp, dos_*.cpp)

void powerOnDos(const std::string& commandTail, const std::vector<std::string>& environment);

void resetFiles(int failCall, uint16_t failError);
void closeAllFiles();  // at program end, as DOS does

}  // namespace hosted
