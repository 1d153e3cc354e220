// The page's front end (page_front_end.h).
#include "platform/hosted/web/page_front_end.h"

#include <emscripten.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/hosted/key_positions.h"
#include "platform/hosted/machine.h"
#include "platform/hosted/pacing.h"
#include "platform/hosted/picture/vga_picture.h"

namespace web {
namespace {

using hosted::KeyEvent;

// ---------------------------------------------------------------- the page's side

// A wait in the page: returns to the browser until `milliseconds` have
// passed (negative: until a key comes) or a key comes, whichever is first.
// The page's keyboard handler ends the wait early. `presented`: a frame was
// presented since the last wait, which the page draws at its next refresh.
// The page calls `done` when the wait is over; no promise is made for it.
EM_JS(void, waitInPage, (double milliseconds, int presented), {
    return Asyncify.handleSleep(function(done) { Module.pageWait(milliseconds, presented, done); });
});

// A wait that never ends: the program has ended.
EM_ASYNC_JS(void, waitForever, (), { await new Promise(function(){}); });

// The program's file calls have changed the folder: the page keeps it.
EM_JS(void, diskChangedInPage, (), { Module.pageDiskChanged(); });

// The program wrote these bytes to standard output.
EM_JS(void, outputInPage, (const uint8_t* bytes, size_t count),
      { Module.pageOutput(HEAPU8.slice(bytes, bytes + count)); });

// The PC's time fell too far behind the page's and moved on by `frames`
// whole frames from `fromMs` (machine time).
EM_JS(void, skipsInPage, (double fromMs, double frames), { Module.pageSkipped(fromMs, frames); });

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
constexpr int64_t NANOSECONDS_PER_MICROSECOND = 1000;

hosted::Pacer pacer;
bool paced = false;

double pageNow() {
    return emscripten_get_now();
}

int64_t hostNow() {
    return static_cast<int64_t>(std::llround(pageNow() * 1e6));
}

// The PC's clock starts at power-on, when the program first asks the front
// end anything.
hosted::Pacer& pacing() {
    if (!paced) {
        paced = true;
        pacer.start(hostNow() - hosted::machineTime());
    }
    return pacer;
}

int32_t microseconds(int64_t nanoseconds) {
    const int64_t us = nanoseconds / NANOSECONDS_PER_MICROSECOND;
    return static_cast<int32_t>(std::clamp<int64_t>(us, INT32_MIN, INT32_MAX));
}

struct Screen {
    // Video memory as the newest frame showed it (console text included:
    // the machine's BIOS teletype puts it there).
    uint8_t shown[TEXT_MEMORY_SIZE] = {};
    uint32_t textVersion = 0;

