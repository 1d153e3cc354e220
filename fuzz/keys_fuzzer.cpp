// Key sequences through the whole of setup on the scripted PC, at any pace:
// the machine prompts, the info file prompt, the walk-through, the main menu
// with every setting menu, and the info viewer. Whatever the keys, once
// enough Esc follow them the program must have ended with exit code 0 or 1
// (no crash, no endless loop, no place that Esc cannot leave), left no
// options file unless it ended with 0, and then left exactly the file its
// settings call for; exit code 1 leaves the settings file as it was.
//
// Input: byte 0 chooses the situation (bit 0: a settings file of the next
// nine bytes; bit 1: BLASTER set; bit 2: ULTRASND set; bit 3: a parameter on
// the command line; bit 4: an 80286; bit 5: an EGA; bit 6: an info file one
// byte longer than shipped); every further byte is one key from the table
// below, and how many frames pass before the next one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "screen/list.h"
#include "setup/options.h"
#include "viewer/infotext.h"

namespace {

// The keys the program reacts to somewhere, and a few it must ignore.
const uint16_t KEYS[] = {
    scripted::KEY_UP,    scripted::KEY_DOWN,       scripted::KEY_HOME,  scripted::KEY_END,
    scripted::KEY_PGUP,  scripted::KEY_PGDN,       scripted::KEY_ENTER, scripted::KEY_ESC,
    scripted::KEY_SPACE, scripted::KEY_CTRL_ENTER, scripted::KEY_LEFT,  scripted::KEY_RIGHT,
    scripted::KEY_F1,    0x0231 /* 1 */,           0x0332 /* 2 */,      0x0433 /* 3 */,
    0x0837 /* 7 */,      0x0938 /* 8 */,           0x0A39 /* 9 */,      0x0B30 /* 0 */,
    0x1579 /* y */,      0x1559 /* Y */,           0x316E /* n */,      0x4838 /* keypad 8 */,
};
constexpr size_t KEY_COUNT = sizeof(KEYS) / sizeof(KEYS[0]);
constexpr size_t MAX_KEYS = 300;

// Frames from one key to the next, by the key byte's value divided by the
// number of keys: 8 (a brisk typist) for the first block, then from a key
// every frame (keys arriving inside the viewer's hold window) to a long
// pause (the text comes to rest in between).
constexpr int FRAMES_BETWEEN[] = {8, 1, 2, 3, 4, 6, 10, 16, 30, 60, 150};
constexpr size_t PACE_COUNT = sizeof(FRAMES_BETWEEN) / sizeof(FRAMES_BETWEEN[0]);
static_assert(PACE_COUNT * KEY_COUNT >= 256, "every byte value has a pace");

// Enough Esc to leave any place the keys lead to: a prompt takes one as a
// no, a menu as "nothing chosen", the viewer as the way out, the main menu as
// quitting. Up to 15 choices may wait in the BIOS buffer, each of which can
// open the viewer again. Each Esc comes after the viewer's scroll-out (141
// frames), so that it swallows at most one, and is held for longer than the
// scroll-in, so that one pressed during it is still down when the viewer
// starts to listen; a program waiting for a key gets the next one at once.
constexpr int ESC_TAIL = 40;
constexpr int FRAMES_BETWEEN_ESC = 160;
constexpr int ESC_HELD_FRAMES = 150;
// Both transitions and a last scroll-out, with room to spare; and for each
// key a visit to the viewer, which one Enter on its entry opens and the
// next closes (141 frames in, 141 out).
constexpr uint64_t FRAMES_TO_FINISH = 2000;
constexpr uint64_t FRAMES_PER_KEY = 300;

constexpr uint8_t WITH_SETTINGS_FILE = 0x01;
constexpr uint8_t WITH_BLASTER = 0x02;
constexpr uint8_t WITH_ULTRASND = 0x04;
constexpr uint8_t WITH_PARAMETER = 0x08;
constexpr uint8_t ON_A_286 = 0x10;
constexpr uint8_t ON_AN_EGA = 0x20;
constexpr uint8_t WITH_LONGER_INFO_FILE = 0x40;

constexpr int EGA_COLOUR_DISPLAY = 0x04;

const std::string& shippedInfoFile() {
    static const std::string text = [] {
        std::ifstream in(std::string(SKYWHIRL_SOURCE_DIR) + "/demo/SKYWHIRL.NFO", std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }();
    return text;
}

// The fuzzer runs every input in the same process (its coverage counters
// live here), so what the last run left in the program's globals is put
// back as DOS would load them.
void resetProgramState() {
    fuzz::freshProgramState();
    std::memset(&menuList, 0, sizeof menuList);
    std::memset(&motionTable, 0, sizeof motionTable);
    std::memset(infoText, 0, sizeof infoText);
    infoLineCount = 0;
    infoScrollLine = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t situation = data[0];
    size_t next = 1;

    scripted::TempFolder folder;
    folder.write(INFO_FILE_NAME,
                 shippedInfoFile() + ((situation & WITH_LONGER_INFO_FILE) != 0 ? "!" : ""));
    std::string storedSettings;
    if ((situation & WITH_SETTINGS_FILE) != 0 && size >= next + 9) {
        storedSettings.assign(reinterpret_cast<const char*>(data + next), 9);
        folder.write(SETTINGS_FILE_NAME, storedSettings);
        next += 9;
    }

    scripted::Machine machine;
    if ((situation & WITH_BLASTER) != 0) {
        machine.environment.push_back({"BLASTER", "A220 I5 D1 H5 P330 T6"});
    }
    if ((situation & WITH_ULTRASND) != 0) {
        machine.environment.push_back({"ULTRASND", "240,1,1,11,7"});
    }
    if ((situation & WITH_PARAMETER) != 0) {
        machine.commandTail = "go";
    }
    machine.cpu = (situation & ON_A_286) != 0 ? scripted::Cpu::I286 : scripted::Cpu::I386;
    if ((situation & ON_AN_EGA) != 0) {
        machine.displayCombination = EGA_COLOUR_DISPLAY;
    }

    std::vector<std::pair<uint16_t, int>> keys;
    for (; next < size && keys.size() < MAX_KEYS; ++next) {
        keys.push_back({KEYS[data[next] % KEY_COUNT], FRAMES_BETWEEN[data[next] / KEY_COUNT]});
    }
    // A program still running after all the keys and this many frames more
    // is stuck.
    machine.frameLimit = FRAMES_TO_FINISH + ESC_TAIL * FRAMES_BETWEEN_ESC;
    for (const auto& key : keys) {
        machine.frameLimit += FRAMES_PER_KEY + static_cast<uint64_t>(key.second);
    }

    resetProgramState();
    scripted::reset(machine);
    for (const auto& [key, pace] : keys) {
        scripted::typeKeys({key}, pace);
    }
    scripted::typeKeys(std::vector<uint16_t>(ESC_TAIL, scripted::KEY_ESC), FRAMES_BETWEEN_ESC,
                       ESC_HELD_FRAMES);
    const scripted::Outcome outcome = scripted::run(programMain);

    FUZZ_CHECK(outcome.exitCode == 0 || outcome.exitCode == 1, "ended with %d %s", outcome.exitCode,
               scripted::machineFault().c_str());
    const bool hasOptions = folder.exists(OPTIONS_FILE_NAME);
    const bool hasSettings = folder.exists(SETTINGS_FILE_NAME);
    if (outcome.exitCode == 1) {
        FUZZ_CHECK(!hasOptions, "an options file without exit code 0");
        FUZZ_CHECK(hasSettings ? folder.read(SETTINGS_FILE_NAME) == storedSettings
                               : storedSettings.empty(),
                   "exit code 1 changed the settings file");
        return 0;
    }
    FUZZ_CHECK(hasOptions, "exit code 0 without an options file");
    FUZZ_CHECK(folder.read(OPTIONS_FILE_NAME) == fuzz::expectedOptions(settings),
               "the options file does not match the settings");
    const bool unattended = (situation & WITH_PARAMETER) != 0 && settingsRead;
    if (unattended) {
        FUZZ_CHECK(folder.read(SETTINGS_FILE_NAME) == storedSettings,
                   "the unattended path changed the settings file");
    } else {
        // The interactive path saved what the menus set, a device they offer.
        FUZZ_CHECK(settings.device >= 0 && settings.device < DEVICE_UNSET,
                   "the menus left device code %d", settings.device);
        FUZZ_CHECK(hasSettings && folder.read(SETTINGS_FILE_NAME) == fuzz::settingsBytes(settings),
                   "the settings file does not hold the settings");
    }
    return 0;
}
