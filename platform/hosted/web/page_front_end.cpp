// The page's front end (page_front_end.h).
#include "platform/hosted/web/page_front_end.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/hosted/machine.h"
#include "platform/hosted/picture/vga_picture.h"
#include "platform/hosted/terminal/cp437.h"
#include "platform/hosted/web/key_positions.h"

namespace web {
namespace {

using hosted::KeyEvent;

// ---------------------------------------------------------------- the page's side

// A wait in the page: returns to the browser until `milliseconds` have
// passed (negative: until a key comes) or a key comes, whichever is first.
// The page's keyboard handler ends the wait early.
EM_ASYNC_JS(void, waitInPage, (double milliseconds), { await Module.pageWait(milliseconds); });

// A wait that never ends: the program has ended.
EM_ASYNC_JS(void, waitForever, (), { await new Promise(function(){}); });

// The disk changed under a file call that has completed: the page keeps it.
EM_JS(void, diskChangedInPage, (), { Module.pageDiskChanged(); });

// The program wrote these bytes to standard output.
EM_JS(void, outputInPage, (const uint8_t* bytes, size_t count),
      { Module.pageOutput(HEAPU8.slice(bytes, bytes + count)); });

// The program has ended with `code`; its files are as it left them.
EM_JS(void, programEndedInPage, (int code), { Module.pageProgramEnded(code); });

// ---------------------------------------------------------------- keys

// Far more than anyone types while a tab is hidden; a key that finds the
// queue full is dropped, as a PC keyboard's buffer drops it.
constexpr size_t KEY_QUEUE_SLOTS = 4096;

struct KeyQueue {
    KeyEvent events[KEY_QUEUE_SLOTS];
    size_t head = 0;
    size_t count = 0;
};

KeyQueue keys;

bool takeKey(KeyEvent& event) {
    if (keys.count == 0) {
        return false;
    }
    event = keys.events[keys.head];
    keys.head = (keys.head + 1) % KEY_QUEUE_SLOTS;
    --keys.count;
    return true;
}

// ---------------------------------------------------------------- the screen

constexpr size_t TEXT_MEMORY_SIZE = picture::TEXT_MEMORY_SIZE;
constexpr int CELLS_PER_ROW = picture::TEXT_COLUMNS;
constexpr uint16_t CELL_MASK = TEXT_MEMORY_SIZE / 2 - 1;

// The cursor: start line bit 5 turns it off; a VGA draws nothing when the
// start line is below the end line.
constexpr uint8_t CURSOR_OFF_BIT = 0x20;
constexpr uint8_t CURSOR_LINE_BITS = 0x1F;
// Lines 0-7 are the 8-line cells of a CGA; the VGA BIOS scales such a shape
// to its 16-line cells, so that the default underline stays an underline.
constexpr uint8_t CGA_CELL_LINES = 8;
constexpr uint8_t CGA_UNDERLINE = 6;  // the BIOS's cursor: lines 6 and 7

// The attribute controller blinks characters with attribute bit 7 at a
// 32nd of the frame rate, and the CRT controller the cursor at a 16th.
constexpr uint64_t CURSOR_BLINK_FRAMES = 16;
constexpr uint64_t CHARACTER_BLINK_FRAMES = 32;
constexpr uint8_t ATTRIBUTE_BLINK = 0x80;
constexpr uint8_t ATTRIBUTE_FOREGROUND = 0x0F;
constexpr uint8_t BLANK = 0x20;

constexpr size_t LOG_CAPACITY = 1 << 16;
// A quarter of a frame.
constexpr int64_t LATE_PRESENT_NS = hosted::FRAME_PERIOD_NS / 4;

struct Screen {
    // What the monitor's text memory holds: the machine's video memory, with
    // the console text that DOS writes through the BIOS teletype on it.
    uint8_t shown[TEXT_MEMORY_SIZE] = {};
    // The machine's video memory when `shown` last took it.
    uint8_t machine[TEXT_MEMORY_SIZE] = {};
    picture::Teletype cursor;
    uint32_t textVersion = 0;

    bool haveFrame = false;
    bool presetSettled = true;
    uint64_t number = 0;
    uint16_t startAddress = 0;
    uint8_t presetRowScan = 0;
    uint8_t late = 0;
    bool presentedSinceWait = false;

