// The window front end. One thread: the program runs on the emulated PC,
// and the PC calls in here for the time, for keys (sleeping until a
// deadline or a key) and with each frame at its vertical retrace.
//
// The picture of a frame needs the preset row scan that the display takes
// at the start of the frame, after the retrace at which the machine hands
// the frame over; a program that scrolls by scan lines writes it during the
// retrace. So a frame is held until its own start and settled then, with
// text memory and the registers as they stand at that moment. The PC's
// clock sets the pace: the picture goes to the screen when the frame
// starts on the 70.0866 Hz grid, never when the screen's vertical sync
// would (a 60 Hz monitor must not slow the PC). A frame that could not be
// shown before the next one was due is skipped, never queued.
#include "platform/hosted/window/window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/hosted/key_positions.h"
#include "platform/hosted/machine.h"
#include "platform/hosted/picture/vga_picture.h"
#include "platform/hosted/terminal/cp437.h"

namespace window {
namespace {

constexpr int64_t NS_PER_SECOND = 1000000000;
constexpr int64_t NS_PER_MS = 1000000;

// Where the display's frames begin.
constexpr int64_t RETRACE_START_LINE = 412;
constexpr uint64_t BLINK_STEP_FRAMES = 8;  // the cursor's half period
constexpr int64_t BLINK = -1;              // a picture shown for a blink step
constexpr uint16_t CELLS_PER_ROW = 80;

// The variable that asks for a log of every picture shown: frame number,
// the display's top scan line, and how late the picture reached the screen
// against the start of its frame.
constexpr const char* FRAME_LOG_VARIABLE = "HOSTED_WINDOW_FRAME_LOG";

int64_t clockNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * NS_PER_SECOND + now.tv_nsec;
}

// Machine time at which display line `line` (counted from power-on) begins.
int64_t timeOfLine(int64_t line) {
    const __int128 dots = static_cast<__int128>(line) * hosted::DOTS_PER_LINE * NS_PER_SECOND;
    return static_cast<int64_t>((dots + hosted::DOT_CLOCK_HZ - 1) / hosted::DOT_CLOCK_HZ);
}

// Retrace `retrace` (counted from 1) begins at line 412 of the frame before.
int64_t retraceStartTime(uint64_t retrace) {
    return timeOfLine((static_cast<int64_t>(retrace) - 1) * hosted::LINES_PER_FRAME +
                      RETRACE_START_LINE);
}

// The frame that follows retrace `retrace` begins at line retrace x 449.
int64_t frameStartTime(uint64_t retrace) {
    return timeOfLine(static_cast<int64_t>(retrace) * hosted::LINES_PER_FRAME);
}

// Retraces begun by machine time `time`: the display's frame counter.
uint64_t retracesBy(int64_t time) {
    const int64_t line =
        static_cast<int64_t>(static_cast<__int128>(time) * hosted::DOT_CLOCK_HZ /
                             (static_cast<__int128>(hosted::DOTS_PER_LINE) * NS_PER_SECOND));
    return line < RETRACE_START_LINE
               ? 0
               : static_cast<uint64_t>((line - RETRACE_START_LINE) / hosted::LINES_PER_FRAME + 1);
}

volatile sig_atomic_t pendingSignal = 0;
int signalPipe[2] = {-1, -1};

void onSignal(int number) {
    pendingSignal = number;
    const char byte = 1;
    const int saved = errno;
    if (write(signalPipe[1], &byte, 1) < 0) {
        // Full: a wake-up is already waiting.
    }
    errno = saved;
}

void installSignalHandlers() {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        sigaction(number, nullptr, &old);
        if (number == SIGHUP && old.sa_handler == SIG_IGN) {
            continue;  // started under nohup: it stays ignored
        }
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, nullptr);
    }
}

// A picture drawn ahead of its frame's start, and what it was drawn from.
struct Prepared {
    bool valid = false;
    bool changed = false;  // differs from the picture on the screen
    uint64_t number = 0;
    uint16_t startAddress = 0;
    uint8_t preset = 0;
    picture::CursorRegisters cursor;
    uint8_t memory[picture::TEXT_MEMORY_SIZE] = {};
    picture::Image image;
};

