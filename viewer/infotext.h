// The info text SKYWHIRL.NFO, read once at start-up.
#pragma once

#include <stdint.h>

#include "common/text.h"

constexpr int16_t INFO_TEXT_CAPACITY = 200;
constexpr char INFO_FILE_NAME[] = "SKYWHIRL.NFO";

// The text lies in video memory from row 50 on (page 2), scan line 800: the
// scroll line that shows the header, entry 1, at the top of the screen, where
// the viewer first opens.
constexpr uint16_t INFO_TOP_SCAN_LINE = 800;

// Entries 1 to 200; index 0 unused.
extern CountedString<80> infoText[INFO_TEXT_CAPACITY + 1];
extern int16_t infoLineCount;
extern uint16_t infoScrollLine;

void loadInfoText();
