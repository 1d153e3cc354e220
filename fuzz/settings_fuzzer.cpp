// loadSettings over any settings file (any length, any bytes, any device
// code), then everything that uses the record: the status line, the options
// file, and the settings file written back. A foreign file must never make a
// table be read out of bounds, and whatever it held, the options file must
// come out as the demo's player reads it.
#include <string>

#include "fuzz_support.h"
#include "setup/options.h"

namespace {

constexpr size_t LARGEST_FILE = 4096;

uint16_t wordAt(const uint8_t* data, size_t offset) {
    return static_cast<uint16_t>(data[offset] | data[offset + 1] << 8);
}

bool sameRecord(const SoundSettings& a, const SoundSettings& b) {
    return a.device == b.device && a.rate == b.rate && a.port == b.port && a.irq == b.irq &&
           a.dma == b.dma;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > LARGEST_FILE) {
        return 0;
    }
    const scripted::TempFolder& folder = fuzz::folder();
    const std::string file(reinterpret_cast<const char*>(data), size);
    folder.write(SETTINGS_FILE_NAME, file);
    fuzz::removeFile(OPTIONS_FILE_NAME);

    scripted::reset(scripted::Machine{});
    fuzz::freshProgramState();
    SoundSettings loaded{};
    bool read = false;
    const scripted::Outcome outcome = scripted::run([&] {
        loadSettings();
        loaded = settings;
        read = settingsRead;
        writeOptionsFile();
        dosExit(0);
    });
    FUZZ_CHECK(outcome.exitCode == 0, "ended with %d", outcome.exitCode);
    FUZZ_CHECK(outcome.standardOutput.empty(), "wrote to the console");
    FUZZ_CHECK(folder.read(SETTINGS_FILE_NAME) == file, "the settings file changed on loading");

    if (size >= SETTINGS_FILE_SIZE) {
        const int8_t code = static_cast<int8_t>(data[0]);
        const SoundSettings expected{code >= 0 && code < DEVICE_CODE_COUNT ? code : DEVICE_UNSET,
                                     wordAt(data, 1), wordAt(data, 3), wordAt(data, 5),
                                     wordAt(data, 7)};
        FUZZ_CHECK(read, "a file of %zu bytes did not count as read", size);
        FUZZ_CHECK(sameRecord(loaded, expected), "the record is not the file's first 9 bytes");
    } else {
        // Too short to hold a record: a first run, with no variable set.
        const SoundSettings firstRun{DEVICE_UNSET, 16000, 0x3F8, 4, 1};
        FUZZ_CHECK(!read, "a file of %zu bytes counted as read", size);
        FUZZ_CHECK(sameRecord(loaded, firstRun), "not the first-run record");
    }
    FUZZ_CHECK(folder.read(OPTIONS_FILE_NAME) == fuzz::expectedOptions(loaded),
               "the options file does not match the record");

    fuzz::checkStatusLine(loaded);

    // What the menus can leave in the record goes back as exactly 9 bytes,
    // and reads back the same.
    if (loaded.device >= 0 && loaded.device < DEVICE_UNSET) {
        scripted::reset(scripted::Machine{});
        fuzz::freshProgramState();
        SoundSettings again{};
        scripted::run([&] {
            settings = loaded;
            saveSettings();
            settings = SoundSettings{};
            loadSettings();
            again = settings;
            dosExit(0);
        });
        FUZZ_CHECK(folder.read(SETTINGS_FILE_NAME) == fuzz::settingsBytes(loaded),
                   "the saved file is not the record's 9 bytes");
        FUZZ_CHECK(sameRecord(again, loaded), "the saved record does not read back");
    }
    return 0;
}