struct Pending {
    bool active = false;
    uint64_t number = 0;
    uint16_t startAddress = 0;
    int64_t start = 0;  // front end time at which the frame begins
    int64_t woke = 0;   // how long after its retrace began the PC got there
};

class WindowFrontEnd final : public hosted::FrontEnd {
public:
    void open(const char* programName);

    int64_t now() override {
        takeSignals();
        return clockNow();
    }
    bool waitForKey(int64_t deadline, hosted::KeyEvent& event) override;
    bool reportsReleases() const override { return true; }
    void writeStandardOutput(const uint8_t* bytes, size_t count) override;
    bool showsConsoleOnScreen() const override { return true; }
    void videoModeSet(uint8_t) override {}
    void cursorShapeSet(uint8_t, uint8_t) override {}
    void present(const hosted::Frame& frame) override;
    [[noreturn]] void exitProgram(uint8_t code) override;

    [[noreturn]] void fail(const char* message);

private:
    [[noreturn]] void quit();
    void takeSignals() {
        if (pendingSignal != 0) {
            quit();
        }
    }
    void pumpEvents();
    void handleKey(const SDL_KeyboardEvent& key);
    void releaseAll();
    void release(uint8_t slot, const hosted::KeyPosition& position);
    void settlePending(int64_t at);
    void show(uint16_t startAddress, uint8_t preset, uint64_t frameNumber, int64_t due);
    void prepare(uint16_t startAddress, uint8_t preset, uint64_t frameNumber);
    bool preparedHolds(uint64_t frameNumber, uint16_t startAddress, uint8_t preset) const;
    void commit(int64_t due);
    bool fitTexture();
    void upload(const picture::Image& image);
    picture::CursorRegisters cursorRegisters() const;
    void paint();
    void sleepUntil(int64_t wake);
    int64_t nextBlinkTime(int64_t at, bool& due);
    bool blinkMatters() const;
    int64_t machineOffset();

    std::string name_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int textureScale_ = 0;
    int xFd_ = -1;
    std::FILE* frameLog_ = nullptr;

    std::deque<hosted::KeyEvent> keys_;
    bool held_[256] = {};
    bool swallowed_[256] = {};
    bool fullscreen_ = false;

    Pending pending_;
    Prepared prepared_;
    bool haveOffset_ = false;
    int64_t offset_ = 0;     // front end time minus machine time
    int64_t shownWoke_ = 0;  // the PC's lateness at the shown frame's retrace
    bool havePicture_ = false;
    picture::Image shown_;
    uint16_t shownStart_ = 0;
    uint8_t shownPreset_ = 0;
    uint64_t shownNumber_ = 0;
    uint64_t skipped_ = 0;
    bool havePresented_ = false;
    uint64_t lastPresented_ = 0;  // the machine's last frame
};

WindowFrontEnd frontEndInstance;

void WindowFrontEnd::open(const char* programName) {
    name_ = programName;
    installSignalHandlers();
    // Wake-ups as close to the deadline as the kernel can make them.
    prctl(PR_SET_TIMERSLACK, 1UL);
    // Pacing is ours: never wait for the screen's vertical sync.
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // SDL would fall back to drawing into memory where there is no display;
    // a window nobody sees is no use, so that needs asking for by name.
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const bool driverAsked = driver != nullptr && driver[0] != '\0';
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!driverAsked && (x == nullptr || x[0] == '\0') &&
        (wayland == nullptr || wayland[0] == '\0')) {
        fail("no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    }
    if (!driverAsked) {
        // Only the display the environment names: no probing of others,
        // which would only add their own complaints on standard error.
        SDL_SetHint(SDL_HINT_VIDEODRIVER,
                    wayland != nullptr && wayland[0] != '\0' ? "wayland,x11" : "x11");
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        const std::string message = std::string("cannot open a window: ") + SDL_GetError();
        fail(message.c_str());
    }
    const char* chosen = SDL_GetCurrentVideoDriver();
    if (!driverAsked && chosen != nullptr &&
        (std::strcmp(chosen, "offscreen") == 0 || std::strcmp(chosen, "dummy") == 0)) {
        fail("no display to open a window on");
    }
    int scale = 1;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        while ((scale + 1) * picture::DISPLAY_WIDTH <= usable.w &&
               (scale + 1) * picture::DISPLAY_HEIGHT <= usable.h) {
            ++scale;
        }
    }
    window_ = SDL_CreateWindow(name_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               picture::DISPLAY_WIDTH * scale, picture::DISPLAY_HEIGHT * scale,
                               SDL_WINDOW_RESIZABLE);
    if (window_ != nullptr) {
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
    }
    if (renderer_ != nullptr) {
        fitTexture();
    }
    if (texture_ == nullptr) {
        const std::string message = std::string("cannot open a window: ") + SDL_GetError();
        fail(message.c_str());
    }
    SDL_StartTextInput();

    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        xFd_ = ConnectionNumber(info.info.x11.display);
    }
    if (const char* path = std::getenv(FRAME_LOG_VARIABLE); path != nullptr && path[0] != '\0') {
        frameLog_ = std::fopen(path, "we");
    }
    // A black window until the PC shows its first frame.
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
}

