// The US keyboard of the emulated PC, as its wire and its BIOS know it: the
// set 1 make codes of the keys that give a character, with the character
// alone and with Shift; the keys that send E0h first; and F11/F12, whose BIOS
// key words do not carry their make codes. The machine translates raw bytes
// with it, the terminal decodes what a terminal sends with it, and the
// scripted PC turns a test's key words into key events with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hosted {

constexpr uint8_t SCAN_ESC = 0x01;
constexpr uint8_t SCAN_BACKSPACE = 0x0E;
constexpr uint8_t SCAN_TAB = 0x0F;
constexpr uint8_t SCAN_ENTER = 0x1C;
constexpr uint8_t SCAN_LEFT_SHIFT = 0x2A;
constexpr uint8_t SCAN_RIGHT_SHIFT = 0x36;
constexpr uint8_t SCAN_F1 = 0x3B;
constexpr uint8_t SCAN_F10 = 0x44;
constexpr uint8_t SCAN_HOME = 0x47;
constexpr uint8_t SCAN_UP = 0x48;
constexpr uint8_t SCAN_PGUP = 0x49;
constexpr uint8_t SCAN_LEFT = 0x4B;
constexpr uint8_t SCAN_RIGHT = 0x4D;
constexpr uint8_t SCAN_END = 0x4F;
constexpr uint8_t SCAN_DOWN = 0x50;
constexpr uint8_t SCAN_PGDN = 0x51;
constexpr uint8_t SCAN_INSERT = 0x52;
constexpr uint8_t SCAN_DELETE = 0x53;
constexpr uint8_t SCAN_F11 = 0x57;
constexpr uint8_t SCAN_F12 = 0x58;

// The BIOS gives F11 and F12 key words of their own (85h and 86h in the high
// byte), not their make codes.
constexpr uint8_t BIOS_SCAN_F11 = 0x85;
constexpr uint8_t BIOS_SCAN_F12 = 0x86;

// The BIOS's key words for the keys that give a control character, alone
// and with a modifier.
constexpr uint16_t KEY_ESC = 0x011B;
constexpr uint16_t KEY_ENTER = 0x1C0D;
constexpr uint16_t KEY_CTRL_ENTER = 0x1C0A;
constexpr uint16_t KEY_ALT_ENTER = 0x1C00;
constexpr uint16_t KEY_TAB = 0x0F09;
constexpr uint16_t KEY_SHIFT_TAB = 0x0F00;
constexpr uint16_t KEY_CTRL_TAB = 0x9400;
constexpr uint16_t KEY_ALT_TAB = 0xA500;
constexpr uint16_t KEY_BACKSPACE = 0x0E08;
constexpr uint16_t KEY_CTRL_BACKSPACE = 0x0E7F;
constexpr uint16_t KEY_ALT_BACKSPACE = 0x0E00;

// A key that gives a character: its make code, the character alone and with
// Shift (0: none; Shift+Tab gives only a scan code).
struct CharacterKey {
    uint8_t scanCode;
    char normal;
    char shifted;
};

// clang-format off
constexpr CharacterKey CHARACTER_KEYS[] = {
    {0x02, '1', '!'}, {0x03, '2', '@'}, {0x04, '3', '#'}, {0x05, '4', '$'},
    {0x06, '5', '%'}, {0x07, '6', '^'}, {0x08, '7', '&'}, {0x09, '8', '*'},
    {0x0A, '9', '('}, {0x0B, '0', ')'}, {0x0C, '-', '_'}, {0x0D, '=', '+'},
    {0x10, 'q', 'Q'}, {0x11, 'w', 'W'}, {0x12, 'e', 'E'}, {0x13, 'r', 'R'},
    {0x14, 't', 'T'}, {0x15, 'y', 'Y'}, {0x16, 'u', 'U'}, {0x17, 'i', 'I'},
    {0x18, 'o', 'O'}, {0x19, 'p', 'P'}, {0x1A, '[', '{'}, {0x1B, ']', '}'},
    {0x1E, 'a', 'A'}, {0x1F, 's', 'S'}, {0x20, 'd', 'D'}, {0x21, 'f', 'F'},
    {0x22, 'g', 'G'}, {0x23, 'h', 'H'}, {0x24, 'j', 'J'}, {0x25, 'k', 'K'},
    {0x26, 'l', 'L'}, {0x27, ';', ':'}, {0x28, '\'', '"'}, {0x29, '`', '~'},
    {0x2B, '\\', '|'}, {0x2C, 'z', 'Z'}, {0x2D, 'x', 'X'}, {0x2E, 'c', 'C'},
    {0x2F, 'v', 'V'}, {0x30, 'b', 'B'}, {0x31, 'n', 'N'}, {0x32, 'm', 'M'},
    {0x33, ',', '<'}, {0x34, '.', '>'}, {0x35, '/', '?'}, {0x39, ' ', ' '},
    {SCAN_ESC,       0x1B, 0x1B},
    {SCAN_BACKSPACE, 0x08, 0x08},
    {SCAN_TAB,       0x09, 0x00},
    {SCAN_ENTER,     0x0D, 0x0D},
};
// clang-format on
constexpr size_t CHARACTER_KEY_COUNT = 52;  // 47 printing keys, Space, Esc, Backspace, Tab, Enter
static_assert(sizeof CHARACTER_KEYS / sizeof CHARACTER_KEYS[0] == CHARACTER_KEY_COUNT,
              "one row per key that gives a character");

// The key that gives `character` alone or with Shift; null when none does.
constexpr const CharacterKey* keyGiving(char character) {
    if (character == 0) {
        return nullptr;
    }
    for (const CharacterKey& key : CHARACTER_KEYS) {
        if (key.normal == character || key.shifted == character) {
            return &key;
        }
    }
    return nullptr;
}

// The key whose make code is `scanCode`; null for a key without a character.
constexpr const CharacterKey* keyWithMakeCode(uint8_t scanCode) {
    for (const CharacterKey& key : CHARACTER_KEYS) {
        if (key.scanCode == scanCode) {
            return &key;
        }
    }
    return nullptr;
}

// The separate cursor block between the main keys and the keypad sends E0h
// before the keypad's own codes, so that the BIOS can tell them apart.
constexpr uint8_t CURSOR_BLOCK_SCAN_CODES[] = {SCAN_HOME,   SCAN_UP,    SCAN_PGUP, SCAN_LEFT,
                                               SCAN_RIGHT,  SCAN_END,   SCAN_DOWN, SCAN_PGDN,
                                               SCAN_INSERT, SCAN_DELETE};
static_assert(sizeof CURSOR_BLOCK_SCAN_CODES == 10,
              "Insert, Delete, Home, End, PgUp, PgDn, arrows");

constexpr bool inCursorBlock(uint8_t scanCode) {
    for (uint8_t code : CURSOR_BLOCK_SCAN_CODES) {
        if (code == scanCode) {
            return true;
        }
    }
    return false;
}

// The make code on the wire of the key whose BIOS key word has `biosScan` in
// its high byte.
constexpr uint8_t makeCodeOfBiosScan(uint8_t biosScan) {
    return biosScan == BIOS_SCAN_F11 ? SCAN_F11 : biosScan == BIOS_SCAN_F12 ? SCAN_F12 : biosScan;
}

// The high byte of the BIOS key word for make code `scanCode`.
constexpr uint8_t biosScanOfMakeCode(uint8_t scanCode) {
    return scanCode == SCAN_F11 ? BIOS_SCAN_F11 : scanCode == SCAN_F12 ? BIOS_SCAN_F12 : scanCode;
}

}  // namespace hosted