    LoggedFrame log[LOG_CAPACITY] = {};
    size_t logged = 0;
};

Screen screen;

// What the last picture was drawn from.
struct Drawn {
    bool any = false;
    uint32_t textVersion = 0;
    uint16_t startAddress = 0;
    uint8_t presetRowScan = 0;
    int cursorRow = 0;
    int cursorColumn = 0;
    uint8_t cursorStart = 0;
    uint8_t cursorEnd = 0;
    bool cursorLit = false;
    bool charactersLit = false;
};

Drawn drawn;
uint8_t pixels[picture::DISPLAY_WIDTH * picture::DISPLAY_HEIGHT * 4];

uint8_t presetRegister() {
    return hosted::presetRowScanRegister();
}

// Takes what the program drew into video memory since the last look onto
// the screen, byte by byte, keeping the console text it did not draw over.
void takeVideoMemory() {
    const uint8_t* memory = hosted::videoMemoryBytes();
    if (std::memcmp(memory, screen.machine, TEXT_MEMORY_SIZE) == 0) {
        return;
    }
    for (size_t i = 0; i < TEXT_MEMORY_SIZE; ++i) {
        if (memory[i] != screen.machine[i]) {
            screen.shown[i] = memory[i];
            screen.machine[i] = memory[i];
        }
    }
    ++screen.textVersion;
}

// The display latches the preset row scan at the start of the frame after
// the retrace that presented it, and a program that scrolls by scan lines
// writes it during that retrace: a frame's preset is the register as it
// stands when the next frame is presented (or the program ends).
void settleFrame() {
    if (!screen.haveFrame || screen.presetSettled) {
        return;
    }
    screen.presetRowScan = presetRegister();
    screen.presetSettled = true;
    if (screen.logged < LOG_CAPACITY) {
        screen.log[screen.logged++] =
            LoggedFrame{static_cast<uint32_t>(screen.number), screen.startAddress,
                        screen.presetRowScan, screen.late, screen.textVersion};
    }
}

// ---------------------------------------------------------------- file calls

size_t fileCallsSeen = 0;

// After a close, a rename or a delete the disk holds something new: the page
// keeps the folder then, so that closing the tab loses no file.
void noteFileCalls() {
    const std::vector<hosted::FileCallRecord>& calls = hosted::fileCallLog();
    bool changed = false;
    for (; fileCallsSeen < calls.size(); ++fileCallsSeen) {
        const char* call = calls[fileCallsSeen].call;
        changed = changed || std::strcmp(call, "close") == 0 || std::strcmp(call, "rename") == 0 ||
                  std::strcmp(call, "delete") == 0;
    }
    if (changed) {
        diskChangedInPage();
    }
}

// ---------------------------------------------------------------- the front end

constexpr double NANOSECONDS_PER_MILLISECOND = 1e6;
// A program that keeps the machine busy without waiting still lets the page
// run this often, so that its keys and pictures get through.
constexpr int64_t LONGEST_RUN_WITHOUT_THE_PAGE_NS = 50000000;

class PageFrontEnd final : public hosted::FrontEnd {
public:
    int64_t now() override {
        return static_cast<int64_t>(
            std::llround(emscripten_get_now() * NANOSECONDS_PER_MILLISECOND));
    }

    bool waitForKey(int64_t deadline, KeyEvent& event) override {
        screen.presentedSinceWait = false;
        noteFileCalls();
        for (;;) {
            if (takeKey(event)) {
                return true;
            }
            const int64_t time = now();
            if (deadline >= 0 && time >= deadline) {
                if (time - lastInPage_ < LONGEST_RUN_WITHOUT_THE_PAGE_NS) {
                    return false;
                }
                pass(0);
                return takeKey(event);
            }
            pass(deadline < 0 ? -1.0
                              : static_cast<double>(deadline - time) / NANOSECONDS_PER_MILLISECOND);
        }
    }

    bool reportsReleases() const override { return true; }

    void writeStandardOutput(const uint8_t* bytes, size_t count) override {
        takeVideoMemory();
        picture::typeOnScreen(screen.shown, screen.cursor, bytes, count);
        ++screen.textVersion;
        outputInPage(bytes, count);
    }

    void videoModeSet(uint8_t) override {
        // The mode set has just left video memory as the BIOS does: the
        // screen shows it, console text included, and the cursor is home.
        std::memcpy(screen.shown, hosted::videoMemoryBytes(), TEXT_MEMORY_SIZE);
        std::memcpy(screen.machine, screen.shown, TEXT_MEMORY_SIZE);
        screen.cursor = picture::Teletype{};
        ++screen.textVersion;
    }

    // The machine keeps the cursor's shape; the picture takes it from there.
    void cursorShapeSet(uint8_t, uint8_t) override {}

