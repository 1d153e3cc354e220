// The page's front end (page_front_end.h).
#include "platform/hosted/web/page_front_end.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/hosted/key_positions.h"
#include "platform/hosted/machine.h"
#include "platform/hosted/picture/vga_picture.h"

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

constexpr size_t LOG_CAPACITY = 1 << 16;
// A quarter of a frame.
constexpr int64_t LATE_PRESENT_NS = hosted::FRAME_PERIOD_NS / 4;

struct Screen {
    // Video memory as the newest frame showed it (console text included:
    // the machine's BIOS teletype puts it there).
    uint8_t shown[TEXT_MEMORY_SIZE] = {};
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
    picture::Blinking blinking;
};

Drawn drawn;
uint8_t pixels[picture::DISPLAY_WIDTH * picture::DISPLAY_HEIGHT * 4];

uint8_t presetRegister() {
    return hosted::presetRowScanRegister();
}

// Takes video memory as the frame shows it.
void takeVideoMemory() {
    const uint8_t* memory = hosted::videoMemoryBytes();
    if (std::memcmp(memory, screen.shown, TEXT_MEMORY_SIZE) != 0) {
        std::memcpy(screen.shown, memory, TEXT_MEMORY_SIZE);
        ++screen.textVersion;
    }
}

// What blinks in frame `frame`, from the cursor's registers as they stand.
picture::Blinking blinkingIn(uint64_t frame) {
    return picture::blinkingInFrame(frame, picture::readCursorRegisters(hosted::crtcRegister));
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
        outputInPage(bytes, count);
    }

    // The page shows the PC's own screen: console output lands on it through
    // the BIOS teletype, as on a PC.
    bool showsConsoleOnScreen() const override { return true; }

    // The machine keeps the mode's state and the cursor; the picture takes
    // them from there.
    void videoModeSet(uint8_t) override {}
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

// Whether a cell on the display has its blink bit set, so that the
// attribute controller's blink shows.
bool blinkingCellShown(const Drawn& state) {
    return picture::blinkingCharacterShown(
        screen.shown, picture::DisplayState{state.startAddress, state.presetRowScan});
}

}  // namespace

hosted::FrontEnd& pageFrontEnd() {
    static PageFrontEnd instance;
    return instance;
}

bool pageKey(const char* code, KeyEvent::Kind kind, uint32_t unicode,
             const hosted::KeyModifiers& modifiers) {
    const hosted::KeyPosition* position = hosted::keyWithCode(code);
    if (position == nullptr) {
        return false;
    }
    uint16_t word = 0;
    if (kind != KeyEvent::RELEASE) {
        // What the layout typed; a letter is also what the key gives
        // without Shift, for Control and Alt to go by.
        const auto typed = static_cast<char32_t>(unicode);
        const char32_t plain = typed >= 'A' && typed <= 'Z'   ? typed - 'A' + 'a'
                               : typed >= 'a' && typed <= 'z' ? typed
                                                              : 0;
        word = hosted::biosKeyFor(*position, plain, typed, modifiers).word;
    }
    if (keys.count < KEY_QUEUE_SLOTS) {
        keys.events[(keys.head + keys.count) % KEY_QUEUE_SLOTS] =
            hosted::keyEventFor(*position, kind, word);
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
    Drawn state;
    state.any = true;
    state.textVersion = screen.textVersion;
    state.startAddress = screen.startAddress;
    state.presetRowScan = screen.presetSettled ? screen.presetRowScan : presetRegister();
    state.blinking = blinkingIn(std::max<uint64_t>(screen.number, framesByClock));
    const picture::Blinking& now = state.blinking;
    const picture::Blinking& before = drawn.blinking;
    // A blink phase changes the picture only where something blinks.
    if (drawn.any && drawn.textVersion == state.textVersion &&
        drawn.startAddress == state.startAddress && drawn.presetRowScan == state.presetRowScan &&
        before.cursorLit == now.cursorLit &&
        (!now.cursorLit || (before.cursorAddress == now.cursorAddress &&
                            before.cursorStartLine == now.cursorStartLine &&
                            before.cursorEndLine == now.cursorEndLine)) &&
        (before.charactersLit == now.charactersLit || !blinkingCellShown(state))) {
        return false;
    }
    const picture::Image image = picture::renderDisplay(
        screen.shown, picture::DisplayState{state.startAddress, state.presetRowScan},
        picture::consoleFont(), state.blinking);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const hosted::Rgb colour = picture::VGA_PALETTE[image.pixels[i]];
        pixels[i * 4] = colour.red;
        pixels[i * 4 + 1] = colour.green;
        pixels[i * 4 + 2] = colour.blue;
        pixels[i * 4 + 3] = 0xFF;
    }
    drawn = state;
    return true;
}

bool blinkShown() {
    // The cursor is on when it is lit in a lit phase (frame 0 is one).
    return drawn.any && (blinkingIn(0).cursorLit || blinkingCellShown(drawn));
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
