// The BIOS teletype, and the PC's console written through it onto the
// screen for front ends that show the PC's own screen.
#include "platform/hosted/pc/teletype.h"

#include <cstring>

#include "platform/hosted/pc/pc.h"

namespace hosted {
namespace {

constexpr int ROWS = 25;
constexpr int COLUMNS = 80;
constexpr size_t BYTES_PER_ROW = COLUMNS * 2;

constexpr uint8_t CHAR_BELL = 0x07;
constexpr uint8_t CHAR_BACKSPACE = 0x08;
constexpr uint8_t CHAR_TAB = 0x09;
constexpr uint8_t CHAR_LINE_FEED = 0x0A;
constexpr uint8_t CHAR_CARRIAGE_RETURN = 0x0D;
constexpr uint8_t BLANK = 0x20;
constexpr int TAB_WIDTH = 8;

// The BIOS keeps the cursor in the CRT controller's cursor location
// (0Eh/0Fh, in cells), which the mode set puts at the top left.
constexpr uint16_t PORT_CRTC_INDEX = 0x3D4;
constexpr uint16_t PORT_CRTC_DATA = 0x3D5;
constexpr uint8_t CRTC_CURSOR_HIGH = 0x0E;
constexpr uint8_t CRTC_CURSOR_LOW = 0x0F;

uint8_t* cellAt(uint8_t* textMemory, int row, int column) {
    return textMemory + static_cast<size_t>(row) * BYTES_PER_ROW + static_cast<size_t>(column) * 2;
}

void lineFeed(uint8_t* textMemory, TeletypeCursor& cursor) {
    if (cursor.row < ROWS - 1) {
        ++cursor.row;
        return;
    }
    const uint8_t attribute = cellAt(textMemory, cursor.row, cursor.column)[1];
    std::memmove(textMemory, textMemory + BYTES_PER_ROW, BYTES_PER_ROW * (ROWS - 1));
    for (int column = 0; column < COLUMNS; ++column) {
        cellAt(textMemory, ROWS - 1, column)[0] = BLANK;
        cellAt(textMemory, ROWS - 1, column)[1] = attribute;
    }
}

TeletypeCursor biosCursor() {
    const unsigned cell =
        static_cast<unsigned>(crtcRegister(CRTC_CURSOR_HIGH) << 8 | crtcRegister(CRTC_CURSOR_LOW));
    TeletypeCursor cursor;
    // A cursor a program moved off the page is taken back to its last row.
    cursor.row =
        static_cast<int>(cell / COLUMNS) < ROWS ? static_cast<int>(cell / COLUMNS) : ROWS - 1;
    cursor.column = static_cast<int>(cell % COLUMNS);
    return cursor;
}

// The BIOS's own port writes, leaving the index as the program left it.
void setBiosCursor(const TeletypeCursor& cursor) {
    const uint16_t cell = static_cast<uint16_t>(cursor.row * COLUMNS + cursor.column);
    uint8_t index = 0;
    readDisplayPort(PORT_CRTC_INDEX, index);
    writeDisplayPort(PORT_CRTC_INDEX, CRTC_CURSOR_HIGH);
    writeDisplayPort(PORT_CRTC_DATA, static_cast<uint8_t>(cell >> 8));
    writeDisplayPort(PORT_CRTC_INDEX, CRTC_CURSOR_LOW);
    writeDisplayPort(PORT_CRTC_DATA, static_cast<uint8_t>(cell & 0xFF));
    writeDisplayPort(PORT_CRTC_INDEX, index);
}

}  // namespace

void teletypeWrite(uint8_t* textMemory, TeletypeCursor& cursor, const uint8_t* bytes,
                   size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        switch (byte) {
            case CHAR_CARRIAGE_RETURN:
                cursor.column = 0;
                break;
            case CHAR_LINE_FEED:
                lineFeed(textMemory, cursor);
                break;
            case CHAR_BACKSPACE:
                if (cursor.column > 0) {
                    --cursor.column;
                }
                break;
            case CHAR_BELL:
                break;
            default:
                cellAt(textMemory, cursor.row, cursor.column)[0] = byte;
                if (++cursor.column == COLUMNS) {
                    cursor.column = 0;
                    lineFeed(textMemory, cursor);
                }
                break;
        }
    }
}

void writeConsole(const uint8_t* bytes, size_t count) {
    frontEnd().writeStandardOutput(bytes, count);
    if (!frontEnd().showsConsoleOnScreen() || count == 0) {
        return;
    }
    // DOS's console device expands a tab into blanks up to the next multiple
    // of eight before the BIOS sees it; the teletype itself knows no tab.
    uint8_t* memory = videoMemory();
    TeletypeCursor cursor = biosCursor();
    size_t start = 0;
    for (size_t i = 0; i <= count; ++i) {
        if (i < count && bytes[i] != CHAR_TAB) {
            continue;
        }
        teletypeWrite(memory, cursor, bytes + start, i - start);
        if (i < count) {
            do {
                teletypeWrite(memory, cursor, &BLANK, 1);
            } while (cursor.column % TAB_WIDTH != 0);
        }
        start = i + 1;
    }
    setBiosCursor(cursor);
}

}  // namespace hosted
