// Text video memory: mode set and restore, whole pages, the menu area, list
// lines and the status line. Everything here writes page 0 unless given a page.
#pragma once

#include <stdint.h>

#include "common/text.h"

constexpr uint16_t BYTES_PER_ROW = 160;
constexpr uint16_t PAGE_SIZE = 4000;
constexpr uint16_t PAGE_0 = 0;
constexpr uint16_t PAGE_1 = 4000;
constexpr uint16_t PAGE_2 = 8000;
constexpr uint16_t PAGE_3 = 12000;

constexpr uint8_t ATTR_NORMAL = 0x0F;    // bright white on black
constexpr uint8_t ATTR_SELECTED = 0x4F;  // bright white on red
constexpr uint8_t ATTR_DISABLED = 0x08;  // dark grey on black
constexpr uint8_t ATTR_STATUS = 0x02;    // green on black

constexpr uint8_t MENU_ROWS = 13;
constexpr uint8_t MENU_FIRST_ROW = 9;  // screen row of menu row 1
constexpr uint8_t MENU_COLUMN = 8;
constexpr uint8_t STATUS_ROW = 23;

// Indexed 1 to 13; entry 0 is unused.
extern const int16_t menuRowWidth[];

void initTextScreen();
void restoreTextMode();
void clearPage(uint16_t page);
void copyLogoScreen(uint16_t page);
void clearMenuArea();
void drawListLine(const Text255& text, uint8_t attribute, uint8_t index);
void drawStatusLine(const Text255& text);
