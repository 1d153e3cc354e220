// The emulated PC's hardware and BIOS: text video memory, the CRT controller
// and its retrace clock, the keyboard controller, the interrupt controller
// and vector table, the flags register, and the BIOS video and keyboard
// services. The DOS file services live in dosfiles.cpp, the rest of DOS here.
//
// Time comes from the front end (real for a terminal, virtual for a script);
// the display's events (frame start, retrace start) are worked off whenever
// the program enters the machine, so that what the program sees follows the
// clock exactly as a VGA's registers would.
#include "platform/hosted/machine.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "platform/hosted/frontend.h"
#include "platform/hosted/us_keyboard.h"
#include "platform/platform.h"

namespace hosted {
namespace {

// ---------------------------------------------------------------- hardware names

constexpr uint16_t PORT_PIC_COMMAND = 0x20;
constexpr uint16_t PORT_PIC_MASK = 0x21;
constexpr uint16_t PORT_KEYBOARD_DATA = 0x60;
constexpr uint16_t PORT_SYSTEM_CONTROL_B = 0x61;
constexpr uint16_t PORT_KEYBOARD_STATUS = 0x64;
constexpr uint16_t PORT_CRTC_INDEX = 0x3D4;
constexpr uint16_t PORT_CRTC_DATA = 0x3D5;
constexpr uint16_t PORT_INPUT_STATUS_1 = 0x3DA;

constexpr uint8_t FLOATING_BUS = 0xFF;

constexpr uint8_t PIC_OCW2_MASK = 0xE0;
constexpr uint8_t PIC_NONSPECIFIC_EOI = 0x20;
constexpr uint8_t PIC_SPECIFIC_EOI = 0x60;
constexpr uint8_t PIC_LEVEL_MASK = 0x07;
constexpr uint8_t IRQ_KEYBOARD = 1;
constexpr uint8_t IRQ_KEYBOARD_BIT = 1 << IRQ_KEYBOARD;

constexpr uint8_t KEYBOARD_STATUS_OUTPUT_FULL = 0x01;
constexpr uint8_t KEYBOARD_STATUS_SYSTEM = 0x04;
constexpr uint8_t KEYBOARD_STATUS_UNINHIBITED = 0x10;

constexpr uint8_t SCAN_EXTENDED_PREFIX = 0xE0;
constexpr uint8_t SCAN_BREAK_BIT = 0x80;

constexpr uint8_t CRTC_REGISTER_COUNT = 0x19;
constexpr uint8_t CRTC_PRESET_ROW_SCAN = 0x08;
constexpr uint8_t CRTC_CURSOR_START = 0x0A;
constexpr uint8_t CRTC_CURSOR_END = 0x0B;
constexpr uint8_t CRTC_START_HIGH = 0x0C;
constexpr uint8_t CRTC_START_LOW = 0x0D;
constexpr uint8_t PRESET_ROW_SCAN_BITS = 0x1F;

constexpr uint8_t STATUS_DISPLAY_INACTIVE = 0x01;
constexpr uint8_t STATUS_VERTICAL_RETRACE = 0x08;

// Mode 3 on a VGA: 400 visible lines, vertical retrace on lines 412 and 413.
constexpr int64_t VISIBLE_LINES = 400;
constexpr int64_t RETRACE_START_LINE = 412;
constexpr int64_t RETRACE_END_LINE = 414;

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
constexpr uint8_t MODE3_CRTC[CRTC_REGISTER_COUNT] = {
    0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F,
    0x00, 0x4F, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x00,
    0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3,
    0xFF,
};
// clang-format on

constexpr uint16_t FLAG_CARRY_ETC = 0x0FD7;  // bits 0-11 that a flags load keeps
constexpr uint16_t FLAG_ALWAYS_ONE = 0x0002;
constexpr uint16_t FLAG_INTERRUPT = 0x0200;
constexpr uint16_t FLAGS_IOPL_NT = 0x7000;
constexpr uint16_t FLAGS_HIGH_NIBBLE = 0xF000;

constexpr uint8_t KEYBOARD_VECTOR = 9;
constexpr uint16_t BIOS_SEGMENT = 0xF000;
constexpr uint16_t BIOS_KEYBOARD_ENTRY = 0xE987;
constexpr uint16_t BIOS_IRET_ENTRY = 0xFF53;
// Where the program's handlers appear to live: its code segment, one entry
// stub per registered handler.
constexpr uint16_t PROGRAM_SEGMENT = 0x1000;
constexpr uint16_t PROGRAM_ENTRY_BASE = 0x0100;
constexpr uint16_t PROGRAM_ENTRY_STRIDE = 0x10;
constexpr int MAX_PROGRAM_HANDLERS = 16;

constexpr int BIOS_BUFFER_SLOTS = 16;  // one slot is always free, as in the BIOS
constexpr int64_t SYNTHETIC_HOLD_NS = 50 * 1000 * 1000;
constexpr int64_t INPUT_POLL_INTERVAL_NS = 1000 * 1000;
constexpr int MAX_KEYS_PER_POLL = 16;
constexpr int MAX_PENDING_BREAKS = 8;

constexpr size_t MAX_ENVIRONMENT_VALUE = 255;
constexpr size_t MAX_COMMAND_TAIL = 126;
constexpr size_t MAX_DISPLAY_STRING = 0xFFFF;  // one segment

// ---------------------------------------------------------------- state

struct KeyboardByte {
    uint8_t byte;
    uint16_t biosKey;  // the key word the BIOS stores for this make code; 0: translate
};

struct PendingBreak {
    int64_t time;
    uint8_t scanCode;
    bool extended;
};

struct ProgramHandler {
    InterruptHandler handler;
};

struct State {
    FrontEnd* frontEnd = nullptr;
    Probe* probe = nullptr;
    MachineDescription description;
    std::string commandTail;
    std::vector<std::string> environment;
    std::string fault;

