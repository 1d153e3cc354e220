// The module's entry and the calls the page makes into it. The page starts
// one module for each run of a program: argv[1] names the program (setup or
// tunepick), argv[2] the command line after its name, and any further ones
// NAME=value entries of the environment. The page has put the demo folder in
// the module's file system and made it the current folder.
#include <emscripten.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/hosted/machine.h"
#include "platform/hosted/web/page_front_end.h"

// The two programs' entries, each compiled under a name of its own.
[[noreturn]] void setupProgramMain();
[[noreturn]] void tunepickProgramMain();

int main(int argc, char** argv) {
    const std::string program = argc > 1 ? argv[1] : "setup";
    std::vector<std::string> environment;
    for (int i = 3; i < argc; ++i) {
        environment.emplace_back(argv[i]);
    }
    // The command line the page was given, as DOS builds the tail from the
    // words after the program's name.
    char* words[] = {argv[0], argc > 2 ? argv[2] : nullptr};
    const bool given = argc > 2 && argv[2][0] != '\0';
    const std::string tail = hosted::commandTailFromArguments(given ? 2 : 1, words);
    hosted::attachFrontEnd(&web::pageFrontEnd());
    hosted::powerOn(hosted::MachineDescription{}, tail, environment);
    if (program == "tunepick") {
        tunepickProgramMain();
    }
    setupProgramMain();
}

// Key kinds as the page passes them.
constexpr int PAGE_KEY_DOWN = 0;
constexpr int PAGE_KEY_REPEAT = 1;
constexpr int PAGE_KEY_UP = 2;
constexpr int PAGE_SHIFT = 1;
constexpr int PAGE_CONTROL = 2;
constexpr int PAGE_ALT = 4;
constexpr int PAGE_CAPS_LOCK = 8;
constexpr int PAGE_NUM_LOCK = 16;

extern "C" {

// A keyboard event of the page: 1 when a PC key sits at `code` (the page
// then keeps the event from the browser), 0 when not. `atMs`: the page's
// clock (performance.now) at the key's moment, when the page knows it
// better than now (a repeat that was due while the page was busy); 0: now.
EMSCRIPTEN_KEEPALIVE int pageKeyEvent(const char* code, int kind, int unicode, int modifiers,
                                      double atMs) {
    if (kind != PAGE_KEY_DOWN && kind != PAGE_KEY_REPEAT && kind != PAGE_KEY_UP) {
        return 0;
    }
    const hosted::KeyEvent::Kind eventKind = kind == PAGE_KEY_UP       ? hosted::KeyEvent::RELEASE
                                             : kind == PAGE_KEY_REPEAT ? hosted::KeyEvent::REPEAT
                                                                       : hosted::KeyEvent::PRESS;
    hosted::KeyModifiers held;
    held.shift = (modifiers & PAGE_SHIFT) != 0;
    held.ctrl = (modifiers & PAGE_CONTROL) != 0;
    held.alt = (modifiers & PAGE_ALT) != 0;
    held.capsLock = (modifiers & PAGE_CAPS_LOCK) != 0;
    held.numLock = (modifiers & PAGE_NUM_LOCK) != 0;
    return web::pageKey(code, eventKind, static_cast<uint32_t>(unicode), held, atMs) ? 1 : 0;
}

// Draws the picture when it changed; returns its address then, else null.
EMSCRIPTEN_KEEPALIVE const uint8_t* pageDraw() {
    return web::drawPicture() ? web::picturePixels() : nullptr;
}

// The frame log: its entries and, at `count`, how many there are.
EMSCRIPTEN_KEEPALIVE const web::LoggedFrame* pageFrameLog(uint32_t* count) {
    size_t kept = 0;
    const web::LoggedFrame* log = web::frameLog(kept);
    *count = static_cast<uint32_t>(kept);
    return log;
}

// The number of the newest frame the machine presented.
EMSCRIPTEN_KEEPALIVE double pageFrameNumber() {
    return static_cast<double>(hosted::retraceCount());
}
}
