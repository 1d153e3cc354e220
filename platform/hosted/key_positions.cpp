// Keys by position: the table of positions and the BIOS's key words for
// them. The keys without a character share the terminal decoder's table of
// BIOS words, and typed characters its code page 437 mapping.
#include "platform/hosted/key_positions.h"

#include <cstring>

#include "platform/hosted/pc_keys.h"
#include "platform/hosted/text/cp437.h"
#include "platform/hosted/us_keyboard.h"

namespace hosted {
namespace {

using namespace pc_keys;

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

// The standard read (int 16h AH=00h) hands over only the words a PC/AT
// keyboard could give: the BIOS files the extended keyboard's additions too
// (scan bytes above 84h, and words marked as fill-ins: Alt with Esc, Enter,
// Backspace, punctuation or the keypad's operators, the keypad's centre key
// alone), and the standard read throws them away and waits for the next key.
// The terminal's table gives each key's word as the BIOS files it: the words
// taken from it lose the first kind here, the fill-ins where they arise.
constexpr uint8_t LAST_STANDARD_SCAN = 0x84;

uint16_t standardRead(uint16_t word) {
    return (word >> 8) > LAST_STANDARD_SCAN ? 0 : word;
}

uint16_t pcKeyWord(PcKeyId id, const KeyModifiers& modifiers) {
    const PcKey& key = PC_KEYS[id];
    return standardRead(modifiers.alt     ? key.alt
                        : modifiers.ctrl  ? key.ctrl
                        : modifiers.shift ? key.shifted
                                          : key.plain);
}

// The keypad's digit keys by make code: a digit when NumLock and Shift
// differ, a cursor key otherwise.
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

uint16_t keypadDigitKeyWord(const KeypadKey& key, const KeyModifiers& modifiers) {
    if (modifiers.alt) {
        return 0;  // Alt with the keypad's digits types a character by its number
    }
    if (modifiers.ctrl) {
        return pcKeyWord(key.cursor, modifiers);
    }
    if (modifiers.numLock != modifiers.shift) {
        return PC_KEYS[key.digit].plain;
    }
    // The centre key has no cursor movement: the BIOS files a fill-in.
    return key.cursor == KEYPAD_BEGIN ? 0 : PC_KEYS[key.cursor].plain;
}

// The keys whose words come whole from the terminal's table: the cursor
// block, the function keys, and the keypad's keys that are no digit key.
bool takenWhole(PcKeyId id) {
    return (id >= UP && id <= F12) || id == KEYPAD_ENTER || id == KEYPAD_STAR ||
           id == KEYPAD_PLUS || id == KEYPAD_MINUS || id == KEYPAD_SLASH;
}

// The key word of a key without a character; false for a key of another
// kind.
bool wordOfKeyWithoutCharacter(const KeyPosition& position, const KeyModifiers& modifiers,
                               uint16_t& word) {
    if (!position.extended) {
        for (const KeypadKey& key : KEYPAD_KEYS) {
            if (key.makeCode == position.makeCode) {
                word = keypadDigitKeyWord(key, modifiers);
                return true;
            }
        }
    }
    for (const PcKey& key : PC_KEYS) {
        if (takenWhole(key.id) && key.scanCode == position.makeCode &&
            key.extended == position.extended) {
            // Alt with a keypad key gives only fill-ins and extended words.
            const bool keypad = key.id >= KEYPAD_ENTER;
            word = keypad && modifiers.alt ? 0 : pcKeyWord(key.id, modifiers);
            return true;
        }
    }
    return false;
}

// The ISO keyboards' key beside left Shift: the US BIOS gives it the
// characters of the key beside Enter.
constexpr uint8_t SCAN_ISO_BACKSLASH = 0x56;
constexpr CharacterKey ISO_BACKSLASH = {SCAN_ISO_BACKSLASH, '\\', '|'};

// Ctrl with a key that is no letter: the control characters the BIOS has for
// them. Ctrl gives nothing with the other keys (Tab's word is an extended
// one).
struct ControlCharacter {
    uint8_t scanCode;
    uint8_t character;
};
constexpr ControlCharacter CONTROL_CHARACTERS[] = {
    {SCAN_ESC, 0x1B},
    {keyGiving('2')->scanCode, 0x00},
    {keyGiving('6')->scanCode, 0x1E},
    {keyGiving('-')->scanCode, 0x1F},
    {SCAN_BACKSPACE, 0x7F},
    {keyGiving('[')->scanCode, 0x1B},
    {keyGiving(']')->scanCode, 0x1D},
    {SCAN_ENTER, 0x0A},
    {keyGiving('\\')->scanCode, 0x1C},
    {keyGiving(' ')->scanCode, 0x20},
};

const ControlCharacter* controlCharacterOf(uint8_t scanCode) {
    for (const ControlCharacter& entry : CONTROL_CHARACTERS) {
        if (entry.scanCode == scanCode) {
            return &entry;
        }
    }
    return nullptr;
}

constexpr uint8_t CHAR_CTRL_C = 0x03;
constexpr uint16_t ALT_DIGIT_ROW_FIRST = 0x7800;  // Alt+1; Alt+2 is 7900h, up to Alt+= at 8300h
constexpr uint8_t SCAN_DIGIT_1 = 0x02;
constexpr uint8_t SCAN_EQUALS = 0x0D;
constexpr uint8_t SCAN_SPACE = keyGiving(' ')->scanCode;

uint16_t word(uint8_t scanCode, uint8_t character) {
    return static_cast<uint16_t>(scanCode << 8 | character);
}

bool isLetter(char32_t character) {
    return character >= 'a' && character <= 'z';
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
    const CharacterKey* usKey = position.extended            ? nullptr
                                : scan == SCAN_ISO_BACKSLASH ? &ISO_BACKSLASH
                                                             : keyWithMakeCode(scan);
    if (usKey == nullptr) {
        return BiosKey{0, false};  // a modifier or a lock
    }
    // What the key gives without Shift: the user's layout's character, else
    // the US one. A letter of the layout counts as a letter for Ctrl and Alt
    // wherever it sits (the French M beside L); the other keys go by place.
    const char32_t plain = character != 0 ? character : static_cast<char32_t>(usKey->normal);
    const bool letter = isLetter(plain);
    // The BIOS looks at Alt first, then Ctrl, then Shift.
    if (modifiers.alt) {
        if (letter) {
            return BiosKey{word(scan, 0), false};
        }
        if (scan >= SCAN_DIGIT_1 && scan <= SCAN_EQUALS) {
            return BiosKey{
                static_cast<uint16_t>(ALT_DIGIT_ROW_FIRST + ((scan - SCAN_DIGIT_1) << 8)), false};
        }
        return BiosKey{scan == SCAN_SPACE ? word(scan, ' ') : uint16_t{0}, false};
    }
    if (modifiers.ctrl) {
        if (letter) {
            const auto control = static_cast<uint8_t>(plain & 0x1F);
            return BiosKey{word(scan, control), control == CHAR_CTRL_C};
        }
        const ControlCharacter* control = controlCharacterOf(scan);
        return BiosKey{control != nullptr ? word(scan, control->character) : uint16_t{0}, false};
    }
    switch (scan) {
        case SCAN_ESC:
        case SCAN_ENTER:
        case SCAN_TAB:
        case SCAN_BACKSPACE:
            // Keys of control characters: the US table's, whatever the
            // layout reports.
            return BiosKey{
                word(scan, static_cast<uint8_t>(modifiers.shift ? usKey->shifted : usKey->normal)),
                false};
        default:
            break;
    }
    char32_t shown = typed;
    if (shown == 0) {
        if (letter) {
            shown = modifiers.shift != modifiers.capsLock ? plain - 'a' + 'A' : plain;
        } else if (modifiers.shift && character == 0) {
            shown = static_cast<char32_t>(usKey->shifted);
        } else {
            shown = plain;
        }
    }
    const int byte = text::cp437FromUnicode(shown);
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
