// The seam between the emulated PC (pc/) and what it is attached to: a
// front end for people (a terminal, an SDL window, a web page) or a script
// for tests. The machine owns the hardware model and its own time (memory,
// CRTC and the display's clock, keyboard controller, PIC, timer, BIOS,
// DOS); a front end paces that time by its host's clock, and owns key
// input, standard output and showing the frames the display hands it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hosted {

struct Cell {
    uint8_t character;
    uint8_t attribute;
};

constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLUMNS = 80;

// What the display shows in one frame, as the VGA latched it at the frame's
// start: the start address taken at the retrace before it, the preset row
// scan at the frame's first line. Text memory is the machine's as it stands
// while the frame is presented (videoMemoryBytes, or frameCells for whole
// rows).
struct Frame {
    uint64_t number;        // vertical retraces since power-on: the one before this frame
    int64_t start;          // machine time of the frame's first line
    uint16_t startAddress;  // latched CRTC 0Ch/0Dh, in cells
    uint8_t presetRowScan;  // latched CRTC 08h bits 0-4
    // Video memory differs from what the last BIOS mode set left: the program
    // has drawn on the text screen since.
    bool drawnSinceModeSet;
};

// The 25 whole rows of a frame starting with the row in which the display's
// top scan line falls (a terminal cannot shift by scan lines). Text memory
// wraps at 32 KB as on a VGA.
struct FrameCells {
    Cell cells[SCREEN_ROWS][SCREEN_COLUMNS];
};

// One key as the keyboard sends it, and when.
struct KeyEvent {
    enum Kind : uint8_t { PRESS, REPEAT, RELEASE };
    Kind kind;
    uint16_t biosKey;  // what int 16h AH=00h returns for it: scan code high, character low
    uint8_t scanCode;  // set 1 make code, without the E0h prefix
    bool extended;     // sends E0h first (cursor block, keypad Enter)
    // Machine time at which it reached the keyboard: the host's moment of
    // the key on the paced clock. The machine never takes it earlier than
    // its own time.
    int64_t time;
};

class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // The machine time the host's clock has reached: how far the PC may
    // run. The machine's own time (machineTime()) is never ahead of it; it
    // falls behind while the host is busy and runs on without sleeping until
    // it has caught up. A front end whose time is virtual answers the
    // machine's own time.
    virtual int64_t due() = 0;

    // Waits until machine time `deadline` is due (negative: no deadline) or
    // until a key event whose time is at or before the deadline, whichever
    // is first. True with `event` filled when a key came; the machine's
    // clock then moves to the key's time, else to the deadline. A front end
    // whose input has ended does not return: it ends the program as its kind
    // requires.
    virtual bool waitForKey(int64_t deadline, KeyEvent& event) = 0;

    // The machine's time fell behind the host's by more than the front end
    // lets it (a stopped process, a suspended laptop, a frozen tab) and was
    // moved forward by `frames` whole frames from machine time `from`, while
    // the program waited for a key or a retrace.
    virtual void machineTimeSkipped(int64_t from, uint64_t frames) {
        (void)from;
        (void)frames;
    }

    // True when the front end delivers RELEASE events itself; otherwise the
    // machine follows each make with its break about 50 ms later unless the
    // key repeats first.
    virtual bool reportsReleases() const = 0;

    // The exact bytes the program writes to standard output.
    virtual void writeStandardOutput(const uint8_t* bytes, size_t count) = 0;

    // True when the front end shows the PC's own screen, on which console
    // output lands through the BIOS teletype, as on a PC. A front end whose
    // console is elsewhere (a terminal's own lines) keeps the screen free of
    // it.
    virtual bool showsConsoleOnScreen() const { return false; }

    // The program's DOS file calls changed the folder: a close of a file it
    // wrote or created, a rename, a delete that removed a file (or put back
    // the one a create in place had replaced). The call has completed. A
    // front end that keeps the folder elsewhere (the page) keeps it anew;
    // the others have it on their disk already.
    virtual void folderChanged() {}

    // int 10h AH=00h and AH=01h.
    virtual void videoModeSet(uint8_t mode) = 0;
    virtual void cursorShapeSet(uint8_t startLine, uint8_t endLine) = 0;

    // True when the front end draws the cursor's and the characters' blink
    // from Frame::number: the display then presents a frame at each blink
    // step while something on it blinks, even while the program sleeps.
    virtual bool drawsBlink() const { return false; }

    // At the start of every frame the machine's clock passes. While the
    // program sleeps across many frames with nothing changing on the display
    // (a person idling in a menu), only the last of them is presented, and
    // Frame::number tells how many went by; each frame in which something
    // changed is presented in its turn.
    virtual void present(const Frame& frame) = 0;

    // int 21h AH=4Ch: the terminal is given back, output flushed, and the
    // process (or, for a test, the run) ends with `code`.
    [[noreturn]] virtual void exitProgram(uint8_t code) = 0;
};

// A front end put between the machine and another one, to watch what passes
// (a camera filming the frames, a bench timing them): it hands every call
// on, and what it watches it overrides, calling `inner` itself.
class ForwardingFrontEnd : public FrontEnd {
public:
    explicit ForwardingFrontEnd(FrontEnd& inner) : inner(inner) {}

    int64_t due() override { return inner.due(); }
    bool waitForKey(int64_t deadline, KeyEvent& event) override {
        return inner.waitForKey(deadline, event);
    }
    void machineTimeSkipped(int64_t from, uint64_t frames) override {
        inner.machineTimeSkipped(from, frames);
    }
    bool drawsBlink() const override { return inner.drawsBlink(); }
    bool reportsReleases() const override { return inner.reportsReleases(); }
    void writeStandardOutput(const uint8_t* bytes, size_t count) override {
        inner.writeStandardOutput(bytes, count);
    }
    bool showsConsoleOnScreen() const override { return inner.showsConsoleOnScreen(); }
    void folderChanged() override { inner.folderChanged(); }
    void videoModeSet(uint8_t mode) override { inner.videoModeSet(mode); }
    void cursorShapeSet(uint8_t startLine, uint8_t endLine) override {
        inner.cursorShapeSet(startLine, endLine);
    }
    void present(const Frame& frame) override { inner.present(frame); }
    [[noreturn]] void exitProgram(uint8_t code) override { inner.exitProgram(code); }

protected:
    FrontEnd& inner;
};

// The front end the machine talks to; set once before programMain.
void attachFrontEnd(FrontEnd* frontEnd);

}  // namespace hosted
