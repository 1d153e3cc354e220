// Keys by position: the table of positions and the BIOS's key words for
// them. The keys without a character share the terminal decoder's table of
// BIOS words, and typed characters its code page 437 mapping.
#include "platform/hosted/key_positions.h"

#include <cstring>

#include "platform/hosted/terminal/cp437.h"
#include "platform/hosted/terminal/key_tables.h"
#include "platform/hosted/us_keyboard.h"

namespace hosted {
namespace {

using namespace terminal::key_tables;

// Positions of the keys that give a character are spelled by the US
// character on them; the make code comes from the US keyboard's table.
constexpr uint8_t NO_MAKE = 0;

// clang-format off
struct PositionRow {
    uint8_t usage;
    const char* code;
    char usCharacter;  // for the character keys; 0 otherwise
    uint8_t makeCode;  // for the others
    bool extended;
};

constexpr PositionRow POSITION_ROWS[] = {
    // usage code              US    make   E0
    {0x04, "KeyA",           'a',  NO_MAKE, false}, {0x05, "KeyB", 'b', NO_MAKE, false},
    {0x06, "KeyC",           'c',  NO_MAKE, false}, {0x07, "KeyD", 'd', NO_MAKE, false},
    {0x08, "KeyE",           'e',  NO_MAKE, false}, {0x09, "KeyF", 'f', NO_MAKE, false},
    {0x0A, "KeyG",           'g',  NO_MAKE, false}, {0x0B, "KeyH", 'h', NO_MAKE, false},
    {0x0C, "KeyI",           'i',  NO_MAKE, false}, {0x0D, "KeyJ", 'j', NO_MAKE, false},
    {0x0E, "KeyK",           'k',  NO_MAKE, false}, {0x0F, "KeyL", 'l', NO_MAKE, false},
    {0x10, "KeyM",           'm',  NO_MAKE, false}, {0x11, "KeyN", 'n', NO_MAKE, false},
    {0x12, "KeyO",           'o',  NO_MAKE, false}, {0x13, "KeyP", 'p', NO_MAKE, false},
    {0x14, "KeyQ",           'q',  NO_MAKE, false}, {0x15, "KeyR", 'r', NO_MAKE, false},
    {0x16, "KeyS",           's',  NO_MAKE, false}, {0x17, "KeyT", 't', NO_MAKE, false},
    {0x18, "KeyU",           'u',  NO_MAKE, false}, {0x19, "KeyV", 'v', NO_MAKE, false},
    {0x1A, "KeyW",           'w',  NO_MAKE, false}, {0x1B, "KeyX", 'x', NO_MAKE, false},
    {0x1C, "KeyY",           'y',  NO_MAKE, false}, {0x1D, "KeyZ", 'z', NO_MAKE, false},
    {0x1E, "Digit1",         '1',  NO_MAKE, false}, {0x1F, "Digit2", '2', NO_MAKE, false},
    {0x20, "Digit3",         '3',  NO_MAKE, false}, {0x21, "Digit4", '4', NO_MAKE, false},
    {0x22, "Digit5",         '5',  NO_MAKE, false}, {0x23, "Digit6", '6', NO_MAKE, false},
    {0x24, "Digit7",         '7',  NO_MAKE, false}, {0x25, "Digit8", '8', NO_MAKE, false},
    {0x26, "Digit9",         '9',  NO_MAKE, false}, {0x27, "Digit0", '0', NO_MAKE, false},
    {0x28, "Enter",          '\r', NO_MAKE, false},
    {0x29, "Escape",         0x1B, NO_MAKE, false},
    {0x2A, "Backspace",      0x08, NO_MAKE, false},
    {0x2B, "Tab",            '\t', NO_MAKE, false},
    {0x2C, "Space",          ' ',  NO_MAKE, false},
    {0x2D, "Minus",          '-',  NO_MAKE, false},
    {0x2E, "Equal",          '=',  NO_MAKE, false},
    {0x2F, "BracketLeft",    '[',  NO_MAKE, false},
    {0x30, "BracketRight",   ']',  NO_MAKE, false},
    {0x31, "Backslash",      '\\', NO_MAKE, false},
    {0x32, "IntlHash",       '\\', NO_MAKE, false},  // ISO keyboards: beside Enter
    {0x33, "Semicolon",      ';',  NO_MAKE, false},
    {0x34, "Quote",          '\'', NO_MAKE, false},
    {0x35, "Backquote",      '`',  NO_MAKE, false},
    {0x36, "Comma",          ',',  NO_MAKE, false},
    {0x37, "Period",         '.',  NO_MAKE, false},
    {0x38, "Slash",          '/',  NO_MAKE, false},
    {0x39, "CapsLock",       0,    0x3A,    false},
    {0x3A, "F1",             0,    0x3B,    false}, {0x3B, "F2",  0, 0x3C, false},
    {0x3C, "F3",             0,    0x3D,    false}, {0x3D, "F4",  0, 0x3E, false},
    {0x3E, "F5",             0,    0x3F,    false}, {0x3F, "F6",  0, 0x40, false},
    {0x40, "F7",             0,    0x41,    false}, {0x41, "F8",  0, 0x42, false},
    {0x42, "F9",             0,    0x43,    false}, {0x43, "F10", 0, 0x44, false},
    {0x44, "F11",            0,    SCAN_F11, false}, {0x45, "F12", 0, SCAN_F12, false},
    {0x47, "ScrollLock",     0,    0x46,    false},
    {0x49, "Insert",         0,    SCAN_INSERT, true},
    {0x4A, "Home",           0,    SCAN_HOME,   true},
    {0x4B, "PageUp",         0,    SCAN_PGUP,   true},
    {0x4C, "Delete",         0,    SCAN_DELETE, true},
    {0x4D, "End",            0,    SCAN_END,    true},
    {0x4E, "PageDown",       0,    SCAN_PGDN,   true},
    {0x4F, "ArrowRight",     0,    SCAN_RIGHT,  true},
    {0x50, "ArrowLeft",      0,    SCAN_LEFT,   true},
    {0x51, "ArrowDown",      0,    SCAN_DOWN,   true},
    {0x52, "ArrowUp",        0,    SCAN_UP,     true},
    {0x53, "NumLock",        0,    0x45,    false},
    {0x54, "NumpadDivide",   0,    0x35,    true},
    {0x55, "NumpadMultiply", 0,    0x37,    false},
    {0x56, "NumpadSubtract", 0,    0x4A,    false},
    {0x57, "NumpadAdd",      0,    0x4E,    false},
    {0x58, "NumpadEnter",    0,    SCAN_ENTER, true},
    {0x59, "Numpad1",        0,    0x4F,    false}, {0x5A, "Numpad2", 0, 0x50, false},
    {0x5B, "Numpad3",        0,    0x51,    false}, {0x5C, "Numpad4", 0, 0x4B, false},
    {0x5D, "Numpad5",        0,    0x4C,    false}, {0x5E, "Numpad6", 0, 0x4D, false},
    {0x5F, "Numpad7",        0,    0x47,    false}, {0x60, "Numpad8", 0, 0x48, false},
    {0x61, "Numpad9",        0,    0x49,    false}, {0x62, "Numpad0", 0, 0x52, false},
    {0x63, "NumpadDecimal",  0,    0x53,    false},
    {0x64, "IntlBackslash",  0,    0x56,    false},  // ISO keyboards: beside left Shift
    {0xE0, "ControlLeft",    0,    0x1D,    false},
    {0xE1, "ShiftLeft",      0,    SCAN_LEFT_SHIFT,  false},
    {0xE2, "AltLeft",        0,    0x38,    false},
    {0xE4, "ControlRight",   0,    0x1D,    true},
    {0xE5, "ShiftRight",     0,    SCAN_RIGHT_SHIFT, false},
    {0xE6, "AltRight",       0,    0x38,    true},
};
// clang-format on
constexpr size_t POSITION_COUNT = sizeof POSITION_ROWS / sizeof POSITION_ROWS[0];

constexpr bool characterKeysOnTheUsKeyboard() {
    for (const PositionRow& row : POSITION_ROWS) {
        if (row.usCharacter != 0 && keyGiving(row.usCharacter) == nullptr) {
            return false;
        }
        if ((row.usCharacter == 0) == (row.makeCode == NO_MAKE)) {
            return false;
        }
    }
    return true;
}
static_assert(characterKeysOnTheUsKeyboard(),
              "a position has a US character with a make code in us_keyboard.h, or its own make");

struct Positions {
    KeyPosition rows[POSITION_COUNT];
    Positions() : rows{} {
        for (size_t i = 0; i < POSITION_COUNT; ++i) {
            const PositionRow& row = POSITION_ROWS[i];
            const uint8_t make =
                row.usCharacter != 0 ? keyGiving(row.usCharacter)->scanCode : row.makeCode;
            rows[i] = KeyPosition{row.usage, row.code, make, row.extended};
        }
    }
};

const Positions& positions() {
    static const Positions table;
    return table;
}

// The keypad's digits with NumLock (or Shift without it), its cursor keys
// otherwise, by make code.
struct KeypadKey {
    uint8_t makeCode;
    PcKeyId digit, cursor;
};
constexpr KeypadKey KEYPAD_KEYS[] = {
    {0x47, KEYPAD_7, KEYPAD_HOME},       {0x48, KEYPAD_8, KEYPAD_UP},
    {0x49, KEYPAD_9, KEYPAD_PGUP},       {0x4B, KEYPAD_4, KEYPAD_LEFT},
    {0x4C, KEYPAD_5, KEYPAD_BEGIN},      {0x4D, KEYPAD_6, KEYPAD_RIGHT},
    {0x4F, KEYPAD_1, KEYPAD_END},        {0x50, KEYPAD_2, KEYPAD_DOWN},
    {0x51, KEYPAD_3, KEYPAD_PGDN},       {0x52, KEYPAD_0, KEYPAD_INSERT},
    {0x53, KEYPAD_POINT, KEYPAD_DELETE},
};

uint16_t pcKeyWord(PcKeyId id, const KeyModifiers& modifiers) {
    const PcKey& key = PC_KEYS[id];
    return modifiers.ctrl    ? key.ctrl
           : modifiers.alt   ? key.alt
           : modifiers.shift ? key.shifted
                             : key.plain;
}

// The key word of a key without a character; false for a key of another
// kind.
bool wordOfKeyWithoutCharacter(const KeyPosition& position, const KeyModifiers& modifiers,
                               uint16_t& word) {
    if (position.extended && position.makeCode == SCAN_ENTER) {
        word = pcKeyWord(KEYPAD_ENTER, modifiers);
        return true;
    }
    if (position.extended && position.makeCode == 0x35) {
        word = pcKeyWord(KEYPAD_SLASH, modifiers);
        return true;
    }
    const PcKeyId others[] = {KEYPAD_STAR, KEYPAD_MINUS, KEYPAD_PLUS};
    for (PcKeyId id : others) {
        if (!position.extended && PC_KEYS[id].scanCode == position.makeCode) {
            word = pcKeyWord(id, modifiers);
            return true;
        }
    }
    if (!position.extended) {
        for (const KeypadKey& key : KEYPAD_KEYS) {
            if (key.makeCode == position.makeCode) {
                word = pcKeyWord(modifiers.numLock ? key.digit : key.cursor, modifiers);
                return true;
            }
        }
    }
    for (const PcKey& key : PC_KEYS) {
        if (key.scanCode == position.makeCode && key.extended == position.extended &&
            key.id != BACKTAB && key.id < KEYPAD_ENTER) {
            word = pcKeyWord(key.id, modifiers);
            return true;
        }
    }
    return false;
}

constexpr uint16_t KEY_CTRL_SPACE = 0x3920;
constexpr uint16_t ALT_DIGIT_ROW_FIRST = 0x7800;  // Alt+1; Alt+2 is 7900h, up to Alt+= at 8300h
constexpr uint8_t SCAN_DIGIT_1 = 0x02;
constexpr uint8_t SCAN_EQUALS = 0x0D;

uint16_t word(uint8_t scanCode, uint8_t character) {
    return static_cast<uint16_t>(scanCode << 8 | character);
}

}  // namespace

const KeyPosition* keyAtUsage(uint16_t usage) {
    for (const KeyPosition& position : positions().rows) {
        if (position.usage == usage) {
            return &position;
        }
    }
    return nullptr;
}

const KeyPosition* keyWithCode(const char* code) {
    for (const KeyPosition& position : positions().rows) {
        if (std::strcmp(position.code, code) == 0) {
            return &position;
        }
    }
    return nullptr;
}

BiosKey biosKeyFor(const KeyPosition& position, char32_t character, char32_t typed,
                   const KeyModifiers& modifiers) {
    const uint8_t scan = position.makeCode;
    uint16_t fixed = 0;
    if (wordOfKeyWithoutCharacter(position, modifiers, fixed)) {
        return BiosKey{fixed, false};
    }
    const CharacterKey* usKey = position.extended ? nullptr : keyWithMakeCode(scan);
    // A key that the US keyboard lacks (the ISO key beside left Shift) gives
    // what the user's layout puts on it; a modifier or a lock gives nothing.
    const char32_t plain = character != 0     ? character
                           : usKey != nullptr ? static_cast<char32_t>(usKey->normal)
                                              : 0;
    if (plain == 0) {
        return BiosKey{0, false};
    }
    switch (usKey != nullptr ? scan : 0) {
        case SCAN_ESC:
            return BiosKey{KEY_ESC, false};
        case SCAN_ENTER:
            return BiosKey{modifiers.ctrl  ? KEY_CTRL_ENTER
                           : modifiers.alt ? KEY_ALT_ENTER
                                           : KEY_ENTER,
                           false};
        case SCAN_TAB:
            return BiosKey{modifiers.ctrl    ? KEY_CTRL_TAB
                           : modifiers.alt   ? KEY_ALT_TAB
                           : modifiers.shift ? KEY_SHIFT_TAB
                                             : KEY_TAB,
                           false};
        case SCAN_BACKSPACE:
            return BiosKey{modifiers.ctrl  ? KEY_CTRL_BACKSPACE
                           : modifiers.alt ? KEY_ALT_BACKSPACE
                                           : KEY_BACKSPACE,
                           false};
        default:
            break;
    }
    const bool letter = plain >= 'a' && plain <= 'z';
    if (modifiers.ctrl) {
        if (letter) {
            return BiosKey{word(scan, static_cast<uint8_t>(plain & 0x1F)), plain == 'c'};
        }
        if (plain == ' ') {
            return BiosKey{KEY_CTRL_SPACE, false};
        }
        return BiosKey{0, false};
    }
    if (modifiers.alt) {
        if (scan >= SCAN_DIGIT_1 && scan <= SCAN_EQUALS) {
            return BiosKey{
                static_cast<uint16_t>(ALT_DIGIT_ROW_FIRST + ((scan - SCAN_DIGIT_1) << 8)), false};
        }
        return BiosKey{word(scan, 0), false};
    }
    char32_t shown = typed;
    if (shown == 0) {
        if (letter && modifiers.shift != modifiers.capsLock) {
            shown = plain - 'a' + 'A';
        } else if (modifiers.shift && character == 0 && usKey != nullptr) {
            shown = static_cast<char32_t>(usKey->shifted);
        } else {
            shown = plain;
        }
    }
    const int byte = terminal::cp437FromUnicode(shown);
    if (byte < 0) {
        return BiosKey{0, false};
    }
    return BiosKey{word(scan, static_cast<uint8_t>(byte)), false};
}

KeyEvent keyEventFor(const KeyPosition& position, KeyEvent::Kind kind, uint16_t biosKey) {
    KeyEvent event{};
    event.kind = kind;
    event.biosKey = biosKey;
    event.scanCode = position.makeCode;
    event.extended = position.extended;
    return event;
}

}  // namespace hosted