int64_t WindowFrontEnd::machineOffset() {
    if (!haveOffset_) {
        offset_ = clockNow() - hosted::machineTime();
        haveOffset_ = true;
    }
    return offset_;
}

// ---------------------------------------------------------------- ending

void WindowFrontEnd::fail(const char* message) {
    failWithMessage(name_.c_str(), message);
}

// Ended from outside the program (the window closed, Ctrl+C, a signal): as
// a quit, nothing is left of a file the program had not finished.
void WindowFrontEnd::quit() {
    hosted::abandonFiles();
    if (frameLog_ != nullptr) {
        std::fclose(frameLog_);
    }
    std::_Exit(1);
}

void WindowFrontEnd::exitProgram(uint8_t code) {
    if (!hosted::machineFault().empty()) {
        const std::string line = "emulated PC: " + hosted::machineFault() + "\n";
        if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
            // Nowhere left to say it.
        }
    }
    if (pendingSignal != 0) {
        quit();
    }
    hosted::finishFiles();
    if (frameLog_ != nullptr) {
        std::fprintf(frameLog_, "end %d skipped %llu\n", code,
                     static_cast<unsigned long long>(skipped_));
        std::fclose(frameLog_);
    }
    std::_Exit(code);
}

void WindowFrontEnd::writeStandardOutput(const uint8_t* bytes, size_t count) {
    takeSignals();
    size_t done = 0;
    while (done < count) {
        const ssize_t wrote = write(STDOUT_FILENO, bytes + done, count - done);
        if (wrote < 0 && errno == EINTR) {
            takeSignals();
            continue;
        }
        if (wrote <= 0) {
            if (errno == EPIPE) {
                quit();  // the reader has gone: end quietly
            }
            const std::string message =
                std::string("standard output cannot be written: ") + std::strerror(errno);
            hosted::abandonFiles();
            fail(message.c_str());
        }
        done += static_cast<size_t>(wrote);
    }
}

// ---------------------------------------------------------------- keys