    int64_t powerOnTime = 0;
    int64_t processedLine = 0;  // display events up to this line are done
    uint64_t retraces = 0;
    uint16_t latchedStart = 0;
    uint8_t latchedPreset = 0;
    uint8_t lastStatusPoll = 0;
    bool statusPolled = false;
    int64_t lastInputPoll = 0;
    bool inputPolled = false;

    uint8_t video[VIDEO_MEMORY_SIZE] = {};
    uint8_t videoAfterModeSet[VIDEO_MEMORY_SIZE] = {};
    bool drawnSinceModeSet = false;

    uint8_t crtcIndex = 0;
    uint8_t crtc[256] = {};
    uint8_t cursorStart = BIOS_CURSOR_START;
    uint8_t cursorEnd = BIOS_CURSOR_END;

    uint16_t flags = FLAG_ALWAYS_ONE | FLAG_INTERRUPT;
    bool interruptsEnabled = true;

    InterruptVector vectors[256] = {};
    ProgramHandler programHandlers[MAX_PROGRAM_HANDLERS] = {};
    int programHandlerCount = 0;

    // Keyboard controller and interrupt controller.
    std::deque<KeyboardByte> keyboardQueue;
    uint8_t keyboardOutput = 0;
    uint16_t keyboardOutputKey = 0;
    bool keyboardOutputFull = false;
    bool irq1Requested = false;
    bool irq1InService = false;
    uint8_t picMask = 0;
    uint8_t systemControlB = 0;
    std::vector<PendingBreak> pendingBreaks;

