// The emulated VGA in text mode 3 and its BIOS (int 10h): text memory, the
// CRT controller, the display's clock with its frames and vertical retraces,
// the input status register at 3DAh, and what the display latches when.
//
// As on a VGA, the start address (CRTC 0Ch/0Dh) is taken at the start of the
// vertical retrace and the preset row scan (CRTC 08h) at the start of the
// next frame; a program that sets both during the retrace gets them together
// in the next picture.
#include <cstdio>
#include <cstring>

#include "platform/hosted/pc/pc.h"

namespace hosted {
namespace {

constexpr uint16_t PORT_CRTC_INDEX = 0x3D4;
constexpr uint16_t PORT_CRTC_DATA = 0x3D5;
constexpr uint16_t PORT_INPUT_STATUS_1 = 0x3DA;

constexpr uint8_t CRTC_REGISTER_COUNT = 0x19;
constexpr uint8_t CRTC_PRESET_ROW_SCAN = 0x08;
constexpr uint8_t CRTC_CURSOR_START = 0x0A;
constexpr uint8_t CRTC_CURSOR_END = 0x0B;
constexpr uint8_t CRTC_START_HIGH = 0x0C;
constexpr uint8_t CRTC_START_LOW = 0x0D;
constexpr uint8_t PRESET_ROW_SCAN_BITS = 0x1F;

// What a read of a port that no card answers gives: the data lines float
// high.
constexpr uint8_t FLOATING_BUS = 0xFF;

constexpr uint8_t STATUS_DISPLAY_INACTIVE = 0x01;
constexpr uint8_t STATUS_VERTICAL_RETRACE = 0x08;

// Mode 3 on a VGA: 400 visible lines, vertical retrace on lines 412 and 413.
constexpr int64_t VISIBLE_LINES = 400;
constexpr int64_t RETRACE_START_LINE = 412;
constexpr int64_t RETRACE_END_LINE = 414;

// The blink counter of the attribute controller: the cursor changes every
// 8 frames, blinking characters every 16.
constexpr uint64_t BLINK_STEP_FRAMES = 8;
constexpr uint8_t ATTRIBUTE_BLINK = 0x80;
constexpr uint8_t CRTC_CURSOR_HIGH = 0x0E;
constexpr uint8_t CRTC_CURSOR_LOW = 0x0F;
constexpr uint8_t CURSOR_DISABLE_BIT = 0x20;
constexpr uint8_t CURSOR_LINE_BITS = 0x1F;

constexpr uint16_t CELLS_PER_ROW = 80;
constexpr uint16_t SCAN_LINES_PER_ROW = 16;
constexpr uint16_t CELL_MASK = VIDEO_MEMORY_SIZE / 2 - 1;  // 32 KB of cells wraps
constexpr int MODE_SET_CLEARED_BYTES = SCREEN_ROWS * SCREEN_COLUMNS * 2;
constexpr uint8_t BLANK = 0x20;
constexpr uint8_t LIGHT_GREY_ON_BLACK = 0x07;

constexpr uint8_t VIDEO_MODE_COLOUR_TEXT = 0x03;
constexpr uint8_t VIDEO_MODE_KEEP_MEMORY = 0x80;
constexpr uint8_t BIOS_CURSOR_START = 6;
constexpr uint8_t BIOS_CURSOR_END = 7;

// The CRTC as the BIOS programs it for mode 3 (registers 00h-18h).
// clang-format off
constexpr uint8_t MODE3_CRTC[] = {
    0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F,
    0x00, 0x4F, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x00,
    0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3,
    0xFF,
};
// clang-format on
static_assert(sizeof MODE3_CRTC == CRTC_REGISTER_COUNT, "registers 00h-18h");

// What the last frame handed to the front end was made of: the display
// presents a frame again only when one of these differs, or a blink step
// changes it for a front end that draws the blink.
struct Presented {
    bool any = false;
    uint64_t number = 0;
    uint16_t startAddress = 0;
    uint8_t presetRowScan = 0;
    uint8_t cursor[4] = {};  // CRTC 0Ah, 0Bh, 0Eh, 0Fh
    int64_t changedAt = 0;   // machine time of the last frame that differed from the one before
    uint8_t video[VIDEO_MEMORY_SIZE] = {};
};

struct Vga {
    int64_t processedLine = 0;  // display events up to this line are done
    uint64_t retraces = 0;
    uint16_t latchedStart = 0;
    uint8_t latchedPreset = 0;
    Presented presented;
    uint8_t lastStatusPoll = 0;
    bool statusPolled = false;
    // Reads of a missing status register in the timer tick of the last one.
    uint64_t missingStatusTick = 0;
    int missingStatusReads = 0;

