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

constexpr uint16_t SETTINGS_FILE_SIZE = 9;
constexpr char SETTINGS_FILE_NAME[] = "skywhirl.cfg";

// The one record of the run: all zero at program start.
extern SoundSettings settings;

// True once loadSettings could open the settings file.
extern bool settingsRead;

// Player driver name for each device code 0-8.
extern const Text255 driverNames[DEVICE_CODE_COUNT];

void loadSettings();
void saveSettings();
