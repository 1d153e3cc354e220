// Owns text video memory as the program lays it out: the mode set and its
// restore, whole pages, the menu area, single list lines and the status line.
// Every write goes straight into video memory; nothing here waits for the
// retrace, moves the cursor or asks which page is on display.
#include "screen/draw.h"

#include "platform/platform.h"
#include "screen/logo.h"

namespace {

constexpr uint8_t VIDEO_MODE_TEXT_80X25 = 0x03;

// A cursor whose start line lies below its end line is not shown by a VGA.
constexpr uint8_t HIDDEN_CURSOR_START = 1;
constexpr uint8_t HIDDEN_CURSOR_END = 0;

// Pages 0 to 3: the menu screen and the room the transitions and the viewer
// scroll through.
constexpr uint16_t CLEARED_AT_START = 4 * PAGE_SIZE;

constexpr uint8_t BLANK = 0x20;
constexpr uint8_t SCREEN_WIDTH = 80;

constexpr uint16_t cellOffset(uint16_t row, uint16_t column) {
    return static_cast<uint16_t>(row * BYTES_PER_ROW + column * 2);
}

void putCell(uint16_t row, uint16_t column, uint8_t character, uint8_t attribute) {
    VideoByte* memory = videoMemory();
    const uint16_t offset = cellOffset(row, column);
    memory[offset] = character;
    memory[offset + 1] = attribute;
}

// The colour text window is 32 KB; a VGA ignores writes beyond it (the
// address then falls into the BIOS ROM), and the emulated memory ends there.
// A block that would run over is cut at the window's end.
uint16_t blockLength(uint16_t start, uint16_t length) {
    if (start >= VIDEO_MEMORY_SIZE) {
        return 0;
    }
    const uint16_t room = static_cast<uint16_t>(VIDEO_MEMORY_SIZE - start);
    return length < room ? length : room;
}

void fillZero(uint16_t start, uint16_t length) {
    VideoByte* memory = videoMemory();
    const uint16_t n = blockLength(start, length);
    for (uint16_t i = 0; i < n; ++i) {
        memory[start + i] = 0;
    }
}

}  // namespace

// clang-format off
constexpr int16_t menuRowWidth[] = {
    0,  // unused: menu rows count from 1
    58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58, 58,
};
// clang-format on
static_assert(sizeof(menuRowWidth) / sizeof(menuRowWidth[0]) == MENU_ROWS + 1,
              "one width per menu row, 1 to 13");

constexpr bool menuRowsFitTheScreen() {
    for (uint8_t k = 1; k <= MENU_ROWS; ++k) {
        if (menuRowWidth[k] < 0 || MENU_COLUMN + menuRowWidth[k] > SCREEN_WIDTH) {
            return false;
        }
    }
    return true;
}
static_assert(menuRowsFitTheScreen(), "a menu row stays within its screen row");

void initTextScreen() {
    biosSetVideoMode(VIDEO_MODE_TEXT_80X25);
    biosSetCursorShape(HIDDEN_CURSOR_START, HIDDEN_CURSOR_END);
    fillZero(PAGE_0, CLEARED_AT_START);
}

// The mode set alone brings back what the shell expects: a cleared screen,
// display start 0, preset row scan 0 and the BIOS's usual cursor.
void restoreTextMode() {
    biosSetVideoMode(VIDEO_MODE_TEXT_80X25);
}

void clearPage(uint16_t page) {
    fillZero(page, PAGE_SIZE);
}

void copyLogoScreen(uint16_t page) {
    VideoByte* memory = videoMemory();
    const uint16_t n = blockLength(page, PAGE_SIZE);
    for (uint16_t i = 0; i < n; ++i) {
        memory[page + i] = logoScreen[i];
    }
}

void clearMenuArea() {
    for (uint8_t k = 1; k <= MENU_ROWS; ++k) {
        for (int16_t j = 0; j < menuRowWidth[k]; ++j) {
            putCell(MENU_FIRST_ROW + k - 1, MENU_COLUMN + j, BLANK, ATTR_NORMAL);
        }
    }
}

void drawListLine(const Text255& text, uint8_t attribute, uint8_t index) {
    if (index >= MENU_ROWS) {
        return;
    }
    const uint8_t k = static_cast<uint8_t>(index + 1);
    const int16_t width = menuRowWidth[k];
    if (attribute == 0) {
        attribute = ATTR_NORMAL;
    }
    const int16_t n = static_cast<int16_t>(text.length < width ? text.length : width);
    const uint16_t row = MENU_FIRST_ROW + index;
    for (int16_t j = 0; j < width; ++j) {
        const uint8_t character = j < n ? static_cast<uint8_t>(text.chars[j]) : BLANK;
        putCell(row, MENU_COLUMN + j, character, attribute);
    }
}

// Callers keep the text within the row; a longer one is cut at column 79
// rather than running into row 24.
void drawStatusLine(const Text255& text) {
    const uint8_t n = text.length < SCREEN_WIDTH ? text.length : SCREEN_WIDTH;
    for (uint8_t j = 0; j < SCREEN_WIDTH; ++j) {
        const uint8_t character = j < n ? static_cast<uint8_t>(text.chars[j]) : BLANK;
        putCell(STATUS_ROW, j, character, ATTR_STATUS);
    }
}
