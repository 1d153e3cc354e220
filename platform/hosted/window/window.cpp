// The window front end's process. One thread: the program runs on the
// emulated PC, and the PC calls in here for how far its clock may run, for
// keys (sleeping until a deadline or a key) and with each frame at its
// start (presentation.cpp).
#include "platform/hosted/window/window.h"

#include <SDL_syswm.h>
#include <X11/Xutil.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/hosted/machine.h"
#include "platform/hosted/window/parts.h"

namespace window {
namespace {

// The variable that asks for a log of every frame presented (pacing.h),
// with a line for each key pressed and released in the window.
constexpr const char* FRAME_LOG_VARIABLE = "HOSTED_WINDOW_FRAME_LOG";
// The picture's shape, and whether the window stays when the program ends.
constexpr const char* ASPECT_VARIABLE = "HOSTED_WINDOW_ASPECT";
constexpr const char* END_VARIABLE = "HOSTED_WINDOW_END";

constexpr const char* TITLE_PREFIX = "Skywhirl 7 \u2014 ";

struct Process {
    std::string messageName;  // the command's own name, for messages
    std::string program;      // "setup" or "tunepick"
    Settings settings;
    SDL_Window* window = nullptr;
    // The X server's names for the window, where it is on one.
    Display* x = nullptr;
    Window xWindow = 0;
    hosted::FrameLogFile log;
    hosted::Pacer pacer;
    bool paced = false;
};

Process process;

// Which of two words a variable holds; unset and empty mean the first.
bool holdsSecond(const char* variable, const char* first, const char* second) {
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] == '\0' || std::strcmp(value, first) == 0) {
        return false;
    }
    if (std::strcmp(value, second) != 0) {
        const std::string message = std::string(variable) + " must be " + first + " or " + second +
                                    ", not \"" + value + "\"";
        fail(message.c_str());
    }
    return true;
}

void readSettings() {
    process.settings.aspect = holdsSecond(ASPECT_VARIABLE, "4:3", "square")
                                  ? picture::Aspect::SQUARE
                                  : picture::Aspect::MONITOR;
    process.settings.endScreen = !holdsSecond(END_VARIABLE, "stay", "close");
}

// The window's class groups its windows on the desktop: named as the title,
// its instance as the command.
void classForTheDesktop() {
    const std::string title = windowTitle();
    const std::string instance = "skywhirl7-" + process.program;
    XClassHint hint;
    hint.res_name = const_cast<char*>(instance.c_str());
    hint.res_class = const_cast<char*>(title.c_str());
    XSetClassHint(process.x, process.xWindow, &hint);
}

// Where the X server paints the window's background itself, black, it
// fills what the picture leaves of the window (the bars, however large the
// window) without a pixel of it ever being drawn here.
void blackBackgroundByTheServer() {
    XSetWindowBackground(process.x, process.xWindow,
                         BlackPixel(process.x, DefaultScreen(process.x)));
}

class WindowFrontEnd final : public hosted::FrontEnd {
public:
    int64_t due() override {
        takeSignals();
        return pacer().dueAt(clockNow());
    }
    bool waitForKey(int64_t deadline, hosted::KeyEvent& event) override;
    bool reportsReleases() const override { return true; }
    void writeStandardOutput(const uint8_t* bytes, size_t count) override {
        writeConsole(bytes, count);
    }
    bool showsConsoleOnScreen() const override { return true; }
    void videoModeSet(uint8_t) override {}
    void cursorShapeSet(uint8_t, uint8_t) override {}
    bool drawsBlink() const override { return true; }
    void present(const hosted::Frame& frame) override {
        takeSignals();
        presentFrame(frame);
    }
    void machineTimeSkipped(int64_t from, uint64_t frames) override {
        process.log.skipped(from, frames);
    }
    [[noreturn]] void exitProgram(uint8_t code) override { programEnded(code); }
};

WindowFrontEnd frontEndInstance;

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
        // before then).
        if (showLatePicture()) {
            continue;
        }
        prepareAhead(deadline);
        sleepUntil(wake);
    }
}