    uint8_t video[VIDEO_MEMORY_SIZE] = {};
    uint8_t videoAfterModeSet[VIDEO_MEMORY_SIZE] = {};
    bool drawnSinceModeSet = false;

    uint8_t crtcIndex = 0;
    uint8_t crtc[256] = {};
    uint8_t cursorStart = BIOS_CURSOR_START;
    uint8_t cursorEnd = BIOS_CURSOR_END;
};

Vga vga;

// ---------------------------------------------------------------- clock

int64_t lineAt(int64_t time) {
    if (time <= 0) {
        return 0;
    }
    return static_cast<int64_t>(static_cast<__int128>(time) * DOT_CLOCK_HZ /
                                (static_cast<__int128>(DOTS_PER_LINE) * 1000000000));
}

// The first nanosecond at which `line` has begun.
int64_t timeOfLine(int64_t line) {
    __int128 dots = static_cast<__int128>(line) * DOTS_PER_LINE * 1000000000;
    return static_cast<int64_t>((dots + DOT_CLOCK_HZ - 1) / DOT_CLOCK_HZ);
}

// ---------------------------------------------------------------- the picture

uint16_t registerStart() {
    return static_cast<uint16_t>(vga.crtc[CRTC_START_HIGH] << 8 | vga.crtc[CRTC_START_LOW]);
}

uint8_t registerPreset() {
    return vga.crtc[CRTC_PRESET_ROW_SCAN] & PRESET_ROW_SCAN_BITS;
}

Frame frameOf(uint16_t startAddress, uint8_t presetRowScan) {
    Frame frame{};
    frame.number = vga.retraces;
    frame.start = timeOfLine(static_cast<int64_t>(vga.retraces) * LINES_PER_FRAME);
    frame.startAddress = startAddress;
    frame.presetRowScan = presetRowScan;
    if (!vga.drawnSinceModeSet) {
        vga.drawnSinceModeSet =
            std::memcmp(vga.video, vga.videoAfterModeSet, sizeof vga.video) != 0;
    }
    frame.drawnSinceModeSet = vga.drawnSinceModeSet;
    return frame;
}

// The first cell of the display's top row: a preset beyond the character
// height pushes the top line into the next row.
uint16_t firstShownCell(uint16_t startAddress, uint8_t presetRowScan) {
    return static_cast<uint16_t>(startAddress +
                                 (presetRowScan / SCAN_LINES_PER_ROW) * CELLS_PER_ROW);
}

// Whether any of the 2000 cells from `first` on has the blink bit, or holds
// the cursor while it is on.
bool blinks(uint16_t first) {
    const uint8_t start = vga.crtc[CRTC_CURSOR_START];
    const uint8_t end = vga.crtc[CRTC_CURSOR_END];
    if ((start & CURSOR_DISABLE_BIT) == 0 &&
        (start & CURSOR_LINE_BITS) <= (end & CURSOR_LINE_BITS)) {
        const uint16_t cursor =
            static_cast<uint16_t>(vga.crtc[CRTC_CURSOR_HIGH] << 8 | vga.crtc[CRTC_CURSOR_LOW]);
        if (static_cast<uint16_t>((cursor - first) & CELL_MASK) < SCREEN_ROWS * SCREEN_COLUMNS) {
            return true;
        }
    }
    for (int i = 0; i < SCREEN_ROWS * SCREEN_COLUMNS; ++i) {
        if ((vga.video[((first + i) & CELL_MASK) * 2 + 1] & ATTRIBUTE_BLINK) != 0) {
            return true;
        }
    }
    return false;
}

void cursorRegisters(uint8_t (&cursor)[4]) {
    cursor[0] = vga.crtc[CRTC_CURSOR_START];
    cursor[1] = vga.crtc[CRTC_CURSOR_END];
    cursor[2] = vga.crtc[CRTC_CURSOR_HIGH];
    cursor[3] = vga.crtc[CRTC_CURSOR_LOW];
}

// The frame latched now would look different from the last one presented:
// text memory, the latches or the cursor changed since.
bool differsFromPresented(uint16_t startAddress, uint8_t presetRowScan) {
    const Presented& last = vga.presented;
    uint8_t cursor[4];
    cursorRegisters(cursor);
    return !last.any || last.startAddress != startAddress || last.presetRowScan != presetRowScan ||
           std::memcmp(last.cursor, cursor, 4) != 0 ||
           std::memcmp(last.video, vga.video, sizeof vga.video) != 0;
}

// A blink step lies between the last frame presented and frame `number`,
// where something blinks, for a front end that draws the blink.
bool blinkStepSince(uint64_t number) {
    return frontEnd().drawsBlink() &&
           number / BLINK_STEP_FRAMES != vga.presented.number / BLINK_STEP_FRAMES &&
           blinks(firstShownCell(vga.latchedStart, vga.latchedPreset));
}

void presentLatchedFrame() {
    Presented& last = vga.presented;
    const Frame frame = frameOf(vga.latchedStart, vga.latchedPreset);
    if (differsFromPresented(vga.latchedStart, vga.latchedPreset)) {
        last.changedAt = frame.start;
        std::memcpy(last.video, vga.video, sizeof vga.video);
        cursorRegisters(last.cursor);
    }
    last.any = true;
    last.number = frame.number;
    last.startAddress = vga.latchedStart;
    last.presetRowScan = vga.latchedPreset;
    frontEnd().present(frame);
}

// ---------------------------------------------------------------- the display's events

// The frame's first line: the preset row scan is latched, and the frame, now
// complete, goes to the front end when it shows something new, when it is
// the last of a catch-up, or at a blink step.
void frameStart(bool lastOfCatchUp) {
    vga.latchedPreset = registerPreset();
    if (Probe* probe = attachedProbe()) {
        probe->frameStarted(vga.latchedPreset);
    }
    if (lastOfCatchUp || differsFromPresented(vga.latchedStart, vga.latchedPreset) ||
        blinkStepSince(vga.retraces)) {
        presentLatchedFrame();
    }
}

void retraceStart() {
    ++vga.retraces;
    vga.latchedStart = registerStart();
    if (Probe* probe = attachedProbe()) {
        probe->retraceStarted(vga.retraces, vga.latchedStart);
    }
}

// ---------------------------------------------------------------- input status 1

// Input status 1 while the beam is on `line`: bit 0 (display inactive) from
// the end of the visible lines to the end of the frame (the lines are not
// split into their dots), bit 3 (vertical retrace) only during the retrace.
uint8_t inputStatusAtLine(int64_t line) {
    int64_t inFrame = line % LINES_PER_FRAME;
    uint8_t value = 0;
    if (inFrame >= VISIBLE_LINES) {
        value |= STATUS_DISPLAY_INACTIVE;
    }
    if (inFrame >= RETRACE_START_LINE && inFrame < RETRACE_END_LINE) {
        value |= STATUS_VERTICAL_RETRACE;
    }
    return value;
}

// The first line after `line` at which the input status register changes.
int64_t nextStatusEdge(int64_t line) {
    int64_t base = line / LINES_PER_FRAME * LINES_PER_FRAME;
    int64_t inFrame = line - base;
    if (inFrame < VISIBLE_LINES) {
        return base + VISIBLE_LINES;
    }
    if (inFrame < RETRACE_START_LINE) {
        return base + RETRACE_START_LINE;
    }
    if (inFrame < RETRACE_END_LINE) {
        return base + RETRACE_END_LINE;
    }
    return base + LINES_PER_FRAME;
}

uint8_t readInputStatus() {
    for (;;) {
        const int64_t line = lineAt(machineTime());
        const uint8_t value = inputStatusAtLine(line);
        // A program polls this register in a tight loop; the answer cannot
        // change before the next edge, so the machine sleeps until then
        // instead of burning a processor. Its clock moves by exactly that
        // sleep, however late the host wakes it: a spinning program sees
        // every edge, every retrace included.
        if (!vga.statusPolled || value != vga.lastStatusPoll) {
            vga.statusPolled = true;
            vga.lastStatusPoll = value;
            return value;
        }
        sleepUntil(timeOfLine(nextStatusEdge(line)), Wait::RETRACE);
        interruptiblePoint();
    }
}

// ---------------------------------------------------------------- a display without 3DAh

// Display combination codes of cards with an input status register at 3DAh
// whose bit 3 is the vertical retrace: the colour cards (CGA, EGA with a
// colour display, the PGA's CGA emulation), the VGA (which mode 3 puts on the
// colour ports whatever the display) and the MCGA. A BIOS without the
// function is taken to be one of the colour cards before it. A monochrome
// adapter or a Hercules card (01h), an EGA with a monochrome display (05h),
// which have their ports at 3Bxh, no display (00h) and codes of no known card
// (reserved ones, FFh) have nothing at 3DAh.
bool hasColourStatusRegister(int displayCombination) {
    switch (displayCombination) {
        case NO_DISPLAY_FUNCTION:
        case 0x02:
        case 0x04:
        case 0x06:
        case 0x07:
        case 0x08:
        case 0x0A:
        case 0x0B:
        case 0x0C:
            return true;
        default:
            return false;
    }
}

// A program that reads a port that never changes over and over is waiting
// for something else: the timer tick count or a key. Neither can change
// before the next tick or key, so once it has read the port a few times in
// one tick, the next read sleeps until then instead of burning a processor
// (on the scripted PC, whose clock only moves when the machine sleeps, this
// is also what lets such a wait end). The first reads of a tick come at once,
// as one look at the port by a program that is not spinning on it should.
constexpr int MISSING_PORT_READS_PER_TICK = 2;

uint8_t readMissingStatusRegister() {
    uint64_t tick = timerTicksAt(machineTime());
    if (tick == vga.missingStatusTick && vga.missingStatusReads >= MISSING_PORT_READS_PER_TICK) {
        sleepUntil(timeOfTimerTick(tick + 1), Wait::TIMER);
        interruptiblePoint();
        tick = timerTicksAt(machineTime());
    }
    if (tick != vga.missingStatusTick) {
        vga.missingStatusTick = tick;
        vga.missingStatusReads = 0;
    }
    ++vga.missingStatusReads;
    return FLOATING_BUS;
}

// ---------------------------------------------------------------- the BIOS's mode set

void setModeState(bool clearMemory) {
    if (clearMemory) {
        for (int i = 0; i < MODE_SET_CLEARED_BYTES; i += 2) {
            vga.video[i] = BLANK;
            vga.video[i + 1] = LIGHT_GREY_ON_BLACK;
        }
    }
    std::memset(vga.crtc, 0, sizeof vga.crtc);
    std::memcpy(vga.crtc, MODE3_CRTC, sizeof MODE3_CRTC);
    vga.crtcIndex = 0;
    vga.latchedStart = 0;
    vga.latchedPreset = 0;
    vga.cursorStart = BIOS_CURSOR_START;
    vga.cursorEnd = BIOS_CURSOR_END;
    std::memcpy(vga.videoAfterModeSet, vga.video, sizeof vga.video);
    vga.drawnSinceModeSet = false;
}

}  // namespace

// ---------------------------------------------------------------- for the other parts

void powerOnDisplay() {
    vga = Vga{};
    // The power-on self test leaves all of text memory blank.
    for (size_t i = 0; i < sizeof vga.video; i += 2) {
        vga.video[i] = BLANK;
        vga.video[i + 1] = LIGHT_GREY_ON_BLACK;
    }
    setModeState(false);
}

void catchUpDisplay() {
    const int64_t line = lineAt(machineTime());
    if (line <= vga.processedLine) {
        return;
    }
    // Nothing the program does can come between the events of one catch-up.
    // After a long sleep (a person idling in a menu) the display still goes
    // through every frame, and an observer hears of each, but a frame is
    // handed to the front end only when it differs from the last one (the
    // latches change in the first two), at a blink step, and as the last of
    // the catch-up; whoever keeps a film knows the ones between by their
    // numbers.
    const int64_t lastFrameStart = line / LINES_PER_FRAME * LINES_PER_FRAME;
    for (;;) {
        const int64_t frameBase = vga.processedLine / LINES_PER_FRAME * LINES_PER_FRAME;
        const int64_t nextFrame = frameBase + LINES_PER_FRAME;
        int64_t nextRetrace = frameBase + RETRACE_START_LINE;
        if (nextRetrace <= vga.processedLine) {
            nextRetrace += LINES_PER_FRAME;
        }
        const int64_t next = nextFrame < nextRetrace ? nextFrame : nextRetrace;
        if (next > line) {
            break;
        }
        vga.processedLine = next;
        if (next == nextFrame) {
            frameStart(next == lastFrameStart);
        } else {
            retraceStart();
        }
    }
    vga.processedLine = line;
}

int64_t displayDeadline(bool blinkSteps, int64_t before) {
    const int64_t nextFrameLine = (vga.processedLine / LINES_PER_FRAME + 1) * LINES_PER_FRAME;
    // Every answer is the next frame's start or a later one.
    if (before >= 0 && timeOfLine(nextFrameLine) >= before) {
        return -1;
    }
    const uint64_t nextNumber = static_cast<uint64_t>(nextFrameLine / LINES_PER_FRAME);
    // The start address is latched at the retrace before the frame, the
    // preset at its start: a frame that can differ is the next one.
    const uint16_t start = vga.processedLine % LINES_PER_FRAME >= RETRACE_START_LINE
                               ? vga.latchedStart
                               : registerStart();
    if (differsFromPresented(start, registerPreset()) ||
        (registerStart() != start && differsFromPresented(registerStart(), registerPreset()))) {
        return timeOfLine(nextFrameLine);
    }
    if (blinkSteps && frontEnd().drawsBlink() &&
        blinks(firstShownCell(vga.latchedStart, vga.latchedPreset))) {
        uint64_t step =
            (nextNumber + BLINK_STEP_FRAMES - 1) / BLINK_STEP_FRAMES * BLINK_STEP_FRAMES;
        if (step / BLINK_STEP_FRAMES == vga.presented.number / BLINK_STEP_FRAMES) {
            step += BLINK_STEP_FRAMES;
        }
        return timeOfLine(static_cast<int64_t>(step) * LINES_PER_FRAME);
    }
    return -1;
}

bool readDisplayPort(uint16_t port, uint8_t& value) {
    switch (port) {
        case PORT_CRTC_INDEX:
            value = vga.crtcIndex;
            return true;
        case PORT_CRTC_DATA:
            value = vga.crtc[vga.crtcIndex];
            return true;
        case PORT_INPUT_STATUS_1:
            value = hasColourStatusRegister(machineDescription().displayCombination)
                        ? readInputStatus()
                        : readMissingStatusRegister();
            return true;
        default:
            return false;
    }
}

bool writeDisplayPort(uint16_t port, uint8_t value) {
    switch (port) {
        case PORT_CRTC_INDEX:
            vga.crtcIndex = value;
            return true;
        case PORT_CRTC_DATA:
            vga.crtc[vga.crtcIndex] = value;
            return true;
        default:
            return false;
    }
}

void showLastPicture() {
    // The start address waits for a retrace, the preset for the frame after
    // it: two frames, three when the program ended between the two.
    for (int frame = 0; frame < 3; ++frame) {
        const int64_t deadline = displayDeadline(false);
        if (deadline < 0) {
            break;
        }
        sleepUntil(deadline, Wait::RETRACE);
        interruptiblePoint();
    }
}

// ---------------------------------------------------------------- machine.h

int64_t retraceStartTime(uint64_t retrace) {
    if (retrace == 0) {
        return 0;
    }
    return timeOfLine(static_cast<int64_t>(retrace - 1) * LINES_PER_FRAME + RETRACE_START_LINE);
}

uint64_t retraceCount() {
    return vga.retraces;
}

const uint8_t* videoMemoryBytes() {
    return vga.video;
}

uint8_t crtcRegister(uint8_t index) {
    return vga.crtc[index];
}

uint8_t presetRowScanRegister() {
    return registerPreset();
}

int64_t frameStartTime(uint64_t retrace) {
    return timeOfLine(static_cast<int64_t>(retrace) * LINES_PER_FRAME);
}

int64_t frameStartFrom(int64_t time) {
    int64_t line = lineAt(time) / LINES_PER_FRAME * LINES_PER_FRAME;
    if (timeOfLine(line) < time) {
        line += LINES_PER_FRAME;
    }
    return timeOfLine(line);
}

Frame visibleFrame() {
    const int64_t inFrame = vga.processedLine % LINES_PER_FRAME;
    const uint8_t preset = inFrame >= RETRACE_START_LINE ? registerPreset() : vga.latchedPreset;
    return frameOf(vga.latchedStart, preset);
}

void frameCells(const Frame& frame, FrameCells& out) {
    const uint16_t first = firstShownCell(frame.startAddress, frame.presetRowScan);
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        for (int column = 0; column < SCREEN_COLUMNS; ++column) {
            const uint16_t cell =
                static_cast<uint16_t>((first + row * CELLS_PER_ROW + column) & CELL_MASK);
            out.cells[row][column].character = vga.video[cell * 2];
            out.cells[row][column].attribute = vga.video[cell * 2 + 1];
        }
    }
}

