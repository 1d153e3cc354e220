// The sound settings record, the device codes, the player driver names and the
// settings file skywhirl.cfg (9 raw bytes, little-endian).
#pragma once

#include <stdint.h>

#include "common/text.h"

// Kept in memory with natural alignment; the settings file's 9-byte layout is
// produced field by field when it is read and written.
struct SoundSettings {
    int8_t device;
    uint16_t rate;
    uint16_t port;
    uint16_t irq;
    uint16_t dma;
};

constexpr int8_t DEVICE_GUS = 5;
constexpr int8_t DEVICE_SILENCE = 7;
constexpr int8_t DEVICE_UNSET = 8;
constexpr int DEVICE_CODE_COUNT = 9;

// Codes 0 to 7 name a card of the device menu; 8 is "not chosen yet".
constexpr bool namesCard(int8_t device) {
    return device >= 0 && device < DEVICE_UNSET;
}

// Device codes index driverNames and the device menu's tables; a code this
// program never writes (a foreign or damaged settings file) would read past
// them, so it is taken as "not chosen yet", which the menus then ask for.
constexpr int8_t knownDevice(int8_t code) {
    return (code >= 0 && code < DEVICE_CODE_COUNT) ? code : DEVICE_UNSET;
}

// The Ultrasound and the silent device take no DMA channel, and the player
// picks their rate itself: their rate and DMA menus are dark, and the options
// file names neither.
constexpr bool usesRateAndDma(int8_t device) {
    return device != DEVICE_GUS && device != DEVICE_SILENCE;
}

// The serial ports "no sound" may name, each with the IRQ it usually has
// (COM3 and COM4 share the lines of COM1 and COM2).
struct SerialPort {
    uint16_t port;
    uint16_t irq;
};
constexpr unsigned SERIAL_PORT_COUNT = 4;
// clang-format off
constexpr SerialPort serialPorts[] = {
    {0x3F8, 4},  // COM1
    {0x2F8, 3},  // COM2
    {0x3E8, 4},  // COM3
    {0x2E8, 3},  // COM4
};
// clang-format on
static_assert(sizeof(serialPorts) / sizeof(serialPorts[0]) == SERIAL_PORT_COUNT, "COM1 to COM4");
constexpr SerialPort COM1 = serialPorts[0];
constexpr SerialPort COM2 = serialPorts[1];

// A card's usual resources: what a first run's walk-through offers first
// once such a card is chosen, and (port and IRQ, and for a Sound Blaster the
// DMA channel) what a change to that kind of card brings along. A first run
// starts the record on the Sound Blaster's. The silent device's are COM1's.
struct CardStart {
    uint16_t rate;
    uint16_t port;
    uint16_t irq;
    uint16_t dma;
};
constexpr CardStart BLASTER_START = {16000, 0x220, 7, 1};
constexpr CardStart GUS_START = {44000, 0x240, 11, 5};

constexpr uint16_t SETTINGS_FILE_SIZE = 9;
constexpr char SETTINGS_FILE_NAME[] = "skywhirl.cfg";

// The one record of the run: all zero at program start.
extern SoundSettings settings;

// True once loadSettings could open the settings file.
extern bool settingsRead;

// Player driver name for each device code 0-8.
extern const Text255 driverNames[];

void loadSettings();
void saveSettings();