    // BIOS keyboard state.
    uint16_t biosBuffer[BIOS_BUFFER_SLOTS] = {};
    int biosHead = 0;
    int biosTail = 0;
    bool biosExtendedPrefix = false;
    bool biosShift = false;
    bool biosWaiting = false;
};

State* state() {
    static State s;
    return &s;
}

State& m() {
    return *state();
}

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

// Retrace starts at or before `line` since power-on.
int64_t retracesUpTo(int64_t line) {
    return line < RETRACE_START_LINE ? 0 : (line - RETRACE_START_LINE) / LINES_PER_FRAME + 1;
}

uint16_t registerStart() {
    return static_cast<uint16_t>(m().crtc[CRTC_START_HIGH] << 8 | m().crtc[CRTC_START_LOW]);
}

uint8_t registerPreset() {
    return m().crtc[CRTC_PRESET_ROW_SCAN] & PRESET_ROW_SCAN_BITS;
}

Frame& buildFrame(uint16_t startAddress, uint8_t presetRowScan) {
    static Frame frame;
    State& s = m();
    frame.number = s.retraces;
    frame.startAddress = startAddress;
    frame.presetRowScan = presetRowScan;
    // A preset beyond the character height pushes the top line into the next
    // row; the picture shows whole rows from the row the top line lies in.
    uint16_t first =
        static_cast<uint16_t>(startAddress + (presetRowScan / SCAN_LINES_PER_ROW) * CELLS_PER_ROW);
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        for (int column = 0; column < SCREEN_COLUMNS; ++column) {
            uint16_t cell =
                static_cast<uint16_t>((first + row * CELLS_PER_ROW + column) & CELL_MASK);
            frame.cells[row][column].character = s.video[cell * 2];
            frame.cells[row][column].attribute = s.video[cell * 2 + 1];
        }
    }
    if (!s.drawnSinceModeSet) {
        s.drawnSinceModeSet = std::memcmp(s.video, s.videoAfterModeSet, sizeof s.video) != 0;
    }
    frame.drawnSinceModeSet = s.drawnSinceModeSet;
    return frame;
}

void frameStart() {
    State& s = m();
    s.latchedPreset = registerPreset();
    if (s.probe != nullptr) {
        s.probe->frameStarted(s.latchedPreset);
    }
}

void retraceStart() {
    State& s = m();
    ++s.retraces;
    s.latchedStart = registerStart();
    if (s.probe != nullptr) {
        s.probe->retraceStarted(s.retraces, s.latchedStart);
    }
    s.frontEnd->present(buildFrame(s.latchedStart, registerPreset()));
}

// Works off the display events between the last processed line and now.
void advanceClock() {
    State& s = m();
    int64_t line = lineAt(machineTime());
    if (line <= s.processedLine) {
        return;
    }
    // After a long sleep (a person idling in a menu) nobody needs every
    // frame: count the retraces and present only the last ones.
    int64_t crossed = retracesUpTo(line) - retracesUpTo(s.processedLine);
    if (s.probe == nullptr && crossed > 2) {
        int64_t lastRetrace =
            (line - RETRACE_START_LINE) / LINES_PER_FRAME * LINES_PER_FRAME + RETRACE_START_LINE;
        s.retraces += static_cast<uint64_t>(crossed - 1);
        s.latchedStart = registerStart();
        s.latchedPreset = registerPreset();
        s.processedLine = lastRetrace - LINES_PER_FRAME;
    }
    for (;;) {
        int64_t frameBase = s.processedLine / LINES_PER_FRAME * LINES_PER_FRAME;
        int64_t nextFrame = frameBase + LINES_PER_FRAME;
        int64_t nextRetrace = frameBase + RETRACE_START_LINE;
        if (nextRetrace <= s.processedLine) {
            nextRetrace += LINES_PER_FRAME;
        }
        int64_t next = nextFrame < nextRetrace ? nextFrame : nextRetrace;
        if (next > line) {
            break;
        }
        s.processedLine = next;
        if (next == nextFrame) {
            frameStart();
        } else {
            retraceStart();
        }
    }
    s.processedLine = line;
}

uint8_t statusAtLine(int64_t line) {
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

// ---------------------------------------------------------------- keyboard

// The keypad from Home to Del, as cursor keys (NumLock off).
constexpr uint8_t SCAN_KEYPAD_FIRST = SCAN_HOME;
constexpr uint8_t SCAN_KEYPAD_LAST = SCAN_DELETE;

// The key word the BIOS files for a make code that arrived without one (raw
// bytes from a test); 0 for a key it files nothing for.
uint16_t translateScanCode(uint8_t scanCode, bool shift) {
    if (const CharacterKey* key = keyWithMakeCode(scanCode)) {
        return static_cast<uint16_t>(scanCode << 8 |
                                     static_cast<uint8_t>(shift ? key->shifted : key->normal));
    }
    if ((scanCode >= SCAN_F1 && scanCode <= SCAN_F10) ||
        (scanCode >= SCAN_KEYPAD_FIRST && scanCode <= SCAN_KEYPAD_LAST) || scanCode == SCAN_F11 ||
        scanCode == SCAN_F12) {
        return static_cast<uint16_t>(biosScanOfMakeCode(scanCode) << 8);
    }
    return 0;
}

void queueKeyboardByte(uint8_t byte, uint16_t biosKey) {
    m().keyboardQueue.push_back(KeyboardByte{byte, biosKey});
}

void queueBreak(uint8_t scanCode, bool extended) {
    if (extended) {
        queueKeyboardByte(SCAN_EXTENDED_PREFIX, 0);
    }
    queueKeyboardByte(static_cast<uint8_t>(scanCode | SCAN_BREAK_BIT), 0);
}

void flushPendingBreaks(int64_t upTo) {
    std::vector<PendingBreak>& breaks = m().pendingBreaks;
    for (size_t i = 0; i < breaks.size();) {
        if (breaks[i].time <= upTo) {
            queueBreak(breaks[i].scanCode, breaks[i].extended);
            breaks.erase(breaks.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

void acceptKey(const KeyEvent& event) {
    State& s = m();
    std::vector<PendingBreak>& breaks = s.pendingBreaks;
    for (size_t i = 0; i < breaks.size(); ++i) {
        if (breaks[i].scanCode == event.scanCode && breaks[i].extended == event.extended) {
            breaks.erase(breaks.begin() + static_cast<long>(i));
            break;
        }
    }
    if (event.kind == KeyEvent::RELEASE) {
        queueBreak(event.scanCode, event.extended);
        return;
    }
    if (!s.frontEnd->reportsReleases()) {
        // A terminal tells nothing about overlapping keys: take the earlier
        // key as released before this one went down, as people type.
        flushPendingBreaks(INT64_MAX);
    }
    if (event.extended) {
        queueKeyboardByte(SCAN_EXTENDED_PREFIX, 0);
    }
    queueKeyboardByte(event.scanCode, event.biosKey);
    if (!s.frontEnd->reportsReleases()) {
        if (static_cast<int>(breaks.size()) >= MAX_PENDING_BREAKS) {
            flushPendingBreaks(INT64_MAX);
        }
        breaks.push_back(
            PendingBreak{machineTime() + SYNTHETIC_HOLD_NS, event.scanCode, event.extended});
    }
}

int64_t earliestBreak() {
    int64_t earliest = -1;
    for (const PendingBreak& pending : m().pendingBreaks) {
        if (earliest < 0 || pending.time < earliest) {
            earliest = pending.time;
        }
    }
    return earliest;
}

// The keyboard sends its next byte once the last one was read and its
// interrupt is over.
void loadKeyboardOutput() {
    State& s = m();
    if (s.keyboardOutputFull || s.irq1InService || s.irq1Requested || s.keyboardQueue.empty()) {
        return;
    }
    s.keyboardOutput = s.keyboardQueue.front().byte;
    s.keyboardOutputKey = s.keyboardQueue.front().biosKey;
    s.keyboardQueue.pop_front();
    s.keyboardOutputFull = true;
    s.irq1Requested = true;
}

bool biosBufferEmpty() {
    return m().biosHead == m().biosTail;
}

void biosBufferPut(uint16_t key) {
    State& s = m();
    int next = (s.biosTail + 1) % BIOS_BUFFER_SLOTS;
    if (next == s.biosHead) {
        return;  // full: the BIOS beeps and drops the key
    }
    s.biosBuffer[s.biosTail] = key;
    s.biosTail = next;
}

// The BIOS's int 9 handler: reads the byte, files make codes into the
// keyboard buffer, acknowledges the interrupt controller.
void biosKeyboardHandler() {
    State& s = m();
    uint8_t byte = s.keyboardOutput;
    uint16_t key = s.keyboardOutputKey;
    s.keyboardOutputFull = false;
    if (byte == SCAN_EXTENDED_PREFIX) {
        s.biosExtendedPrefix = true;
    } else {
        uint8_t code = byte & static_cast<uint8_t>(~SCAN_BREAK_BIT);
        bool make = (byte & SCAN_BREAK_BIT) == 0;
        if (code == SCAN_LEFT_SHIFT || code == SCAN_RIGHT_SHIFT) {
            if (!s.biosExtendedPrefix) {
                s.biosShift = make;
            }
        } else if (make) {
            if (key == 0) {
                key = translateScanCode(code, s.biosShift);
            }
            if (key != 0) {
                biosBufferPut(key);
            }
        }
        s.biosExtendedPrefix = false;
    }
    s.irq1InService = false;
}

bool isBiosKeyboardVector(InterruptVector vector) {
    return vector.segment == BIOS_SEGMENT && vector.offset == BIOS_KEYBOARD_ENTRY;
}

void dispatchKeyboardInterrupt() {
    State& s = m();
    InterruptVector vector = s.vectors[KEYBOARD_VECTOR];
    if (isBiosKeyboardVector(vector)) {
        biosKeyboardHandler();
        return;
    }
    if (vector.segment == PROGRAM_SEGMENT && vector.offset >= PROGRAM_ENTRY_BASE) {
        int index = (vector.offset - PROGRAM_ENTRY_BASE) / PROGRAM_ENTRY_STRIDE;
        if ((vector.offset - PROGRAM_ENTRY_BASE) % PROGRAM_ENTRY_STRIDE == 0 &&
            index < s.programHandlerCount) {
            s.programHandlers[index].handler();
            return;
        }
    }
    char message[160];
    std::snprintf(message, sizeof message,
                  "keyboard interrupt through vector 9 = %04X:%04X, where no handler is",
                  vector.segment, vector.offset);
    fault(message);
}

void serviceInterrupts() {
    State& s = m();
    loadKeyboardOutput();
    while (s.irq1Requested && s.interruptsEnabled && (s.picMask & IRQ_KEYBOARD_BIT) == 0 &&
           !s.irq1InService) {
        s.irq1Requested = false;
        s.irq1InService = true;
        // The interrupt clears IF; the handler's IRET brings back the
        // interrupted code's flags, which had IF set.
        s.interruptsEnabled = false;
        dispatchKeyboardInterrupt();
        s.interruptsEnabled = true;
        loadKeyboardOutput();
    }
}

void pollInput() {
    State& s = m();
    int64_t now = machineTime();
    if (s.inputPolled && now - s.lastInputPoll < INPUT_POLL_INTERVAL_NS) {
        return;
    }
    s.inputPolled = true;
    s.lastInputPoll = now;
    KeyEvent event{};
    for (int i = 0; i < MAX_KEYS_PER_POLL && s.frontEnd->waitForKey(s.powerOnTime + now, event);
         ++i) {
        acceptKey(event);
    }
}

// Sleeps on the front end until `deadline` (machine time; negative: none),
// a due synthesized break, or a key, whichever comes first.
void sleepUntil(int64_t deadline) {
    State& s = m();
    int64_t breakTime = earliestBreak();
    if (breakTime >= 0 && (deadline < 0 || breakTime < deadline)) {
        deadline = breakTime;
    }
    KeyEvent event{};
    if (s.frontEnd->waitForKey(deadline < 0 ? -1 : s.powerOnTime + deadline, event)) {
        acceptKey(event);
    }
    flushPendingBreaks(machineTime());
}

uint8_t readInputStatus() {
    State& s = m();
    for (;;) {
        int64_t line = lineAt(machineTime());
        uint8_t value = statusAtLine(line);
        // A program polls this register in a tight loop; the answer cannot
        // change before the next edge, so sleep until then instead of
        // burning a processor.
        if (!s.statusPolled || value != s.lastStatusPoll) {
            s.statusPolled = true;
            s.lastStatusPoll = value;
            return value;
        }
        int64_t edge = nextStatusEdge(line);
        sleepUntil(timeOfLine(edge));
        interruptiblePoint();
        // A program spinning on the register sees every edge. Woken from a
        // real sleep, it is tens of microseconds late, which can be past the
        // end of a retrace that lasts 64: it gets what the register showed at
        // the edge it slept until, so that no retrace is missed. A loaded
        // host can wake it a millisecond late, past the next retrace too
        // when it slept until the display went inactive twelve lines before:
        // then it gets that retrace, which a spinning program would have seen.
        const int64_t woke = lineAt(machineTime());
        int64_t shown = edge;
        int64_t retrace = edge / LINES_PER_FRAME * LINES_PER_FRAME + RETRACE_START_LINE;
        if (retrace < edge) {
            retrace += LINES_PER_FRAME;
        }
        if (retrace <= woke && (s.lastStatusPoll & STATUS_VERTICAL_RETRACE) == 0) {
            shown = retrace;
        }
        uint8_t atEdge = statusAtLine(shown);
        if (atEdge != s.lastStatusPoll && woke >= edge) {
            s.lastStatusPoll = atEdge;
            return atEdge;
        }
    }
}

void modeSetState(bool clearMemory) {
    State& s = m();
    if (clearMemory) {
        for (int i = 0; i < MODE_SET_CLEARED_BYTES; i += 2) {
            s.video[i] = BLANK;
            s.video[i + 1] = LIGHT_GREY_ON_BLACK;
        }
    }
    std::memset(s.crtc, 0, sizeof s.crtc);
    std::memcpy(s.crtc, MODE3_CRTC, sizeof MODE3_CRTC);
    s.crtcIndex = 0;
    s.latchedStart = 0;
    s.latchedPreset = 0;
    s.cursorStart = BIOS_CURSOR_START;
    s.cursorEnd = BIOS_CURSOR_END;
    std::memcpy(s.videoAfterModeSet, s.video, sizeof s.video);
    s.drawnSinceModeSet = false;
}

}  // namespace

// ---------------------------------------------------------------- machine.h

void attachFrontEnd(FrontEnd* frontEnd) {
    m().frontEnd = frontEnd;
}
void attachProbe(Probe* probe) {
    m().probe = probe;
}

FrontEnd& frontEnd() {
    if (m().frontEnd == nullptr) {
        std::fputs("emulated PC: no front end attached\n", stderr);
        std::abort();
    }
    return *m().frontEnd;
}

namespace {

// A word of HOSTED_PC as an error message may show it: the variable can hold
// any bytes, and a control byte echoed to a terminal would be obeyed, not
// seen. Every byte outside printable ASCII is written as \xNN, and a
// backslash or a quote as \\ or \", so that the quotes around the word
// still show where it ends.
constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char ASCII_DELETE = 0x7F;

std::string quotedWord(const std::string& word) {
    std::string shown = "\"";
    for (char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            shown += '\\';
            shown += c;
        } else if (byte >= FIRST_PRINTABLE && byte < ASCII_DELETE) {
            shown += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    return shown + "\"";
}

}  // namespace

bool parseMachineDescription(const char* hostedPc, MachineDescription& description,
                             std::string& error) {
    MachineDescription parsed;
    if (hostedPc == nullptr || *hostedPc == '\0') {
        description = parsed;
        return true;
    }
    bool cpuGiven = false;
    bool displayGiven = false;
    std::string text = hostedPc;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string word =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        bool known = true;
        bool repeated = false;
        if (word == "cpu=8086" || word == "cpu=286" || word == "cpu=386") {
            repeated = cpuGiven;
            cpuGiven = true;
            parsed.cpu = word == "cpu=8086"  ? Cpu::I8086
                         : word == "cpu=286" ? Cpu::I286
                                             : Cpu::I386;
        } else if (word.rfind("display=", 0) == 0) {
            repeated = displayGiven;
            displayGiven = true;
            std::string code = word.substr(8);
            if (code == "none") {
                parsed.displayCombination = NO_DISPLAY_FUNCTION;
            } else if (!code.empty() && code.size() <= 2 &&
                       code.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
                parsed.displayCombination = static_cast<int>(std::stoul(code, nullptr, 16));
            } else {
                known = false;
            }
        } else {
            known = false;
        }
        if (!known) {
            error = "HOSTED_PC: unknown word " + quotedWord(word) +
                    " (expected cpu=8086, cpu=286, cpu=386, display=NN in hexadecimal or "
                    "display=none, separated by commas)";
            return false;
        }
        if (repeated) {
            error = "HOSTED_PC: " + quotedWord(word.substr(0, word.find('='))) + " is given twice";
            return false;
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    description = parsed;
    return true;
}

std::string commandTailFromArguments(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            tail += ' ';
        }
        tail += argv[i];
        if (tail.size() >= MAX_COMMAND_TAIL) {
            break;
        }
    }
    if (tail.size() > MAX_COMMAND_TAIL) {
        tail.resize(MAX_COMMAND_TAIL);
    }
    return tail;
}

void powerOn(const MachineDescription& description, const std::string& commandTail,
             const std::vector<std::string>& environment) {
    State& s = m();
    FrontEnd* attachedFrontEnd = s.frontEnd;
    Probe* attachedProbe = s.probe;
    s.~State();
    new (&s) State();
    s.frontEnd = attachedFrontEnd;
    s.probe = attachedProbe;
    s.description = description;
    s.commandTail = commandTail.substr(0, MAX_COMMAND_TAIL);
    s.environment = environment;
    s.powerOnTime = frontEnd().now();

    // The power-on self test leaves all of text memory blank.
    for (size_t i = 0; i < sizeof s.video; i += 2) {
        s.video[i] = BLANK;
        s.video[i + 1] = LIGHT_GREY_ON_BLACK;
    }
    modeSetState(false);
    for (InterruptVector& vector : s.vectors) {
        vector = InterruptVector{BIOS_IRET_ENTRY, BIOS_SEGMENT};
    }
    s.vectors[KEYBOARD_VECTOR] = InterruptVector{BIOS_KEYBOARD_ENTRY, BIOS_SEGMENT};
    resetFiles(0, 0);
}

int64_t retraceStartTime(uint64_t retrace) {
    if (retrace == 0) {
        return 0;
    }
    return timeOfLine(static_cast<int64_t>(retrace - 1) * LINES_PER_FRAME + RETRACE_START_LINE);
}

uint64_t retraceCount() {
    return m().retraces;
}

int64_t machineTime() {
    return frontEnd().now() - m().powerOnTime;
}

const uint8_t* videoMemoryBytes() {
    return m().video;
}
uint8_t crtcRegister(uint8_t index) {
    return m().crtc[index];
}

Frame visibleFrame() {
    State& s = m();
    int64_t inFrame = s.processedLine % LINES_PER_FRAME;
    uint8_t preset = inFrame >= RETRACE_START_LINE ? registerPreset() : s.latchedPreset;
    return buildFrame(s.latchedStart, preset);
}

uint8_t cursorStartLine() {
    return m().cursorStart;
}
uint8_t cursorEndLine() {
    return m().cursorEnd;
}
bool interruptsEnabled() {
    return m().interruptsEnabled;
}
bool biosWaitingForKey() {
    return m().biosWaiting && biosBufferEmpty();
}
bool keyboardHoldsKeys() {
    const State& s = m();
    return !s.keyboardQueue.empty() || s.keyboardOutputFull || s.irq1Requested ||
           !s.pendingBreaks.empty() || !biosBufferEmpty();
}

void keyboardBytes(const std::vector<uint8_t>& bytes) {
    for (uint8_t byte : bytes) {
        queueKeyboardByte(byte, 0);
    }
}

const std::string& machineFault() {
    return m().fault;
}

void fault(const std::string& message) {
    m().fault = message;
    std::fprintf(stderr, "emulated PC: %s\n", message.c_str());
    frontEnd().exitProgram(1);
}

const std::vector<std::string>& environmentEntries() {
    return m().environment;
}
const std::string& commandTail() {
    return m().commandTail;
}

void interruptiblePoint() {
    advanceClock();
    pollInput();
    flushPendingBreaks(machineTime());
    serviceInterrupts();
}

}  // namespace hosted

using hosted::m;

// ---------------------------------------------------------------- platform.h: DOS (the rest)

void dosDisplayString(const char* text) {
    hosted::interruptiblePoint();
    size_t length = 0;
    while (length < hosted::MAX_DISPLAY_STRING && text[length] != '$') {
        ++length;
    }
    hosted::frontEnd().writeStandardOutput(reinterpret_cast<const uint8_t*>(text), length);
}

uint16_t dosEnvironmentValue(const char* name, char* value, uint16_t capacity) {
    hosted::interruptiblePoint();
    auto upper = [](std::string text) {
        for (char& c : text) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        return text;
    };
    std::string wanted = upper(name);
    const std::string* found = nullptr;
    // COMMAND.COM's SET files names in upper case; a Linux environment may
    // hold several spellings, of which the upper-case one is the DOS one.
    for (int pass = 0; pass < 2 && found == nullptr; ++pass) {
        for (const std::string& entry : hosted::environmentEntries()) {
            size_t equals = entry.find('=');
            if (equals == std::string::npos) {
                continue;
            }
            std::string entryName = entry.substr(0, equals);
            if ((pass == 0 && entryName == wanted) || (pass == 1 && upper(entryName) == wanted)) {
                found = &entry;
                break;
            }
        }
    }
    if (found == nullptr) {
        return 0;
    }
    std::string text = found->substr(found->find('=') + 1);
    size_t length = text.size();
    if (length > hosted::MAX_ENVIRONMENT_VALUE) {
        length = hosted::MAX_ENVIRONMENT_VALUE;
    }
    if (length > capacity) {
        length = capacity;
    }
    std::memcpy(value, text.data(), length);
    return static_cast<uint16_t>(length);
}

uint8_t dosCommandTail(char* tail, uint8_t capacity) {
    hosted::interruptiblePoint();
    const std::string& text = hosted::commandTail();
    size_t length = text.size() < capacity ? text.size() : capacity;
    std::memcpy(tail, text.data(), length);
    return static_cast<uint8_t>(length);
}

void dosExit(uint8_t code) {
    hosted::closeAllFiles();
    hosted::frontEnd().exitProgram(code);
}

InterruptVector dosGetVector(uint8_t number) {
    hosted::interruptiblePoint();
    return m().vectors[number];
}

void dosSetVector(uint8_t number, InterruptVector vector) {
    hosted::interruptiblePoint();
    // DOS sets a vector with interrupts off, so no interrupt ever sees half
    // of it.
    m().vectors[number] = vector;
}

InterruptVector interruptEntryFor(InterruptHandler handler) {
    hosted::State& s = m();
    int index = 0;
    while (index < s.programHandlerCount && s.programHandlers[index].handler != handler) {
        ++index;
    }
    if (index == s.programHandlerCount) {
        if (s.programHandlerCount == hosted::MAX_PROGRAM_HANDLERS) {
            hosted::fault("too many interrupt handlers registered");
        }
        s.programHandlers[s.programHandlerCount++].handler = handler;
    }
    return InterruptVector{
        static_cast<uint16_t>(hosted::PROGRAM_ENTRY_BASE + index * hosted::PROGRAM_ENTRY_STRIDE),
        hosted::PROGRAM_SEGMENT};
}

// ---------------------------------------------------------------- platform.h: BIOS video

void biosSetVideoMode(uint8_t mode) {
    hosted::interruptiblePoint();
    if ((mode & ~hosted::VIDEO_MODE_KEEP_MEMORY) != hosted::VIDEO_MODE_COLOUR_TEXT) {
        char message[80];
        std::snprintf(message, sizeof message, "video mode %02Xh is not emulated (only mode 3)",
                      mode);
        hosted::fault(message);
    }
    hosted::modeSetState((mode & hosted::VIDEO_MODE_KEEP_MEMORY) == 0);
    hosted::frontEnd().videoModeSet(mode);
}

void biosSetCursorShape(uint8_t startLine, uint8_t endLine) {
    hosted::interruptiblePoint();
    hosted::State& s = m();
    s.cursorStart = startLine;
    s.cursorEnd = endLine;
    s.crtc[hosted::CRTC_CURSOR_START] = startLine;
    s.crtc[hosted::CRTC_CURSOR_END] = endLine;
    hosted::frontEnd().cursorShapeSet(startLine, endLine);
}

uint16_t biosReadDisplayCombination(uint16_t bx) {
    hosted::interruptiblePoint();
    int code = m().description.displayCombination;
    if (code == hosted::NO_DISPLAY_FUNCTION) {
        return bx;
    }
    return static_cast<uint16_t>(code & 0xFF);  // BH = 0: no alternate display
}

// ---------------------------------------------------------------- platform.h: BIOS keyboard

uint16_t biosReadKey() {
    hosted::interruptiblePoint();
    hosted::State& s = m();
    // int 16h enables interrupts while it waits; its IRET restores IF.
    bool savedInterrupts = s.interruptsEnabled;
    s.interruptsEnabled = true;
    if (hosted::biosBufferEmpty()) {
        hosted::serviceInterrupts();
    }
    if (hosted::biosBufferEmpty()) {
        if (!hosted::isBiosKeyboardVector(s.vectors[hosted::KEYBOARD_VECTOR])) {
            hosted::fault(
                "the program waits for a BIOS key while its own keyboard handler is on vector "
                "9: no key can reach the BIOS");
        }
        hosted::frontEnd().present(
            hosted::buildFrame(hosted::registerStart(), hosted::registerPreset()));
        s.biosWaiting = true;
        while (hosted::biosBufferEmpty()) {
            hosted::sleepUntil(-1);
            hosted::interruptiblePoint();
        }
        s.biosWaiting = false;
    }
    s.interruptsEnabled = savedInterrupts;
    uint16_t key = s.biosBuffer[s.biosHead];
    s.biosHead = (s.biosHead + 1) % hosted::BIOS_BUFFER_SLOTS;
    return key;
}

void biosSetTypematic(uint8_t delayCode, uint8_t rateCode) {
    hosted::interruptiblePoint();
    // A terminal's own repeat rate cannot be set from here; the setting is
    // only recorded.
    if (m().probe != nullptr) {
        m().probe->typematicSet(delayCode, rateCode);
    }
}

// ---------------------------------------------------------------- platform.h: processor

uint8_t inPort(uint16_t port) {
    hosted::interruptiblePoint();
    hosted::State& s = m();
    switch (port) {
        case hosted::PORT_KEYBOARD_DATA:
            s.keyboardOutputFull = false;
            return s.keyboardOutput;
        case hosted::PORT_SYSTEM_CONTROL_B:
            return s.systemControlB;
        case hosted::PORT_KEYBOARD_STATUS:
            return static_cast<uint8_t>(
                (s.keyboardOutputFull ? hosted::KEYBOARD_STATUS_OUTPUT_FULL : 0) |
                hosted::KEYBOARD_STATUS_SYSTEM | hosted::KEYBOARD_STATUS_UNINHIBITED);
        case hosted::PORT_PIC_COMMAND:
            return s.irq1Requested ? hosted::IRQ_KEYBOARD_BIT : 0;  // interrupt request register
        case hosted::PORT_PIC_MASK:
            return s.picMask;
        case hosted::PORT_CRTC_INDEX:
            return s.crtcIndex;
        case hosted::PORT_CRTC_DATA:
            return s.crtc[s.crtcIndex];
        case hosted::PORT_INPUT_STATUS_1:
            return hosted::readInputStatus();
        default:
            return hosted::FLOATING_BUS;
    }
}

void outPort(uint16_t port, uint8_t value) {
    hosted::interruptiblePoint();
    hosted::State& s = m();
    if (s.probe != nullptr) {
        s.probe->portWritten(port, value, s.interruptsEnabled);
    }
    switch (port) {
        case hosted::PORT_SYSTEM_CONTROL_B:
            s.systemControlB = value;
            break;
        case hosted::PORT_PIC_COMMAND:
            if ((value & hosted::PIC_OCW2_MASK) == hosted::PIC_NONSPECIFIC_EOI ||
                ((value & hosted::PIC_OCW2_MASK) == hosted::PIC_SPECIFIC_EOI &&
                 (value & hosted::PIC_LEVEL_MASK) == hosted::IRQ_KEYBOARD)) {
                s.irq1InService = false;
            }
            break;
        case hosted::PORT_PIC_MASK:
            s.picMask = value;
            break;
        case hosted::PORT_CRTC_INDEX:
            s.crtcIndex = value;
            break;
        case hosted::PORT_CRTC_DATA:
            s.crtc[s.crtcIndex] = value;
            break;
        default:
            break;
    }
}

void disableInterrupts() {
    hosted::interruptiblePoint();
    m().interruptsEnabled = false;
}

void enableInterrupts() {
    m().interruptsEnabled = true;
    hosted::interruptiblePoint();
}

uint16_t readFlags() {
    hosted::interruptiblePoint();
    hosted::State& s = m();
    uint16_t flags = static_cast<uint16_t>((s.flags & ~hosted::FLAG_INTERRUPT) |
                                           (s.interruptsEnabled ? hosted::FLAG_INTERRUPT : 0));
    switch (s.description.cpu) {
        case hosted::Cpu::I8086:
            // Bits 12-15 are not there and always read as set.
            return static_cast<uint16_t>((flags & hosted::FLAG_CARRY_ETC) |
                                         hosted::FLAGS_HIGH_NIBBLE | hosted::FLAG_ALWAYS_ONE);
        case hosted::Cpu::I286:
            // In real mode the 286 cannot set IOPL and NT: they read clear.
            return static_cast<uint16_t>((flags & hosted::FLAG_CARRY_ETC) |
                                         hosted::FLAG_ALWAYS_ONE);
        case hosted::Cpu::I386:
            break;
    }
    return static_cast<uint16_t>((flags & (hosted::FLAG_CARRY_ETC | hosted::FLAGS_IOPL_NT)) |
                                 hosted::FLAG_ALWAYS_ONE);
}

void writeFlags(uint16_t flags) {
    hosted::State& s = m();
    s.flags = flags;
    s.interruptsEnabled = (flags & hosted::FLAG_INTERRUPT) != 0;
    hosted::interruptiblePoint();
}

VideoByte* videoMemory() {
    return m().video;
}