int64_t lastPictureChange() {
    return vga.presented.changedAt;
}

uint8_t cursorStartLine() {
    return vga.cursorStart;
}

uint8_t cursorEndLine() {
    return vga.cursorEnd;
}

}  // namespace hosted

// ---------------------------------------------------------------- platform.h: BIOS video (int 10h)

void biosSetVideoMode(uint8_t mode) {
    hosted::interruptiblePoint();
    if ((mode & ~hosted::VIDEO_MODE_KEEP_MEMORY) != hosted::VIDEO_MODE_COLOUR_TEXT) {
        char message[80];
        std::snprintf(message, sizeof message, "video mode %02Xh is not emulated (only mode 3)",
                      mode);
        hosted::fault(message);
    }
    hosted::setModeState((mode & hosted::VIDEO_MODE_KEEP_MEMORY) == 0);
    hosted::frontEnd().videoModeSet(mode);
}

void biosSetCursorShape(uint8_t startLine, uint8_t endLine) {
    hosted::interruptiblePoint();
    hosted::vga.cursorStart = startLine;
    hosted::vga.cursorEnd = endLine;
    hosted::vga.crtc[hosted::CRTC_CURSOR_START] = startLine;
    hosted::vga.crtc[hosted::CRTC_CURSOR_END] = endLine;
    hosted::frontEnd().cursorShapeSet(startLine, endLine);
}

uint16_t biosReadDisplayCombination(uint16_t bx) {
    hosted::interruptiblePoint();
    int code = hosted::machineDescription().displayCombination;
    if (code == hosted::NO_DISPLAY_FUNCTION) {
        return bx;
    }
    return static_cast<uint16_t>(code & 0xFF);  // BH = 0: no alternate display
}

VideoByte* videoMemory() {
    return hosted::vga.video;
}