void WindowFrontEnd::handleKey(const SDL_KeyboardEvent& key) {
    const uint16_t usage = static_cast<uint16_t>(key.keysym.scancode);
    const hosted::KeyPosition* position = hosted::keyAtUsage(usage);
    if (position == nullptr) {
        return;
    }
    const uint8_t slot = static_cast<uint8_t>(usage);
    const uint16_t mod = key.keysym.mod;
    if (key.type == SDL_KEYUP) {
        if (swallowed_[slot]) {
            swallowed_[slot] = false;
        } else if (held_[slot]) {
            release(slot, *position);
        }
        return;
    }
    // Alt+Enter belongs to the window.
    if ((key.keysym.scancode == SDL_SCANCODE_RETURN ||
         key.keysym.scancode == SDL_SCANCODE_KP_ENTER) &&
        (mod & KMOD_ALT) != 0 && (mod & KMOD_CTRL) == 0) {
        swallowed_[slot] = true;
        if (key.repeat == 0) {
            fullscreen_ = !fullscreen_;
            SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        }
        return;
    }
    // The character the user's layout gives: the text SDL reports right
    // after the key, else the key's own symbol.
    char32_t typed = 0;
    SDL_Event next;
    if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
        next.type == SDL_TEXTINPUT) {
        SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
        char32_t codePoint = 0;
        const size_t length = std::strlen(next.text.text);
        if (terminal::decodeUtf8(reinterpret_cast<const uint8_t*>(next.text.text), length,
                                 codePoint) > 0) {
            typed = codePoint;
        }
    }
    const SDL_Keycode symbol = key.keysym.sym;
    const char32_t character =
        symbol >= 0x20 && symbol != 0x7F && (symbol & SDLK_SCANCODE_MASK) == 0
            ? static_cast<char32_t>(symbol)
            : 0;
    hosted::KeyModifiers modifiers;
    modifiers.shift = (mod & KMOD_SHIFT) != 0;
    modifiers.ctrl = (mod & KMOD_CTRL) != 0;
    // AltGr typing a character is the layout's third level, not Alt.
    modifiers.alt = (mod & KMOD_LALT) != 0 || ((mod & KMOD_RALT) != 0 && typed == 0);
    modifiers.capsLock = (mod & KMOD_CAPS) != 0;
    modifiers.numLock = (mod & KMOD_NUM) != 0;
    const hosted::BiosKey bios = hosted::biosKeyFor(*position, character, typed, modifiers);
    if (bios.interrupt) {
        quit();  // Ctrl+C, as DOS's break ends the program
    }
    held_[slot] = true;
    if (frameLog_ != nullptr && key.repeat == 0) {
        std::fprintf(frameLog_, "key %u %lld\n", static_cast<unsigned>(position->makeCode),
                     static_cast<long long>(clockNow()));
    }
    keys_.push_back(hosted::keyEventFor(
        *position, key.repeat != 0 ? hosted::KeyEvent::REPEAT : hosted::KeyEvent::PRESS,
        bios.word));
}

// A window that loses the keyboard hears no more releases: every key held
// is released, so that none sticks on the PC.
void WindowFrontEnd::releaseAll() {
    for (int usage = 0; usage < 256; ++usage) {
        swallowed_[usage] = false;
        if (!held_[usage]) {
            continue;
        }
        held_[usage] = false;
        if (const hosted::KeyPosition* position =
                hosted::keyAtUsage(static_cast<uint16_t>(usage))) {
            release(static_cast<uint8_t>(usage), *position);
        }
    }
}

void WindowFrontEnd::release(uint8_t slot, const hosted::KeyPosition& position) {
    held_[slot] = false;
    if (frameLog_ != nullptr) {
        std::fprintf(frameLog_, "release %u %lld\n", static_cast<unsigned>(position.makeCode),
                     static_cast<long long>(clockNow()));
    }
    keys_.push_back(hosted::keyEventFor(position, hosted::KeyEvent::RELEASE, 0));
}

void WindowFrontEnd::pumpEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event) == 1) {
        switch (event.type) {
            case SDL_QUIT:
                quit();  // closing the window ends the run as Ctrl+C does
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                handleKey(event.key);
                break;
            case SDL_WINDOWEVENT:
                switch (event.window.event) {
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                        if (fitTexture() && havePicture_) {
                            upload(shown_);
                        }
                        paint();
                        break;
                    case SDL_WINDOWEVENT_EXPOSED:
                        paint();
                        break;
                    case SDL_WINDOWEVENT_FOCUS_LOST:
                        releaseAll();
                        break;
                    default:
                        break;
                }
                break;
            default:
                break;
        }
    }
}

// ---------------------------------------------------------------- the picture

void WindowFrontEnd::present(const hosted::Frame& frame) {
    takeSignals();
    const int64_t offset = machineOffset();
    const bool again = havePresented_ && frame.number == lastPresented_;
    havePresented_ = true;
    lastPresented_ = frame.number;
    if (again) {
        // The program drew and waits for a key: the registers as they stand
        // are what stays on the screen.
        pending_.active = false;
        show(frame.startAddress, frame.presetRowScan, frame.number, 0);
        return;
    }
    if (pending_.active) {
        settlePending(clockNow());
    }
    pending_.active = true;
    pending_.number = frame.number;
    pending_.startAddress = frame.startAddress;
    pending_.start = frameStartTime(frame.number) + offset;
    // The PC reaches a retrace only when the host lets it run: a program
    // that sets the next frame's scan line has the rest of the retrace and
    // the blank lines after it, until the frame starts, to do it in.
    pending_.woke = clockNow() - (retraceStartTime(frame.number) + offset);
}

