// The info text SKYWHIRL.NFO, read once at start-up.
#pragma once

#include <stdint.h>

#include "common/text.h"

constexpr int16_t INFO_TEXT_CAPACITY = 200;
constexpr char INFO_FILE_NAME[] = "SKYWHIRL.NFO";

// Entries 1 to 200; index 0 unused.
extern CountedString<80> infoText[INFO_TEXT_CAPACITY + 1];
extern int16_t infoLineCount;
extern uint16_t infoScrollLine;

void loadInfoText();