// The largest whole scale at which the picture fits the screen.
picture::Rect openingSize() {
    int scale = 1;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        for (;;) {
            const picture::Rect larger = picture::pictureAtScale(settings().aspect, scale + 1);
            if (larger.width > usable.w || larger.height > usable.h) {
                break;
            }
            ++scale;
        }
    }
    return picture::pictureAtScale(settings().aspect, scale);
}

}  // namespace

const Settings& settings() {
    return process.settings;
}

int64_t clockNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * NS_PER_SECOND + now.tv_nsec;
}

SDL_Window* sdlWindow() {
    return process.window;
}

std::string windowTitle() {
    return TITLE_PREFIX + process.program;
}

// On X, SDL writes the title in the C library's locale, which a program
// that never sets one has as ASCII: the dash would reach the desktop as
// three Latin-1 letters, and the title window managers read first not at
// all. The title goes as UTF-8 where they read it first, and with a hyphen
// for the dash where older ones read it, which holds Latin-1.
void setWindowTitle(const std::string& title) {
    if (process.x == nullptr) {
        SDL_SetWindowTitle(process.window, title.c_str());
        return;
    }
    const Atom utf8 = XInternAtom(process.x, "UTF8_STRING", False);
    for (const char* name : {"_NET_WM_NAME", "_NET_WM_ICON_NAME"}) {
        XChangeProperty(process.x, process.xWindow, XInternAtom(process.x, name, False), utf8, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
    }
    std::string latin1 = title;
    const std::string dash = "\u2014";
    for (size_t at = latin1.find(dash); at != std::string::npos; at = latin1.find(dash)) {
        latin1.replace(at, dash.size(), "-");
    }
    char* text = latin1.data();
    XTextProperty property;
    if (XStringListToTextProperty(&text, 1, &property) != 0) {
        XSetWMName(process.x, process.xWindow, &property);
        XSetWMIconName(process.x, process.xWindow, &property);
        XFree(property.value);
    }
    XFlush(process.x);
}

// The PC's clock starts at power-on, when the program first asks the
// front end anything.
hosted::Pacer& pacer() {
    if (!process.paced) {
        process.paced = true;
        process.pacer.start(clockNow() - hosted::machineTime());
    }
    return process.pacer;
}

hosted::FrameLogFile& frameLog() {
    return process.log;
}

void fail(const char* message) {
    failWithMessage(process.messageName.c_str(), message);
}

void openWindow(const char* messageName, const char* program) {
    process.messageName = messageName;
    process.program = program;
    readSettings();
    installSignalHandlers();
    openConsole();
    // Wake-ups as close to the deadline as the kernel can make them.
    prctl(PR_SET_TIMERSLACK, 1UL);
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
    // Wayland's compositor takes the application's name as its class.
    const std::string instance = "skywhirl7-" + process.program;
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", instance.c_str(), 0);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        const std::string message = std::string("cannot open a window: ") + SDL_GetError();
        fail(message.c_str());
    }
    const char* chosen = SDL_GetCurrentVideoDriver();
    if (!driverAsked && chosen != nullptr &&
        (std::strcmp(chosen, "offscreen") == 0 || std::strcmp(chosen, "dummy") == 0)) {
        fail("no display to open a window on");
    }
    if (chosen != nullptr && std::strcmp(chosen, "x11") == 0) {
        // The window's pixels in memory the X server shares (one put a
        // frame, no copy through a renderer). Wayland has no such pixels of
        // its own, and SDL keeps them in a texture there.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    const picture::Rect size = openingSize();
    // Hidden until the desktop has its names and the server its background,
    // which a window manager reads when the window first shows.
    process.window =
        SDL_CreateWindow(windowTitle().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         size.width, size.height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (process.window == nullptr) {
        const std::string message = std::string("cannot open a window: ") + SDL_GetError();
        fail(message.c_str());
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(process.window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        process.x = info.info.x11.display;
        process.xWindow = info.info.x11.window;
        classForTheDesktop();
        setWindowTitle(windowTitle());
    }
    if (process.x != nullptr) {
        blackBackgroundByTheServer();
    }
    SDL_ShowWindow(process.window);
    SDL_StartTextInput();
    openDesktop();
    process.log.open(FRAME_LOG_VARIABLE);
    openPresentation(process.x != nullptr);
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