// The frame has begun (or is over): its preset row scan is what the
// display took. A frame already over when it is settled was not shown in
// time and is skipped.
void WindowFrontEnd::settlePending(int64_t at) {
    pending_.active = false;
    if (at >= pending_.start + hosted::FRAME_PERIOD_NS) {
        ++skipped_;
        if (frameLog_ != nullptr) {
            std::fprintf(frameLog_, "skip %llu %lld\n",
                         static_cast<unsigned long long>(pending_.number),
                         static_cast<long long>(pending_.woke));
        }
        return;
    }
    shownWoke_ = pending_.woke;
    show(pending_.startAddress, hosted::presetRowScanRegister(), pending_.number, pending_.start);
}

// Draws the picture of a frame into the texture without putting it on the
// screen yet, keeping what it was drawn from.
void WindowFrontEnd::prepare(uint16_t startAddress, uint8_t preset, uint64_t frameNumber) {
    Prepared& next = prepared_;
    next.valid = true;
    next.number = frameNumber;
    next.startAddress = startAddress;
    next.preset = preset;
    next.cursor = cursorRegisters();
    std::memcpy(next.memory, hosted::videoMemoryBytes(), sizeof next.memory);
    const picture::Blinking blinking = picture::blinkingInFrame(frameNumber, next.cursor);
    next.image = picture::renderDisplay(next.memory, picture::DisplayState{startAddress, preset},
                                        picture::consoleFont(), blinking);
    next.changed = !havePicture_ || next.image.pixels != shown_.pixels;
    if (next.changed) {
        upload(next.image);
    }
}

// The texture at the whole scale that fits the window, the rest of the
// window black: a scale between two would draw some dot columns wider than
// others. The picture is scaled here, dot by dot, so that the renderer only
// copies (its own scaling costs more than this). True when the texture is
// new and holds nothing yet.
bool WindowFrontEnd::fitTexture() {
    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0) {
        width = picture::DISPLAY_WIDTH;
        height = picture::DISPLAY_HEIGHT;
    }
    int scale = 1;
    while ((scale + 1) * picture::DISPLAY_WIDTH <= width &&
           (scale + 1) * picture::DISPLAY_HEIGHT <= height) {
        ++scale;
    }
    if (texture_ != nullptr && scale == textureScale_) {
        return false;
    }
    // No alpha: the picture is opaque, and a texture with an alpha channel
    // would be blended into the window dot by dot rather than copied. The
    // dots' layout is that of an X screen of depth 24.
    SDL_Texture* texture =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                          picture::DISPLAY_WIDTH * scale, picture::DISPLAY_HEIGHT * scale);
    if (texture == nullptr) {
        return false;  // keep the one there is
    }
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    if (texture_ != nullptr) {
        SDL_DestroyTexture(texture_);
    }
    texture_ = texture;
    textureScale_ = scale;
    SDL_RenderSetLogicalSize(renderer_, picture::DISPLAY_WIDTH * scale,
                             picture::DISPLAY_HEIGHT * scale);
    SDL_RenderSetIntegerScale(renderer_, SDL_TRUE);
    prepared_.valid = false;  // what was drawn ahead is gone with the old texture
    return true;
}