    void present(const hosted::Frame& frame) override {
        const bool again = screen.haveFrame && screen.number == frame.number;
        if (!again) {
            // Two frames in one call of the machine: the program had no turn
            // between them, so the frame going off the screen was late.
            if (screen.presentedSinceWait) {
                screen.late = 1;
            }
            settleFrame();
            // The page woke the machine well after the retrace began: the
            // program takes its step that much later than on a PC.
            const int64_t behind = hosted::machineTime() - hosted::retraceStartTime(frame.number);
            screen.late = behind > LATE_PRESENT_NS ? 1 : 0;
        }
        screen.presentedSinceWait = true;
        takeVideoMemory();
        screen.haveFrame = true;
        screen.presetSettled = false;
        screen.number = frame.number;
        screen.startAddress = frame.startAddress;
        screen.presetRowScan = frame.presetRowScan;
    }

    [[noreturn]] void exitProgram(uint8_t code) override {
        settleFrame();
        hosted::finishFiles();
        programEndedInPage(code);
        // The page drops this module for the next run; its stack stays
        // suspended here until the browser collects it, which ends the run
        // without an exception through the page's promises.
        for (;;) {
            waitForever();
        }
    }

private:
    void pass(double milliseconds) {
        waitInPage(milliseconds);
        lastInPage_ = now();
        noteFileCalls();
    }

