// The one sound settings record of the run, the player driver names, and the
// settings file skywhirl.cfg that carries the record from one run to the next.
#include "setup/settings.h"

#include "platform/platform.h"
#include "setup/detect.h"

SoundSettings settings = {};
bool settingsRead = false;

// clang-format off
// Indexed by device code; code 8 (not chosen yet) plays nothing, like code 7.
const Text255 driverNames[] = {
    makeCounted<255>("DMA-SB-Stereo"),  // 0 Sound Blaster 16 ASP, stereo
    makeCounted<255>("DMA-SB-Mono"),    // 1 Sound Blaster 16 ASP, mono
    makeCounted<255>("DMA-SB-Stereo"),  // 2 Sound Blaster Pro, stereo
    makeCounted<255>("DMA-SB-Mono"),    // 3 Sound Blaster Pro, mono
    makeCounted<255>("DMA-SB-Mono"),    // 4 Sound Blaster 2.0, mono
    makeCounted<255>("GUS"),            // 5 Gravis Ultrasound, stereo
    makeCounted<255>("DMA-SB-Mono"),    // 6 Pro Audio Spectrum as a Sound Blaster
    makeCounted<255>("Silence"),        // 7 no sound output
    makeCounted<255>("Silence"),        // 8 not chosen yet
};
// clang-format on
static_assert(sizeof(driverNames) / sizeof(driverNames[0]) == DEVICE_CODE_COUNT,
              "one driver name per device code");

namespace {

// Byte offsets of the fields in the file: packed, little-endian.
constexpr unsigned OFFSET_DEVICE = 0;
constexpr unsigned OFFSET_RATE = 1;
constexpr unsigned OFFSET_PORT = 3;
constexpr unsigned OFFSET_IRQ = 5;
constexpr unsigned OFFSET_DMA = 7;

uint16_t wordAt(const uint8_t* bytes, unsigned offset) {
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

void putWord(uint8_t* bytes, unsigned offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value & 0xFF);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void setFirstRunDefaults() {
    settings.device = DEVICE_UNSET;
    settings.rate = BLASTER_START.rate;
    settings.port = BLASTER_START.port;
    settings.irq = BLASTER_START.irq;
    settings.dma = BLASTER_START.dma;
    detectFromEnvironment(settings);
}

}  // namespace

void loadSettings() {
    // Opened for writing too, so that a read-only file counts as absent: it
    // could not be saved again at the end of the run.
    DosResult open = dosOpen(SETTINGS_FILE_NAME, DOS_ACCESS_READ_WRITE);
    if (open.failed) {
        setFirstRunDefaults();
        return;
    }
    uint8_t bytes[SETTINGS_FILE_SIZE] = {};
    DosResult read = dosRead(open.value, bytes, SETTINGS_FILE_SIZE);
    dosClose(open.value);
    // A record that did not arrive whole (a truncated file, or a read that
    // delivered nothing) would start the demo with half-zero settings without
    // asking; it is treated as no file at all. Bytes after the ninth are
    // ignored.
    if (read.failed || read.value < SETTINGS_FILE_SIZE) {
        setFirstRunDefaults();
        return;
    }
    settingsRead = true;
    settings.device = knownDevice(static_cast<int8_t>(bytes[OFFSET_DEVICE]));
    settings.rate = wordAt(bytes, OFFSET_RATE);
    settings.port = wordAt(bytes, OFFSET_PORT);
    settings.irq = wordAt(bytes, OFFSET_IRQ);
    settings.dma = wordAt(bytes, OFFSET_DMA);
}

void saveSettings() {
    DosResult create = dosCreate(SETTINGS_FILE_NAME, DOS_ATTRIBUTE_NORMAL);
    if (create.failed) {
        return;
    }
    uint8_t bytes[SETTINGS_FILE_SIZE];
    bytes[OFFSET_DEVICE] = static_cast<uint8_t>(settings.device);
    putWord(bytes, OFFSET_RATE, settings.rate);
    putWord(bytes, OFFSET_PORT, settings.port);
    putWord(bytes, OFFSET_IRQ, settings.irq);
    putWord(bytes, OFFSET_DMA, settings.dma);
    // The settings are a convenience for the next run: a failed write or
    // close is not worth stopping the demo for.
    dosWrite(create.value, bytes, SETTINGS_FILE_SIZE);
    dosClose(create.value);
}
