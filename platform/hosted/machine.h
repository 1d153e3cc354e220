// The emulated PC's own controls, for the front ends (the terminal, the
// window, the page, the scripted one, and the tests and tools that stand in
// for them) and nothing else: describing and powering on the machine, the
// command tail, its clock and the display's timing, the state a front end
// draws its picture from, and the hooks through which the scripted front
// end watches and steers it. The programs themselves see only
// platform/platform.h; the PC's parts share platform/hosted/pc/pc.h among
// themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hosted/frontend.h"

namespace hosted {

enum class Cpu { I8086, I286, I386 };

// BL of int 10h AX=1A00h; this value stands for a BIOS without the function.
constexpr int NO_DISPLAY_FUNCTION = -1;
constexpr int VGA_COLOUR_DISPLAY = 0x08;

// What kind of PC is emulated (HOSTED_PC). The display code also says
// whether the card answers at 3DAh: the colour cards, the VGA and the MCGA
// do; on the others (00h, 01h, 05h, reserved codes, FFh) the port floats and
// reads FFh.
struct MachineDescription {
    Cpu cpu = Cpu::I386;
    int displayCombination = VGA_COLOUR_DISPLAY;
};

// Reads HOSTED_PC: comma-separated words `cpu=8086`, `cpu=286`, `cpu=386`,
// `display=NN` (hexadecimal code) and `display=none`. Null or empty gives the
// defaults. On an unknown or repeated word returns false with `error` set to
// one line saying what is wrong; `description` is then left unchanged.
bool parseMachineDescription(const char* hostedPc, MachineDescription& description,
                             std::string& error);

// The command tail as DOS's shell builds it: each argument after the program
// name with a blank before it (" go", " /x /?"; none at all: empty), cut to
// 126 bytes, that first blank included.
std::string commandTailFromArguments(int argc, char** argv);

// Powers on a fresh PC for one program run: RAM, BIOS data, vectors, CRTC,
// keyboard and interrupt controllers, video memory as the BIOS leaves it
// after mode 3, no open files. `environment` holds NAME=value entries. The
// front end must be attached first.
void powerOn(const MachineDescription& description, const std::string& commandTail,
             const std::vector<std::string>& environment);

// ---------------------------------------------------------------- timing

// The display's clock: 28.322 MHz dot clock, 9 dots a character, 100
// characters a line, 449 lines a frame (70.0866 Hz).
constexpr int64_t DOT_CLOCK_HZ = 28322000;
constexpr int64_t DOTS_PER_LINE = 9 * 100;
constexpr int64_t LINES_PER_FRAME = 449;
constexpr int64_t FRAME_PERIOD_NS = DOTS_PER_LINE * LINES_PER_FRAME * 1000000000 / DOT_CLOCK_HZ;

// Time (nanoseconds since power-on, machine clock) at which retrace number
// `retrace` (1 for the first after power-on) begins, and at which the frame
// after it begins (the one Frame::number `retrace` names).
int64_t retraceStartTime(uint64_t retrace);
int64_t frameStartTime(uint64_t retrace);
// The start of the first frame that begins at or after machine time `time`.
int64_t frameStartFrom(int64_t time);

// Vertical retraces begun since power-on.
uint64_t retraceCount();

// The PC's own clock: nanoseconds since power-on. It moves only while the
// program waits, by what it waits for (docs/emulated-pc.md, "The PC's
// time"); a front end paces it by its host's clock (FrontEnd::due).
int64_t machineTime();

// ---------------------------------------------------------------- watching

// Optional observer of the machine (the scripted front end). All calls come
// from inside the machine, in the program's flow.
class Probe {
public:
    virtual ~Probe() = default;
    // Every outPort of the program (not the BIOS's own port accesses).
    virtual void portWritten(uint16_t port, uint8_t value, bool interruptsEnabled) = 0;
    // At the start of every vertical retrace, before its frame is presented
    // (if it is: see FrontEnd::present):
    // the start address just latched, and the preset row scan register as it
    // stands (the display latches it at the start of the next frame).
    virtual void retraceStarted(uint64_t number, uint16_t startAddress) = 0;
    // At the start of each frame: the preset row scan just latched.
    virtual void frameStarted(uint8_t presetRowScan) = 0;
    virtual void typematicSet(uint8_t delayCode, uint8_t rateCode) = 0;
};

void attachProbe(Probe* probe);

// ---------------------------------------------------------------- what the front ends draw from

// Text memory and the CRTC as they stand: while a frame is presented, what
// that frame shows.
const uint8_t* videoMemoryBytes();
uint8_t crtcRegister(uint8_t index);
// CRTC 08h bits 0-4 as last written; the display takes it at frame start.
uint8_t presetRowScanRegister();
// What the display shows now (or, between a retrace and the next frame,
// what the next frame will show).
Frame visibleFrame();
// The whole rows `frame` shows, from text memory as it stands.
void frameCells(const Frame& frame, FrameCells& out);
// Machine time of the start of the last frame presented whose picture
// differed from the one before: since then the program has drawn nothing
// new.
int64_t lastPictureChange();

// The keyboard's repeat as the program last set it through the BIOS (int
// 16h AH=03h AL=05h), in the BIOS's codes: delay 0 to 3 for 250 to 1000 ms,
// rate 0 to 31 for 30 down to 2 repeats a second; from power-on the
// keyboard's own 500 ms and 10.9 a second. A front end whose keys make their
// own repeats (keys drawn on a touch screen) repeats them so.
struct KeyRepeat {
    uint8_t delayCode;
    uint8_t rateCode;
};
KeyRepeat keyRepeat();

// ---------------------------------------------------------------- state for tests

uint8_t cursorStartLine();
uint8_t cursorEndLine();
bool interruptsEnabled();

// True while the program waits in int 16h with an empty keyboard buffer.
bool biosWaitingForKey();

// True while a key that reached the keyboard is not yet the program's: bytes
// still queued in the keyboard or waiting in its controller, a keyboard
// interrupt not yet taken, releases still to be sent for a front end that
// reports none, or, while the BIOS's handler is on vector 9, key words in
// the BIOS keyboard buffer.
bool keyboardHoldsKeys();

// Raw bytes arriving from the keyboard (make, break, E0h), queued behind
// what the keyboard has already sent.
void keyboardBytes(const std::vector<uint8_t>& bytes);

// DOS file calls (create, open, close, read, write, seek, delete, rename on
// files, not on the console handles 0-4) made since power-on. A call that
// changed the folder also tells the front end so (FrontEnd::folderChanged);
// the count and the log below are for tests.
int fileCallCount();

// One of those calls: "create", "open", "close", "read", "write", "seek",
// "delete" or "rename", and the file it meant: the name the program gave, or
// for a call on a handle the name of the file in the folder that the handle
// was opened on (for a rename, its source).
struct FileCallRecord {
    const char* call;
    std::string name;
};
const std::vector<FileCallRecord>& fileCallLog();  // in order, since power-on

// Makes the `callNumber`-th file call (1-based; 0: none) fail with `error`,
// or, with error 0, the way a real disk fails that call (docs/emulated-pc.md,
// "Failed file calls").
void setFileCallFailure(int callNumber, uint16_t error);

// A fault of the emulated machine (a state a real PC would hang or crash
// in). Empty when there was none since power-on.
const std::string& machineFault();

// ---------------------------------------------------------------- the front end

// The front end attached with attachFrontEnd (frontend.h); the run aborts
// when there is none.
FrontEnd& frontEnd();

// When a run is over, the front end says how it ended: finishFiles when the
// program ended it (its exit, a machine fault), abandonFiles when it was
// ended from outside the program (a signal, the end of piped keys, a
// terminal that has gone away). What each leaves in the folder is in
// docs/emulated-pc.md, "How a run ends for its files". Both are safe in a
// signal handler and safe to call more than once.
void finishFiles();
void abandonFiles();

}  // namespace hosted