    int64_t lastInPage_ = 0;
};

// ---------------------------------------------------------------- drawing

uint8_t scaledCursorLine(uint8_t line, bool cgaShape) {
    if (!cgaShape) {
        return line;
    }
    // The underline at the bottom of an 8-line cell stays at the bottom of
    // the 16-line one; the lines above it spread over the cell.
    return line >= CGA_UNDERLINE ? static_cast<uint8_t>(line + CGA_CELL_LINES - 1)
                                 : static_cast<uint8_t>(line * 2);
}

// The dot lines of the cursor within its cell; false when its shape shows
// nothing (turned off, or a start line below the end line).
bool cursorLines(const Drawn& state, uint8_t& first, uint8_t& last) {
    if ((state.cursorStart & CURSOR_OFF_BIT) != 0) {
        return false;
    }
    first = state.cursorStart & CURSOR_LINE_BITS;
    last = state.cursorEnd & CURSOR_LINE_BITS;
    const bool cgaShape = first < CGA_CELL_LINES && last < CGA_CELL_LINES;
    first = scaledCursorLine(first, cgaShape);
    last = scaledCursorLine(last, cgaShape);
    return first <= last && first < picture::CELL_HEIGHT;
}

// Whether a cell on the display has its blink bit set, so that the
// attribute controller's blink shows.
bool blinkingCellShown(const Drawn& state) {
    constexpr unsigned SHOWN_ROWS = picture::TEXT_ROWS + 1;  // one more under a preset
    for (unsigned i = 0; i < SHOWN_ROWS * CELLS_PER_ROW; ++i) {
        const unsigned cell = (state.startAddress + i) & CELL_MASK;
        if ((screen.shown[cell * 2 + 1] & ATTRIBUTE_BLINK) != 0) {
            return true;
        }
    }
    return false;
}

void drawCursor(const Drawn& state) {
    uint8_t first = 0;
    uint8_t last = 0;
    if (!state.cursorLit || !cursorLines(state, first, last)) {
        return;
    }
    const unsigned cell =
        static_cast<unsigned>(state.cursorRow * CELLS_PER_ROW + state.cursorColumn);
    const unsigned fromStart = (cell - state.startAddress) & CELL_MASK;
    const int top =
        static_cast<int>(fromStart / CELLS_PER_ROW) * picture::CELL_HEIGHT - state.presetRowScan;
    const int left = static_cast<int>(fromStart % CELLS_PER_ROW) * picture::CELL_WIDTH;
    if (left >= picture::DISPLAY_WIDTH) {
        return;
    }
    const hosted::Rgb colour =
        picture::VGA_PALETTE[screen.shown[cell * 2 + 1] & ATTRIBUTE_FOREGROUND];
    for (int line = first; line <= last && line < picture::CELL_HEIGHT; ++line) {
        const int y = top + line;
        if (y < 0 || y >= picture::DISPLAY_HEIGHT) {
            continue;
        }
        for (int x = left; x < left + picture::CELL_WIDTH; ++x) {
            uint8_t* dot = &pixels[(static_cast<size_t>(y) * picture::DISPLAY_WIDTH + x) * 4];
            dot[0] = colour.red;
            dot[1] = colour.green;
            dot[2] = colour.blue;
            dot[3] = 0xFF;
        }
    }
}

uint8_t blinkingBlanked[TEXT_MEMORY_SIZE];

}  // namespace

hosted::FrontEnd& pageFrontEnd() {
    static PageFrontEnd instance;
    return instance;
}

bool pageKey(const char* code, KeyEvent::Kind kind, uint32_t unicode, bool shift, bool control,
             bool alt) {
    uint8_t character = 0;
    if (unicode != 0) {
        const int byte = terminal::cp437FromUnicode(static_cast<char32_t>(unicode));
        character = byte > 0 ? static_cast<uint8_t>(byte) : 0;
    }
    KeyEvent event{};
    if (!keyAtPosition(code, kind, character, Modifiers{shift, control, alt}, event)) {
        return false;
    }
    if (keys.count < KEY_QUEUE_SLOTS) {
        keys.events[(keys.head + keys.count) % KEY_QUEUE_SLOTS] = event;
        ++keys.count;
    }
    return true;
}

bool drawPicture() {
    if (!screen.haveFrame) {
        return false;
    }
    const uint64_t framesByClock = static_cast<uint64_t>(
        std::max<int64_t>(hosted::machineTime(), 0) / hosted::FRAME_PERIOD_NS);
    const uint64_t frame = std::max<uint64_t>(screen.number, framesByClock);
    Drawn state;
    state.any = true;
    state.textVersion = screen.textVersion;
    state.startAddress = screen.startAddress;
    state.presetRowScan = screen.presetSettled ? screen.presetRowScan : presetRegister();
    state.cursorRow = screen.cursor.row;
    state.cursorColumn = screen.cursor.column;
    state.cursorStart = hosted::cursorStartLine();
    state.cursorEnd = hosted::cursorEndLine();
    state.cursorLit = frame % CURSOR_BLINK_FRAMES < CURSOR_BLINK_FRAMES / 2;
    state.charactersLit = frame % CHARACTER_BLINK_FRAMES < CHARACTER_BLINK_FRAMES / 2;
    uint8_t first = 0;
    uint8_t last = 0;
    // A blink phase changes the picture only where something blinks.
    if (drawn.any && drawn.textVersion == state.textVersion &&
        drawn.startAddress == state.startAddress && drawn.presetRowScan == state.presetRowScan &&
        drawn.cursorRow == state.cursorRow && drawn.cursorColumn == state.cursorColumn &&
        drawn.cursorStart == state.cursorStart && drawn.cursorEnd == state.cursorEnd &&
        (drawn.cursorLit == state.cursorLit || !cursorLines(state, first, last)) &&
        (drawn.charactersLit == state.charactersLit || !blinkingCellShown(state))) {
        return false;
    }
    const uint8_t* text = screen.shown;
    if (!state.charactersLit) {
        std::memcpy(blinkingBlanked, screen.shown, TEXT_MEMORY_SIZE);
        for (size_t cell = 0; cell < TEXT_MEMORY_SIZE; cell += 2) {
            if ((blinkingBlanked[cell + 1] & ATTRIBUTE_BLINK) != 0) {
                blinkingBlanked[cell] = BLANK;
            }
        }
        text = blinkingBlanked;
    }
    const picture::Image image = picture::renderDisplay(
        text, picture::DisplayState{state.startAddress, state.presetRowScan});
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const hosted::Rgb colour = picture::VGA_PALETTE[image.pixels[i]];
        pixels[i * 4] = colour.red;
        pixels[i * 4 + 1] = colour.green;
        pixels[i * 4 + 2] = colour.blue;
        pixels[i * 4 + 3] = 0xFF;
    }
    drawCursor(state);
    drawn = state;
    return true;
}

bool blinkShown() {
    uint8_t first = 0;
    uint8_t last = 0;
    return drawn.any && (cursorLines(drawn, first, last) || blinkingCellShown(drawn));
}

const uint8_t* picturePixels() {
    return pixels;
}

const LoggedFrame* frameLog(size_t& count) {
    count = screen.logged;
    // The frame on the display now, with the preset it will be latched with
    // as things stand; the next frame or the program's end settles it.
    if (screen.haveFrame && !screen.presetSettled && count < LOG_CAPACITY) {
        screen.log[count++] = LoggedFrame{static_cast<uint32_t>(screen.number), screen.startAddress,
                                          presetRegister(), screen.late, screen.textVersion};
    }
    return screen.log;
}

}  // namespace web
