// Takes the README's picture of tunepick: runs it on the scripted PC up to
// its wait for a key, and writes the screen a PC shows then. tunepick
// prints its menu through DOS, which on a PC lands in text memory through
// the BIOS teletype: the scripted PC is told to show its console on its
// screen, as a PC does.
//
// Usage: tunepick_pictures [--font FILE] OUTPUT_DIR
//
// --font draws the glyphs from FILE (4096 bytes, laid out as the table int
// 10h AX=1130h hands out) instead of the console font.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/hosted/machine.h"
#include "platform/hosted/picture/png.h"
#include "platform/hosted/picture/vga_picture.h"
#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    picture::Font otherFont;
    const picture::Font* font = &picture::consoleFont();
    if (argc == 4 && std::string(argv[1]) == "--font") {
        std::string error;
        if (!picture::readFont(argv[2], otherFont, error)) {
            std::fprintf(stderr, "tunepick_pictures: %s\n", error.c_str());
            return 1;
        }
        font = &otherFont;
        argv += 2;
        argc -= 2;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: tunepick_pictures [--font FILE] OUTPUT_DIR\n");
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/tunepick-menu.png";
    std::string png;
    unsigned cursor = 0;  // the BIOS's cursor, in cells
    {
        // The three slots with module 2 active, as the demo ships.
        scripted::TempFolder folder;
        for (const char* name : {"sw7_1.mod", "skywhirl.mod", "sw7_3.mod"}) {
            folder.write(name, "module");
        }
        scripted::Machine machine;
        machine.consoleOnScreen = true;
        scripted::reset(machine);
        const scripted::Outcome out = scripted::run(programMain);
        if (out.exitCode != scripted::OUT_OF_KEYS) {
            std::fprintf(stderr, "tunepick_pictures: tunepick ended with %d before its menu\n",
                         out.exitCode);
            return 1;
        }
        const scripted::ShownFrame frame = scripted::visibleFrame();
        cursor = picture::readCursorRegisters(scripted::crtcRegister).address;
        png = picture::encodePng(
            picture::renderDisplay(scripted::videoMemoryBytes(),
                                   picture::DisplayState{frame.startAddress, frame.presetRowScan},
                                   *font),
            picture::VGA_PALETTE);
    }
    std::string error;
    if (png.empty() || !picture::writeFileReplacing(path, png, error)) {
        std::fprintf(stderr, "tunepick_pictures: %s\n",
                     png.empty() ? "the picture could not be encoded" : error.c_str());
        return 1;
    }
    // The picture is text memory only; a VGA also blinks its cursor there.
    std::printf("%s: tunepick's menu, %zu bytes, the cursor at row %u, column %u\n", path.c_str(),
                png.size(), cursor / picture::TEXT_COLUMNS, cursor % picture::TEXT_COLUMNS);
    return 0;
}