    bool haveFrame = false;
    hosted::Frame frame{};
    picture::CursorRegisters cursor;  // as the newest frame showed them
    bool drawn = false;               // the canvas shows the newest frame's picture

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

// Takes video memory as the frame shows it. A frame that the display says
// is the same as the one before it holds the same memory.
void takeVideoMemory(const hosted::Frame& frame) {
    if (hosted::lastPictureChange() != frame.start) {
        return;
    }
    const uint8_t* memory = hosted::videoMemoryBytes();
    if (std::memcmp(memory, screen.shown, TEXT_MEMORY_SIZE) != 0) {
        std::memcpy(screen.shown, memory, TEXT_MEMORY_SIZE);
        ++screen.textVersion;
    }
}

// Whether a cell on the display has its blink bit set, so that the
// attribute controller's blink shows.
bool blinkingCellShown(const Drawn& state) {
    return picture::blinkingCharacterShown(
        screen.shown, picture::DisplayState{state.startAddress, state.presetRowScan});
}

// What the newest frame's picture is drawn from.
Drawn newestPicture() {
    Drawn state;
    state.any = true;
    state.textVersion = screen.textVersion;
    state.startAddress = screen.frame.startAddress;
    state.presetRowScan = screen.frame.presetRowScan;
    state.blinking = picture::blinkingInFrame(screen.frame.number, screen.cursor);
    return state;
}

// Whether the picture drawn from `before` is the one `now` gives: a blink
// phase changes it only where something blinks.
bool samePicture(const Drawn& before, const Drawn& now) {
    const picture::Blinking& was = before.blinking;
    const picture::Blinking& is = now.blinking;
    return before.any && before.textVersion == now.textVersion &&
           before.startAddress == now.startAddress && before.presetRowScan == now.presetRowScan &&
           was.cursorLit == is.cursorLit &&
           (!is.cursorLit ||
            (was.cursorAddress == is.cursorAddress && was.cursorStartLine == is.cursorStartLine &&
             was.cursorEndLine == is.cursorEndLine)) &&
           (was.charactersLit == is.charactersLit || !blinkingCellShown(now));
}

// The newest frame's line in the log, if it has one.
LoggedFrame* newestLogged() {
    return screen.haveFrame && screen.logged > 0 && screen.logged <= LOG_CAPACITY
               ? &screen.log[screen.logged - 1]
               : nullptr;
}

// ---------------------------------------------------------------- the front end

constexpr double NANOSECONDS_PER_MILLISECOND = 1e6;
// A PC catching up on its time without waiting still lets the page run
// this often, so that its keys and pictures get through.
constexpr int64_t LONGEST_RUN_WITHOUT_THE_PAGE_NS = 50000000;
// A picture that has stood this long, no key coming either, is at rest: a
// program spinning on the status register between frames is then woken for
// two frames at a time.
constexpr int64_t REST_AFTER_NS = 1000000000;

class PageFrontEnd final : public hosted::FrontEnd {
public:
    // The host's time as the page last read it: at each look for keys or
    // wait of the machine's, and after each return from the page. The
    // program's computing between two of those takes no time of the PC's,
    // and a reading a few microseconds old is a time the host's clock has
    // reached; a clock read is a call out of the module.
    int64_t due() override { return pacing().dueAt(readAt_ != 0 ? readAt_ : readClock()); }

    bool waitForKey(int64_t deadline, KeyEvent& event) override {
        keepChangedFolder();
        for (;;) {
            takeKeys();
            if (pacing().takeKey(deadline, event)) {
                return true;
            }
            const int64_t time = readClock();
            if (lastMotion_ == 0) {
                lastMotion_ = time;  // power-on
            }
            const int64_t due = deadline < 0 ? -1 : pacing().hostTimeOf(deadline);
            if (due >= 0 && time >= due) {
                if (time - lastInPage_ < LONGEST_RUN_WITHOUT_THE_PAGE_NS) {
                    return false;
                }
                pass(0);
                takeKeys();
                return pacing().takeKey(deadline, event);
            }
            if (due < 0) {
                pass(-1.0);
                continue;
            }
            pass(static_cast<double>(wakeFor(deadline, due, time) - time) /
                 NANOSECONDS_PER_MILLISECOND);
        }
    }

    bool reportsReleases() const override { return true; }

    // The folder is kept once the program goes on to wait or to look for
    // keys, so that the changes of a run of file calls (a create, its
    // writes and its close, then the next file) are kept together, and
    // closing the tab then loses no file.
    void folderChanged() override { folderChanged_ = true; }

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

    bool drawsBlink() const override { return true; }

    // The frame, finished as the display latched it, becomes the newest
    // picture; the page draws it at its next refresh. One that a newer frame
    // replaces before that was dropped as a picture. A frame whose picture
    // the canvas shows already (the machine hands over the last frame of
    // each catch-up, changed or not) asks the page for nothing: it is shown
    // from the moment it is presented.
    void present(const hosted::Frame& frame) override {
        takeVideoMemory(frame);
        screen.haveFrame = true;
        screen.frame = frame;
        screen.cursor = picture::readCursorRegisters(hosted::crtcRegister);
        const int64_t now = pacing().hostTimeOf(due());
        screen.drawn = samePicture(drawn, newestPicture());
        presented_ = presented_ || !screen.drawn;
        if (!screen.drawn) {
            lastMotion_ = now;
        }
        if (screen.logged < LOG_CAPACITY) {
            screen.log[screen.logged++] =
                LoggedFrame{static_cast<uint32_t>(frame.number),
                            frame.startAddress,
                            frame.presetRowScan,
                            static_cast<uint8_t>(screen.drawn ? 1 : 0),
                            screen.textVersion,
                            screen.drawn ? microseconds(now - pacing().hostTimeOf(frame.start)) : 0,
                            microseconds(pacing().dueAt(now) - hosted::machineTime())};
        }
    }

