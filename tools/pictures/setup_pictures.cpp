// Takes the README's pictures of setup: runs the program on the scripted PC
// through a few scenes, films the display, and writes each scene as a PNG
// of the VGA's 720x400 picture, the intro transition as an animated PNG of
// its 66 frames at the display's 70 Hz.
//
// Usage: setup_pictures [--font FILE] [--film] DEMO_DIR OUTPUT_DIR
//
// --font draws the glyphs from FILE (4096 bytes, laid out as the table int
// 10h AX=1130h hands out) instead of the console font: the pictures then show what a
// machine with that character generator shows, dot for dot. --film adds
// film.txt, the display's position in every frame of a run through the
// intro, the info viewer and the outro, with the pictures it moves over.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/hosted/machine.h"
#include "platform/hosted/picture/camera.h"
#include "platform/hosted/picture/png.h"
#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"
#include "screen/logo.h"

namespace {

constexpr uint16_t CELLS_PER_ROW = 80;
constexpr uint16_t LINES_PER_ROW = 16;
constexpr uint16_t INFO_HEADER_LINE = 800;

// The main menu's entries, top to bottom: start, card, rate, port, IRQ, DMA,
// info, quit.
constexpr int INFO_ENTRY = 6;

// Frames of the display clock: 70.0866 a second; APNG delays are fractions
// of 16-bit numbers, and 1/70 is as near as the eye can tell.
constexpr uint16_t FRAME_DELAY_NUMERATOR = 1;
constexpr uint16_t FRAME_DELAY_DENOMINATOR = 70;
constexpr uint16_t HOLD_SECONDS_BEFORE = 1;
constexpr uint16_t HOLD_SECONDS_AFTER = 3;

// A Sound Blaster 16 at 220h, IRQ 7, DMA 1, 16000 Hz, as skywhirl.cfg holds
// it (device byte, then four little-endian words): the main menu comes up
// without the first-run walk-through.
const std::string SOUND_BLASTER_16_SETTINGS("\x00\x80\x3E\x20\x02\x07\x00\x01\x00", 9);

std::string demoInfoText;
const picture::Font* font = &picture::consoleFont();

int scanLineOf(const picture::FilmedFrame& frame) {
    return frame.display.startAddress / CELLS_PER_ROW * LINES_PER_ROW + frame.display.presetRowScan;
}

struct Scene {
    const char* file;
    const char* what;
    bool withSettings;
    std::vector<uint16_t> keys;
    uint64_t frameLimit;  // 0: the run ends when the keys run out
    int expectedExit;     // with frameLimit 0: the exit code (OUT_OF_KEYS: waits for more)
    int framesBetweenKeys;
    // Makes the file's bytes from the film; empty when the scene did not
    // show what it should.
    std::function<std::string(picture::Camera&, std::string& problem)> develop;
};

std::string stillOfLastFrame(picture::Camera& camera, std::string& problem) {
    const std::vector<picture::FilmedFrame>& frames = camera.frames();
    if (frames.empty()) {
        problem = "no frame was shown";
        return std::string();
    }
    return picture::encodePng(camera.picture(frames.back(), *font), picture::VGA_PALETTE);
}

std::string viewerAtRest(picture::Camera& camera, std::string& problem) {
    const std::vector<picture::FilmedFrame>& frames = camera.frames();
    if (frames.empty() || scanLineOf(frames.back()) != INFO_HEADER_LINE) {
        problem = "the viewer did not come to rest on the info text's header";
        return std::string();
    }
    return picture::encodePng(camera.picture(frames.back(), *font), picture::VGA_PALETTE);
}

// The intro: a second of the black screen it starts from, the 66 frames
// from its first step (scan line 10, then 778) on, and the menu screen the
// program then waits on, held for three seconds.
std::string introAnimation(picture::Camera& camera, std::string& problem) {
    const std::vector<picture::FilmedFrame>& frames = camera.frames();
    buildMotionTable();
    const int steps = motionTable.count;
    size_t first = 0;
    while (first + 1 < frames.size() &&
           !(scanLineOf(frames[first]) == motionTable.values[steps] &&
             scanLineOf(frames[first + 1]) == 800 - motionTable.values[steps - 1])) {
        ++first;
    }
    if (first + steps >= frames.size()) {
        problem = "the intro's first steps were not found in the film";
        return std::string();
    }
    // The program clears text memory just before (no frame passes on the
    // scripted PC while it checks the machine): a black screen.
    const std::vector<uint8_t> cleared(picture::TEXT_MEMORY_SIZE, 0);
    std::vector<picture::AnimationFrame> animation;
    animation.push_back({picture::renderDisplay(cleared.data(), picture::DisplayState{0, 0}, *font),
                         HOLD_SECONDS_BEFORE, 1});
    for (int step = 0; step < steps; ++step) {
        animation.push_back({camera.picture(frames[first + step], *font), FRAME_DELAY_NUMERATOR,
                             FRAME_DELAY_DENOMINATOR});
    }
    animation.push_back({camera.picture(frames.back(), *font), HOLD_SECONDS_AFTER, 1});
    return picture::encodeAnimatedPng(animation, picture::VGA_PALETTE, 0);
}

// Scan lines 0 to 1199 (pages 0 to 2) of one state of text memory, which
// is what every position the transitions and the viewer's slides show lies
// within: the display at line L shows lines L to L + 399 of it.
constexpr uint16_t FILM_PAGES = 3;
constexpr uint16_t ROWS_PER_PAGE = 25;
constexpr uint16_t PAGE_CELLS = CELLS_PER_ROW * ROWS_PER_PAGE;

picture::Image pagesOf(const picture::FilmedFrame& frame) {
    picture::Image strip;
    strip.width = picture::DISPLAY_WIDTH;
    strip.height = picture::DISPLAY_HEIGHT * FILM_PAGES;
    for (uint16_t page = 0; page < FILM_PAGES; ++page) {
        const picture::Image one = picture::renderDisplay(
            frame.textMemory->data(),
            picture::DisplayState{static_cast<uint16_t>(page * PAGE_CELLS), 0}, *font);
        strip.pixels.insert(strip.pixels.end(), one.pixels.begin(), one.pixels.end());
    }
    return strip;
}

// film.txt: a line "frame SCAN_LINE MEMORY" for each frame (the scan line
// the display starts at, and which state of text memory it shows), and
// film-MEMORY.png for each state, its first three pages as pagesOf draws
// them.
std::string filmLog(picture::Camera& camera, const std::string& outputDir, std::string& problem) {
    const std::vector<picture::FilmedFrame>& frames = camera.frames();
    std::vector<const std::vector<uint8_t>*> memories;
    std::string log = "# frame scan-line memory\n";
    for (const picture::FilmedFrame& frame : frames) {
        size_t memory = 0;
        while (memory < memories.size() && memories[memory] != frame.textMemory.get()) {
            ++memory;
        }
        if (memory == memories.size()) {
            memories.push_back(frame.textMemory.get());
            std::string error;
            const std::string file = outputDir + "/film-" + std::to_string(memory) + ".png";
            if (!picture::writeFileReplacing(
                    file, picture::encodePng(pagesOf(frame), picture::VGA_PALETTE), error)) {
                problem = error;
                return std::string();
            }
        }
        log += std::to_string(frame.number) + " " + std::to_string(scanLineOf(frame)) + " " +
               std::to_string(memory) + "\n";
    }
    return log;
}

bool takeScene(const Scene& scene, const std::string& outputDir) {
    scripted::TempFolder folder;
    folder.write("SKYWHIRL.NFO", demoInfoText);
    if (scene.withSettings) {
        folder.write("skywhirl.cfg", SOUND_BLASTER_16_SETTINGS);
    }
    scripted::Machine machine;
    machine.environment = {{"BLASTER", "A220 I7 D1 T6"}};
    if (scene.frameLimit != 0) {
        machine.frameLimit = scene.frameLimit;
    }
    scripted::reset(machine);
    scripted::typeKeys(scene.keys, scene.framesBetweenKeys);
    picture::Camera camera(hosted::frontEnd());
    // In a child process, so that each scene starts the program's state as
    // DOS loads it; the picture comes back as the report.
    const scripted::IsolatedOutcome run = scripted::runIsolated(
        [&] {
            hosted::attachFrontEnd(&camera);
            programMain();
        },
        [&] {
            std::string problem;
            std::string bytes = scene.develop(camera, problem);
            return bytes.empty() ? "!" + problem : bytes;
        });
    const int expectedEnd = scene.frameLimit != 0 ? scripted::FRAME_LIMIT : scene.expectedExit;
    if (run.outcome.exitCode != expectedEnd) {
        std::fprintf(stderr, "setup_pictures: %s: the run ended with %d, not at the scene (%s)\n",
                     scene.what, run.outcome.exitCode, run.report.c_str());
        return false;
    }
    if (run.report.empty() || run.report[0] == '!') {
        std::fprintf(stderr, "setup_pictures: %s: %s\n", scene.what,
                     run.report.empty() ? "no picture" : run.report.c_str() + 1);
        return false;
    }
    std::string error;
    if (!picture::writeFileReplacing(outputDir + "/" + scene.file, run.report, error)) {
        std::fprintf(stderr, "setup_pictures: %s\n", error.c_str());
        return false;
    }
    std::printf("%s/%s: %s, %zu bytes\n", outputDir.c_str(), scene.file, scene.what,
                run.report.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    bool film = false;
    picture::Font otherFont;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        const std::string option = argv[arg];
        if (option == "--film") {
            film = true;
        } else if (option == "--font" && arg + 1 < argc) {
            std::string error;
            if (!picture::readFont(argv[++arg], otherFont, error)) {
                std::fprintf(stderr, "setup_pictures: %s\n", error.c_str());
                return 1;
            }
            font = &otherFont;
        } else {
            break;
        }
    }
    if (argc - arg != 2) {
        std::fprintf(stderr, "usage: setup_pictures [--font FILE] [--film] DEMO_DIR OUTPUT_DIR\n");
        return 2;
    }
    argv += arg - 1;
    const std::string infoPath = std::string(argv[1]) + "/SKYWHIRL.NFO";
    std::ifstream info(infoPath, std::ios::binary);
    if (!info) {
        std::fprintf(stderr, "setup_pictures: cannot read %s\n", infoPath.c_str());
        return 1;
    }
    demoInfoText.assign(std::istreambuf_iterator<char>(info), {});
    std::string outputDir = argv[2];
    // The output folder is made absolute first: each scene runs in a
    // folder of its own.
    if (!outputDir.empty() && outputDir[0] != '/') {
        char* current = getcwd(nullptr, 0);
        if (current == nullptr) {
            std::perror("setup_pictures: getcwd");
            return 1;
        }
        outputDir = std::string(current) + "/" + outputDir;
        std::free(current);
    }

    std::vector<uint16_t> toInfoAndIn(INFO_ENTRY, scripted::KEY_DOWN);
    toInfoAndIn.push_back(scripted::KEY_ENTER);
    // In, out again once the text has come to rest (a key comes when the
    // menu waits for one or this many frames after the one before, and the
    // slide takes 141), back to the first entry and the demo started: every
    // motion of the program in one run.
    constexpr int FRAMES_TO_REST = 300;
    std::vector<uint16_t> throughEverything = toInfoAndIn;
    throughEverything.insert(throughEverything.end(),
                             {scripted::KEY_ESC, scripted::KEY_HOME, scripted::KEY_ENTER});
    constexpr int KEY_GAP = 8;  // typeKeys' own
    std::vector<Scene> scenes = {
        {"device-menu.png",
         "first run: the device menu",
         false,
         {},
         0,
         scripted::OUT_OF_KEYS,
         KEY_GAP,
         stillOfLastFrame},
        {"main-menu.png",
         "the main menu with the status line",
         true,
         {},
         0,
         scripted::OUT_OF_KEYS,
         KEY_GAP,
         stillOfLastFrame},
        {"info-viewer.png", "the info viewer at the top of the text", true, toInfoAndIn, 1500, 0,
         KEY_GAP, viewerAtRest},
        {"intro.png",
         "the intro transition, animated",
         true,
         {},
         0,
         scripted::OUT_OF_KEYS,
         KEY_GAP,
         introAnimation},
    };
    if (film) {
        scenes.push_back({"film.txt", "the display's position frame by frame", true,
                          throughEverything, 0, 0, FRAMES_TO_REST,
                          [&](picture::Camera& camera, std::string& problem) {
                              return filmLog(camera, outputDir, problem);
                          }});
    }
    bool allTaken = true;
    for (const Scene& scene : scenes) {
        allTaken = takeScene(scene, outputDir) && allTaken;
    }
    return allTaken ? 0 : 1;
}