void WindowFrontEnd::upload(const picture::Image& image) {
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) {
        return;
    }
    uint32_t palette[picture::PALETTE_SIZE];
    for (int i = 0; i < picture::PALETTE_SIZE; ++i) {
        const picture::Rgb& colour = picture::VGA_PALETTE[i];
        palette[i] = 0xFF000000u | static_cast<uint32_t>(colour.red) << 16 |
                     static_cast<uint32_t>(colour.green) << 8 | colour.blue;
    }
    const int scale = textureScale_;
    const size_t rowBytes = static_cast<size_t>(picture::DISPLAY_WIDTH) * scale * 4;
    for (int y = 0; y < picture::DISPLAY_HEIGHT; ++y) {
        uint8_t* first = static_cast<uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * scale * pitch;
        uint32_t* row = reinterpret_cast<uint32_t*>(first);
        const uint8_t* source = &image.pixels[static_cast<size_t>(y) * picture::DISPLAY_WIDTH];
        if (scale == 2) {
            // Two dots in one store: the common case of a screen twice the
            // picture's size, where this loop is a third of a frame's work.
            for (int x = 0; x < picture::DISPLAY_WIDTH; ++x) {
                const uint64_t colour = palette[source[x] & 0x0F];
                const uint64_t pair = colour << 32 | colour;
                std::memcpy(row, &pair, sizeof pair);
                row += 2;
            }
        } else {
            for (int x = 0; x < picture::DISPLAY_WIDTH; ++x) {
                const uint32_t colour = palette[source[x] & 0x0F];
                for (int copy = 0; copy < scale; ++copy) {
                    *row++ = colour;
                }
            }
        }
        for (int copy = 1; copy < scale; ++copy) {
            std::memcpy(first + static_cast<ptrdiff_t>(copy) * pitch, first, rowBytes);
        }
    }
    SDL_UnlockTexture(texture_);
}

// The prepared picture still is the frame's: drawn from the same registers
// and text memory as stand now.
bool WindowFrontEnd::preparedHolds(uint64_t frameNumber, uint16_t startAddress,
                                   uint8_t preset) const {
    return prepared_.valid && prepared_.number == frameNumber &&
           prepared_.startAddress == startAddress && prepared_.preset == preset &&
           prepared_.cursor == cursorRegisters() &&
           std::memcmp(prepared_.memory, hosted::videoMemoryBytes(), sizeof prepared_.memory) == 0;
}

// Puts the prepared picture on the screen, when it differs from the one
// there. `due`: when the frame began; 0 for the picture a program waits on,
// BLINK for a blink step, both shown at once.
void WindowFrontEnd::commit(int64_t due) {
    prepared_.valid = false;
    shownStart_ = prepared_.startAddress;
    shownPreset_ = prepared_.preset;
    shownNumber_ = prepared_.number;
    const bool changed = prepared_.changed;
    if (changed) {
        std::swap(shown_, prepared_.image);
        havePicture_ = true;
        paint();
    }
    if (frameLog_ == nullptr) {
        return;
    }
    // A frame on the grid with its lateness ("same": nothing changed on the
    // screen, say while the display moves over blank lines, and nothing was
    // painted), and how late the PC reached the retrace before it; the
    // picture the program waits for a key on; a blink.
    // Each line ends with the clock at that moment.
    const unsigned long long number = shownNumber_;
    const int scanLine = shownStart_ / CELLS_PER_ROW * picture::CELL_HEIGHT + shownPreset_;
    const long long at = clockNow();
    if (due > 0 && changed) {
        std::fprintf(frameLog_, "frame %llu %d %lld %lld %lld\n", number, scanLine, at - due,
                     static_cast<long long>(shownWoke_), at);
    } else if (due > 0) {
        std::fprintf(frameLog_, "frame %llu %d same %lld %lld\n", number, scanLine,
                     static_cast<long long>(shownWoke_), at);
    } else if (due == 0) {
        std::fprintf(frameLog_, "still %llu %d %s %lld\n", number, scanLine,
                     changed ? "painted" : "same", at);
    } else if (changed) {
        std::fprintf(frameLog_, "blink %llu %d %lld\n", number, scanLine, at);
    }
}

void WindowFrontEnd::show(uint16_t startAddress, uint8_t preset, uint64_t frameNumber,
                          int64_t due) {
    if (!preparedHolds(frameNumber, startAddress, preset)) {
        prepare(startAddress, preset, frameNumber);
    }
    commit(due);
}

picture::CursorRegisters WindowFrontEnd::cursorRegisters() const {
    return picture::readCursorRegisters(hosted::crtcRegister);
}

void WindowFrontEnd::paint() {
    if (!havePicture_) {
        return;
    }
    // The bars around a picture that does not fill the window are black; a
    // picture that fills it leaves nothing to clear (at twice the size that
    // would be a sixth of the time a frame takes to reach the screen).
    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0 ||
        width != picture::DISPLAY_WIDTH * textureScale_ ||
        height != picture::DISPLAY_HEIGHT * textureScale_) {
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
    }
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
}

