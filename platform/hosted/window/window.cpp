// The window front end. One thread: the program runs on the emulated PC,
// and the PC calls in here for how far its clock may run, for keys
// (sleeping until a deadline or a key) and with each frame at its start.
//
// The display hands over each frame finished, as it latched it. The PC's
// clock, paced by the host's, sets the pace: the picture goes to the
// screen when its frame starts, never when the screen's vertical sync would
// (a 60 Hz monitor must not slow the PC). A picture the host kept from the
// screen until the next frame was due is dropped for that one, unless the
// PC sleeps before another comes: then it is shown late.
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
#include <string>
#include <vector>

#include "platform/hosted/key_positions.h"
#include "platform/hosted/machine.h"
#include "platform/hosted/pacing.h"
#include "platform/hosted/picture/vga_picture.h"
#include "platform/hosted/text/cp437.h"

namespace window {
namespace {

constexpr int64_t NS_PER_SECOND = 1000000000;
constexpr int64_t NS_PER_MS = 1000000;

// The variable that asks for a log of every frame presented (pacing.h),
// with a line for each key pressed and released in the window.
constexpr const char* FRAME_LOG_VARIABLE = "HOSTED_WINDOW_FRAME_LOG";

int64_t clockNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * NS_PER_SECOND + now.tv_nsec;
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

// A frame the host was too late to show in its time, with what it was
// drawn from: shown when the PC next sleeps, unless another replaces it.
struct Late {
    bool active = false;
    hosted::Frame frame{};
    picture::CursorRegisters cursor;
    uint8_t memory[picture::TEXT_MEMORY_SIZE] = {};
};

class WindowFrontEnd final : public hosted::FrontEnd {
public:
    void open(const char* programName);

    int64_t due() override {
        takeSignals();
        return pacer().dueAt(clockNow());
    }
    bool waitForKey(int64_t deadline, hosted::KeyEvent& event) override;
    bool reportsReleases() const override { return true; }
    void writeStandardOutput(const uint8_t* bytes, size_t count) override;
    bool showsConsoleOnScreen() const override { return true; }
    void videoModeSet(uint8_t) override {}
    void cursorShapeSet(uint8_t, uint8_t) override {}
    bool drawsBlink() const override { return true; }
    void present(const hosted::Frame& frame) override;
    void machineTimeSkipped(int64_t from, uint64_t frames) override { log_.skipped(from, frames); }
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
    hosted::Pacer& pacer();
    void showLate();
    void prepare(const hosted::Frame& frame, const uint8_t* memory,
                 const picture::CursorRegisters& cursor);
    bool preparedHolds(const hosted::Frame& frame) const;
    void commit(const hosted::Frame& frame, int64_t now);
    bool fitTexture();
    void upload(const picture::Image& image);
    picture::CursorRegisters cursorRegisters() const;
    void paint();
    void sleepUntil(int64_t wake);

    std::string name_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int textureScale_ = 0;
    int xFd_ = -1;
    hosted::FrameLogFile log_;

    hosted::Pacer pacer_;
    bool paced_ = false;
    bool held_[256] = {};
    bool swallowed_[256] = {};
    bool fullscreen_ = false;