    void machineTimeSkipped(int64_t from, uint64_t frames) override {
        skipsInPage(static_cast<double>(from) / NANOSECONDS_PER_MILLISECOND,
                    static_cast<double>(frames));
    }

    [[noreturn]] void exitProgram(uint8_t code) override {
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
    // The page's keys, each stamped with the PC's time of the moment it was
    // taken from the page.
    void takeKeys() {
        KeyEvent key{};
        while (takeKey(key)) {
            lastMotion_ = hostNow();
            pacing().keyArrived(key, key.time);
        }
    }

    // When the page wakes the PC for a wait to `deadline`, due on the host
    // at `due`. The page sees the PC only through its frames, and each is
    // presented at its start: the edges of the status register before the
    // next start (the display going inactive, the retrace and its end, a
    // timer tick) change nothing the page could show. The page sleeps
    // through them to that start in one wait, and the PC then takes them
    // as already due, each at its own time. At rest it sleeps through the
    // next frame's edges too, the program's waits still ending at their
    // own times: what the program draws on its own after a rest shows a
    // frame late at most, and a key, which ends the sleep at once, never.
    // A key already waiting for its time is waited for exactly.
    int64_t wakeFor(int64_t deadline, int64_t due, int64_t time) {
        if (pacing().holdsKeys()) {
            return due;
        }
        int64_t start = hosted::frameStartFrom(deadline);
        if (start != deadline && time - lastMotion_ >= REST_AFTER_NS) {
            start = hosted::frameStartFrom(start + 1);
        }
        return pacing().hostTimeOf(start);
    }

    void pass(double milliseconds) {
        waitInPage(milliseconds, presented_ ? 1 : 0);
        presented_ = false;
        lastInPage_ = readClock();
    }

    int64_t readClock() {
        readAt_ = hostNow();
        return readAt_;
    }

    void keepChangedFolder() {
        if (folderChanged_) {
            folderChanged_ = false;
            diskChangedInPage();
        }
    }

    int64_t lastInPage_ = 0;
    int64_t readAt_ = 0;
    int64_t lastMotion_ = 0;      // host time of the last changed picture or key
    bool presented_ = false;      // a frame was presented since the page last ran
    bool folderChanged_ = false;  // since the page last kept the folder
};

}  // namespace

hosted::FrontEnd& pageFrontEnd() {
    static PageFrontEnd instance;
    return instance;
}

bool pageKey(const char* code, KeyEvent::Kind kind, uint32_t unicode,
             const hosted::KeyModifiers& modifiers, double atMs) {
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
        KeyEvent event = hosted::keyEventFor(*position, kind, word);
        // The host's moment, until the PC takes it and stamps its own.
        event.time = atMs > 0 ? static_cast<int64_t>(std::llround(atMs * 1e6)) : hostNow();
        keys.events[(keys.head + keys.count) % KEY_QUEUE_SLOTS] = event;
        ++keys.count;
    }
    return true;
}

bool drawPicture() {
    if (!screen.haveFrame) {
        return false;
    }
    const Drawn state = newestPicture();
    if (!screen.drawn) {
        screen.drawn = true;
        // The log says what the picture is drawn from, which is what the
        // canvas shows.
        if (LoggedFrame* logged = newestLogged()) {
            logged->shown = 1;
            logged->startAddress = state.startAddress;
            logged->presetRowScan = state.presetRowScan;
            logged->lateUs = microseconds(hostNow() - pacing().hostTimeOf(screen.frame.start));
        }
    }
    if (samePicture(drawn, state)) {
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

const uint8_t* picturePixels() {
    return pixels;
}

const LoggedFrame* frameLog(size_t& count) {
    count = screen.logged;
    return screen.log;
}

}  // namespace web
