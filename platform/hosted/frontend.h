// The seam between the emulated PC (pc/) and what it is attached to: a
// terminal for people, or a script for tests. The machine owns the hardware
// model (memory, CRTC, retrace clock, keyboard controller, PIC, BIOS, DOS); a
// front end owns time, key input, standard output and the picture.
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

// What the display shows in one frame.
struct Frame {
    uint64_t number;        // vertical retraces since power-on
    uint16_t startAddress;  // latched CRTC 0Ch/0Dh, in cells
    uint8_t presetRowScan;  // latched CRTC 08h bits 0-4
    // The 25 whole rows starting with the row in which the display's top scan
    // line falls (a terminal cannot shift by scan lines). Text memory wraps at
    // 32 KB as on a VGA.
    Cell cells[SCREEN_ROWS][SCREEN_COLUMNS];
    // Video memory differs from what the last BIOS mode set left: the program
    // has drawn on the text screen since.
    bool drawnSinceModeSet;
};

// One key as the keyboard sends it.
struct KeyEvent {
    enum Kind : uint8_t { PRESS, REPEAT, RELEASE };
    Kind kind;
    uint16_t biosKey;  // what int 16h AH=00h returns for it: scan code high, character low
    uint8_t scanCode;  // set 1 make code, without the E0h prefix
    bool extended;     // sends E0h first (cursor block, keypad Enter)
};

class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // The PC's monotonic clock, nanoseconds.
    virtual int64_t now() = 0;

    // Waits until `deadline` (PC time; negative: no deadline) or until the
    // next key event, whichever is first. True with `event` filled when a key
    // came. A front end whose input has ended does not return: it ends the
    // program as its kind requires.
    virtual bool waitForKey(int64_t deadline, KeyEvent& event) = 0;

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

    // int 10h AH=00h and AH=01h.
    virtual void videoModeSet(uint8_t mode) = 0;
    virtual void cursorShapeSet(uint8_t startLine, uint8_t endLine) = 0;

    // At the start of every vertical retrace, and whenever the program waits
    // for a key. When the machine catches up on more than two retraces at
    // once (after a long sleep, when nothing could change the picture), only
    // the last of them is presented; Frame::number tells how many went by.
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

    int64_t now() override { return inner.now(); }
    bool waitForKey(int64_t deadline, KeyEvent& event) override {
        return inner.waitForKey(deadline, event);
    }
    bool reportsReleases() const override { return inner.reportsReleases(); }
    void writeStandardOutput(const uint8_t* bytes, size_t count) override {
        inner.writeStandardOutput(bytes, count);
    }
    bool showsConsoleOnScreen() const override { return inner.showsConsoleOnScreen(); }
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