    Late late_;
    Prepared prepared_;
    bool havePicture_ = false;
    picture::Image shown_;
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
    log_.open(FRAME_LOG_VARIABLE);
    // A black window until the PC shows its first frame.
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderPresent(renderer_);
}

// The PC's clock starts at power-on, when the program first asks the
// front end anything.
hosted::Pacer& WindowFrontEnd::pacer() {
    if (!paced_) {
        paced_ = true;
        pacer_.start(clockNow() - hosted::machineTime());
    }
    return pacer_;
}

// ---------------------------------------------------------------- ending

void WindowFrontEnd::fail(const char* message) {
    failWithMessage(name_.c_str(), message);
}

// Ended from outside the program (the window closed, Ctrl+C, a signal): as
// a quit, nothing is left of a file the program had not finished.
void WindowFrontEnd::quit() {
    hosted::abandonFiles();
    log_.end(-1);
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
    if (late_.active) {
        showLate();
    }
    log_.end(code);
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
        if (text::decodeUtf8(reinterpret_cast<const uint8_t*>(next.text.text), length, codePoint) >
            0) {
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
    if (log_.on() && key.repeat == 0) {
        std::fprintf(log_.file(), "key %u %lld\n", static_cast<unsigned>(position->makeCode),
                     static_cast<long long>(clockNow()));
    }
    pacer().keyArrived(
        hosted::keyEventFor(*position,
                            key.repeat != 0 ? hosted::KeyEvent::REPEAT : hosted::KeyEvent::PRESS,
                            bios.word),
        clockNow());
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
    if (log_.on()) {
        std::fprintf(log_.file(), "release %u %lld\n", static_cast<unsigned>(position.makeCode),
                     static_cast<long long>(clockNow()));
    }
    pacer().keyArrived(hosted::keyEventFor(position, hosted::KeyEvent::RELEASE, 0), clockNow());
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
    const int64_t now = clockNow();
    if (late_.active) {
        const int64_t wasDue = pacer().hostTimeOf(late_.frame.start);
        log_.dropped(late_.frame, now - wasDue, pacer().dueAt(now) - hosted::machineTime(), now);
        late_.active = false;
    }
    // Too late for its frame: the PC is catching up, and the next frame is
    // already due. It is kept, not drawn, until the PC sleeps or the next
    // frame replaces it.
    if (now >= pacer().hostTimeOf(hosted::frameStartTime(frame.number + 1))) {
        late_.active = true;
        late_.frame = frame;
        late_.cursor = cursorRegisters();
        std::memcpy(late_.memory, hosted::videoMemoryBytes(), sizeof late_.memory);
        return;
    }
    if (!preparedHolds(frame)) {
        prepare(frame, hosted::videoMemoryBytes(), cursorRegisters());
    }
    commit(frame, now);
}

void WindowFrontEnd::showLate() {
    late_.active = false;
    if (!preparedHolds(late_.frame)) {
        prepare(late_.frame, late_.memory, late_.cursor);
    }
    commit(late_.frame, clockNow());
}

// Draws the picture of a frame into the texture without putting it on the
// screen yet, keeping what it was drawn from.
void WindowFrontEnd::prepare(const hosted::Frame& frame, const uint8_t* memory,
                             const picture::CursorRegisters& cursor) {
    Prepared& next = prepared_;
    next.valid = true;
    next.number = frame.number;
    next.startAddress = frame.startAddress;
    next.preset = frame.presetRowScan;
    next.cursor = cursor;
    std::memcpy(next.memory, memory, sizeof next.memory);
    const picture::Blinking blinking = picture::blinkingInFrame(frame.number, next.cursor);
    next.image = picture::renderDisplay(
        next.memory, picture::DisplayState{frame.startAddress, frame.presetRowScan},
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
bool WindowFrontEnd::preparedHolds(const hosted::Frame& frame) const {
    return prepared_.valid && prepared_.number == frame.number &&
           prepared_.startAddress == frame.startAddress &&
           prepared_.preset == frame.presetRowScan && prepared_.cursor == cursorRegisters() &&
           std::memcmp(prepared_.memory, hosted::videoMemoryBytes(), sizeof prepared_.memory) == 0;
}

// Puts the prepared picture on the screen, when it differs from the one
// there.
void WindowFrontEnd::commit(const hosted::Frame& frame, int64_t now) {
    prepared_.valid = false;
    const bool changed = prepared_.changed;
    if (changed) {
        std::swap(shown_, prepared_.image);
        havePicture_ = true;
        paint();
    }
    // The log says what the picture was drawn from, which is what the
    // screen shows.
    hosted::Frame drawnFrom = frame;
    drawnFrom.number = prepared_.number;
    drawnFrom.startAddress = prepared_.startAddress;
    drawnFrom.presetRowScan = prepared_.preset;
    const int64_t at = changed ? clockNow() : now;
    log_.shown(drawnFrom, at - pacer().hostTimeOf(frame.start), !changed,
               pacer().dueAt(at) - hosted::machineTime(), at);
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
        if (pacer().takeKey(deadline, event)) {
            return true;
        }
        const int64_t wake = deadline < 0 ? -1 : pacer().hostTimeOf(deadline);
        if (wake >= 0 && clockNow() >= wake) {
            return false;
        }
        // The host has time before the PC's next moment: a picture it was
        // too late for goes on the screen now, and the frame the wait leads
        // into is drawn ahead (nothing the program does can change it
        // before then), so that only putting it on the screen is left for
        // its start.
        if (late_.active) {
            showLate();
            continue;
        }
        const hosted::Frame next = hosted::visibleFrame();
        if (deadline >= next.start && next.start > hosted::machineTime() && !preparedHolds(next)) {
            prepare(next, hosted::videoMemoryBytes(), cursorRegisters());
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
