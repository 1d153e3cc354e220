// The scripted front end: the emulated PC driven by a test. Time is virtual
// (it jumps to the next event at once), keys come from a script, standard
// output is captured, and the program's exit returns to the test.
//
// Typical use in a test:
//
//     scripted::Machine machine;          // describes the PC and the run
//     machine.commandTail = " go";
//     machine.environment = {{"BLASTER", "A220 I5 D1"}};
//     scripted::reset(machine);           // power on a fresh PC
//     scripted::typeKeys({scripted::KEY_DOWN, scripted::KEY_ENTER});
//     scripted::Outcome out = scripted::run(programMain);
//     EXPECT_EQ(out.exitCode, 0);
//     EXPECT_EQ(out.standardOutput, "...");
//
// Files live in the process's current directory; tests use TempFolder to get
// a fresh one each.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/hosted/frontend.h"
#include "platform/hosted/machine.h"
#include "platform/hosted/scripted/bios_keys.h"

namespace scripted {

using hosted::Cpu;
using hosted::NO_DISPLAY_FUNCTION;

struct Machine {
    // As DOS passes it: what followed the program's name, usually from a
    // blank on (" go"), cut to 126 bytes.
    std::string commandTail;
    std::vector<std::pair<std::string, std::string>> environment;
    Cpu cpu = Cpu::I386;
    // BL of int 10h AX=1A00h; NO_DISPLAY_FUNCTION for a BIOS without it.
    int displayCombination = hosted::VGA_COLOUR_DISPLAY;
    // The n-th DOS file call of the run (1-based; 0: none fails) fails with
    // `failError`, or with failError 0 as a real disk fails that call: which
    // calls count and how each fails is in docs/emulated-pc.md, "Failed
    // file calls".
    int failFileCall = 0;
    uint16_t failError = 0;
    // A run that shows more frames than this ends with FRAME_LIMIT.
    uint64_t frameLimit = 200000;
    // Console output also lands on the PC's screen through the BIOS
    // teletype, as on a PC whose console is its screen (a window); off, the
    // screen holds only what the program draws, as a terminal shows it.
    bool consoleOnScreen = false;
};

// The key word of a printable character as the main keyboard gives it
// ('y' -> 0x1579, '1' -> 0x0231, 'Y' -> 0x1559).
uint16_t keyFor(char character);

// Powers on a fresh PC: video memory as the BIOS leaves it after mode 3,
// vector 9 on the BIOS keyboard handler, empty key script, empty output.
void reset(const Machine& machine);

// Keys pressed one after another, in order. Each is pressed when the program
// waits in the BIOS for a key with an empty buffer, or `framesBetweenKeys`
// frames after the previous press, whichever comes first; it is released
// `holdFrames` frames after its press. Cursor-block keys send E0h first.
void typeKeys(const std::vector<uint16_t>& keys, int framesBetweenKeys = 8, int holdFrames = 3);

// Raw keyboard bytes (make, break, E0h) arriving at the start of frame
// `frame` (as counted by Frame::number), for tests of the interrupt handler.
void sendScanCodesAtFrame(uint64_t frame, const std::vector<uint8_t>& bytes);

constexpr int RETURNED = -1;       // the body returned without dosExit
constexpr int OUT_OF_KEYS = -2;    // the program waited for a key the script does not have
constexpr int FRAME_LIMIT = -3;    // Machine::frameLimit frames passed
constexpr int MACHINE_FAULT = -4;  // a state a real PC would hang or crash in; see machineFault()
constexpr int CRASHED = -5;        // runIsolated: the child died (signal, sanitizer); see report

struct Outcome {
    int exitCode;                // 0-255, or one of the codes above
    std::string standardOutput;  // every byte the program wrote to handle 1 / AH=09h
};

// Runs `body` on the PC set up by reset(); returns when it exits.
Outcome run(const std::function<void()>& body);

// As run(), in a forked child, so that the program's global state starts as
// it does when DOS loads it. Whatever `inspect` returns (called in the child
// after the exit, with the machine still there) comes back in `report`.
struct IsolatedOutcome {
    Outcome outcome;
    std::string report;
};
IsolatedOutcome runIsolated(const std::function<void()>& body,
                            const std::function<std::string()>& inspect = nullptr);

// ---- what a test can look at after (or during) a run

const uint8_t* videoMemoryBytes();    // all 32 KB
uint8_t crtcRegister(uint8_t index);  // as last written
// What the display shows now, with the whole rows of text it shows.
struct ShownFrame : hosted::Frame, hosted::FrameCells {};
ShownFrame visibleFrame();

struct FrameRecord {
    uint64_t number;
    uint16_t startAddress;
    uint8_t presetRowScan;
};
const std::vector<FrameRecord>& frameLog();  // one record per retrace

struct PortWrite {
    uint16_t port;
    uint8_t value;
    bool interruptsEnabled;
};
const std::vector<PortWrite>& portWrites();  // every outPort, in order

int fileCallCount();  // DOS file calls made so far in this run
// Those calls in order, one line each: the call ("create", "open", "close",
// "read", "write", "seek", "delete", "rename"), a blank, and the file it
// meant (for a call on a handle, the file the handle was opened on; for a
// rename, its source).
std::string fileCallTrace();
// How many times in this run the file layer told the front end that a call
// changed the folder (FrontEnd::folderChanged).
int folderChanges();
struct Typematic {
    uint8_t delayCode;
    uint8_t rateCode;
};
const std::vector<Typematic>& typematicCalls();
uint8_t cursorStartLine();
uint8_t cursorEndLine();
bool interruptsEnabled();
// Why the last run ended with MACHINE_FAULT; empty otherwise.
const std::string& machineFault();

// A fresh, empty current directory for one test, removed afterwards.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;  // throws if missing
    bool exists(const std::string& name) const;

private:
    std::string previous_;
    std::string path_;
};

}  // namespace scripted