// True when the picture on the screen blinks: the cursor is on and within
// it, or a shown cell has its blink bit.
bool WindowFrontEnd::blinkMatters() const {
    const picture::DisplayState shown{shownStart_, shownPreset_};
    return picture::cursorShown(cursorRegisters(), shown) ||
           picture::blinkingCharacterShown(hosted::videoMemoryBytes(), shown);
}

// When the blink counter next changes what blinks (every 8 frames), at the
// start of that frame; -1 when nothing on the screen blinks. Sets `due`
// when the step on the screen is already past.
int64_t WindowFrontEnd::nextBlinkTime(int64_t at, bool& due) {
    due = false;
    if (!havePicture_ || pending_.active || !blinkMatters()) {
        return -1;
    }
    const uint64_t frame = retracesBy(at - machineOffset());
    if (frame / BLINK_STEP_FRAMES != shownNumber_ / BLINK_STEP_FRAMES) {
        due = true;
    }
    const uint64_t next = (frame / BLINK_STEP_FRAMES + 1) * BLINK_STEP_FRAMES;
    return frameStartTime(next) + machineOffset();
}

// ---------------------------------------------------------------- waiting

void WindowFrontEnd::sleepUntil(int64_t wake) {
    pollfd fds[2];
    nfds_t count = 0;
    if (signalPipe[0] >= 0) {
        fds[count++] = pollfd{signalPipe[0], POLLIN, 0};
    }
    if (xFd_ >= 0) {
        fds[count++] = pollfd{xFd_, POLLIN, 0};
    }
    timespec timeout{};
    const timespec* limit = nullptr;
    if (wake >= 0) {
        int64_t left = wake - clockNow();
        if (left < 0) {
            left = 0;
        }
        // Without the X connection to wait on, look at the window's events
        // every few milliseconds.
        if (xFd_ < 0 && left > 4 * NS_PER_MS) {
            left = 4 * NS_PER_MS;
        }
        timeout.tv_sec = left / NS_PER_SECOND;
        timeout.tv_nsec = left % NS_PER_SECOND;
        limit = &timeout;
    } else if (xFd_ < 0) {
        timeout.tv_nsec = 4 * NS_PER_MS;
        limit = &timeout;
    }
    ppoll(fds, count, limit, nullptr);
}

bool WindowFrontEnd::waitForKey(int64_t deadline, hosted::KeyEvent& event) {
    for (;;) {
        takeSignals();
        pumpEvents();
        if (!keys_.empty()) {
            event = keys_.front();
            keys_.pop_front();
            return true;
        }
        const int64_t at = clockNow();
        if (pending_.active && at >= pending_.start) {
            settlePending(at);
        }
        bool blinkDue = false;
        const int64_t blink = nextBlinkTime(at, blinkDue);
        if (blinkDue) {
            // The screen changes by itself: the cursor or blinking text.
            show(shownStart_, shownPreset_, retracesBy(at - machineOffset()), BLINK);
            continue;
        }
        if (deadline >= 0 && at >= deadline) {
            return false;
        }
        int64_t wake = deadline;
        if (pending_.active && (wake < 0 || pending_.start <= wake)) {
            wake = pending_.start;
            // The program sleeps until its frame begins: draw its picture
            // now, so that only putting it on the screen is left for then.
            const uint8_t preset = hosted::presetRowScanRegister();
            if (!preparedHolds(pending_.number, pending_.startAddress, preset)) {
                prepare(pending_.startAddress, preset, pending_.number);
            }
        }
        if (blink >= 0 && (wake < 0 || blink < wake)) {
            wake = blink;
        }
        sleepUntil(wake);
    }
}

}  // namespace

void openWindow(const char* programName) {
    frontEndInstance.open(programName);
}

hosted::FrontEnd& windowFrontEnd() {
    return frontEndInstance;
}

void failWithMessage(const char* programName, const char* message) {
    const std::string line = std::string(programName) + ": " + message + "\n";
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
        // Nowhere left to say it.
    }
    std::_Exit(1);
}

}  // namespace window
