// The browser's key positions on the US keyboard the emulated PC has.
#include "platform/hosted/web/key_positions.h"

#include <cstring>

#include "platform/hosted/us_keyboard.h"

namespace web {
namespace {

using hosted::KeyEvent;

// A key that gives a character, by the character its place has on a US
// keyboard; the make code comes from the US table.
struct CharacterPlace {
    const char* code;
    char usCharacter;
};

// clang-format off
constexpr CharacterPlace CHARACTER_PLACES[] = {
    {"Digit1", '1'}, {"Digit2", '2'}, {"Digit3", '3'}, {"Digit4", '4'}, {"Digit5", '5'},
    {"Digit6", '6'}, {"Digit7", '7'}, {"Digit8", '8'}, {"Digit9", '9'}, {"Digit0", '0'},
    {"Minus", '-'},  {"Equal", '='},
    {"KeyQ", 'q'}, {"KeyW", 'w'}, {"KeyE", 'e'}, {"KeyR", 'r'}, {"KeyT", 't'},
    {"KeyY", 'y'}, {"KeyU", 'u'}, {"KeyI", 'i'}, {"KeyO", 'o'}, {"KeyP", 'p'},
    {"BracketLeft", '['}, {"BracketRight", ']'},
    {"KeyA", 'a'}, {"KeyS", 's'}, {"KeyD", 'd'}, {"KeyF", 'f'}, {"KeyG", 'g'},
    {"KeyH", 'h'}, {"KeyJ", 'j'}, {"KeyK", 'k'}, {"KeyL", 'l'},
    {"Semicolon", ';'}, {"Quote", '\''}, {"Backquote", '`'}, {"Backslash", '\\'},
    {"KeyZ", 'z'}, {"KeyX", 'x'}, {"KeyC", 'c'}, {"KeyV", 'v'}, {"KeyB", 'b'},
    {"KeyN", 'n'}, {"KeyM", 'm'}, {"Comma", ','}, {"Period", '.'}, {"Slash", '/'},
    {"Space", ' '},
    {"Escape", 0x1B}, {"Backspace", 0x08}, {"Tab", 0x09}, {"Enter", 0x0D},
};
// clang-format on
static_assert(sizeof CHARACTER_PLACES / sizeof CHARACTER_PLACES[0] == hosted::CHARACTER_KEY_COUNT,
              "a place for every key of the US table");

// The other keys: make code, whether E0h goes first, and the character the
// key gives on its own (the keypad's, with NumLock on).
struct OtherPlace {
    const char* code;
    uint8_t scanCode;
    bool extended;
    char character;
};

constexpr uint8_t SCAN_LEFT_CONTROL = 0x1D;
constexpr uint8_t SCAN_LEFT_ALT = 0x38;
constexpr uint8_t SCAN_CAPS_LOCK = 0x3A;
constexpr uint8_t SCAN_NUM_LOCK = 0x45;
constexpr uint8_t SCAN_SCROLL_LOCK = 0x46;
constexpr uint8_t SCAN_KEYPAD_STAR = 0x37;
constexpr uint8_t SCAN_KEYPAD_MINUS = 0x4A;
constexpr uint8_t SCAN_KEYPAD_5 = 0x4C;
constexpr uint8_t SCAN_KEYPAD_PLUS = 0x4E;
constexpr uint8_t SCAN_KEYPAD_SLASH = 0x35;

// clang-format off
//  code             make code              E0h    character
constexpr OtherPlace OTHER_PLACES[] = {
    {"ArrowUp",      hosted::SCAN_UP,       true,  0},
    {"ArrowDown",    hosted::SCAN_DOWN,     true,  0},
    {"ArrowLeft",    hosted::SCAN_LEFT,     true,  0},
    {"ArrowRight",   hosted::SCAN_RIGHT,    true,  0},
    {"Home",         hosted::SCAN_HOME,     true,  0},
    {"End",          hosted::SCAN_END,      true,  0},
    {"PageUp",       hosted::SCAN_PGUP,     true,  0},
    {"PageDown",     hosted::SCAN_PGDN,     true,  0},
    {"Insert",       hosted::SCAN_INSERT,   true,  0},
    {"Delete",       hosted::SCAN_DELETE,   true,  0},
    {"NumpadEnter",  hosted::SCAN_ENTER,    true,  0x0D},
    {"NumpadDivide", SCAN_KEYPAD_SLASH,     true,  '/'},
    {"ControlRight", SCAN_LEFT_CONTROL,     true,  0},
    {"AltRight",     SCAN_LEFT_ALT,         true,  0},
    {"Numpad7",      hosted::SCAN_HOME,     false, '7'},
    {"Numpad8",      hosted::SCAN_UP,       false, '8'},
    {"Numpad9",      hosted::SCAN_PGUP,     false, '9'},
    {"Numpad4",      hosted::SCAN_LEFT,     false, '4'},
    {"Numpad5",      SCAN_KEYPAD_5,         false, '5'},
    {"Numpad6",      hosted::SCAN_RIGHT,    false, '6'},
    {"Numpad1",      hosted::SCAN_END,      false, '1'},
    {"Numpad2",      hosted::SCAN_DOWN,     false, '2'},
    {"Numpad3",      hosted::SCAN_PGDN,     false, '3'},
    {"Numpad0",      hosted::SCAN_INSERT,   false, '0'},
    {"NumpadDecimal", hosted::SCAN_DELETE,  false, '.'},
    {"NumpadMultiply", SCAN_KEYPAD_STAR,    false, '*'},
    {"NumpadSubtract", SCAN_KEYPAD_MINUS,   false, '-'},
    {"NumpadAdd",    SCAN_KEYPAD_PLUS,      false, '+'},
    {"ShiftLeft",    hosted::SCAN_LEFT_SHIFT,  false, 0},
    {"ShiftRight",   hosted::SCAN_RIGHT_SHIFT, false, 0},
    {"ControlLeft",  SCAN_LEFT_CONTROL,     false, 0},
    {"AltLeft",      SCAN_LEFT_ALT,         false, 0},
    {"CapsLock",     SCAN_CAPS_LOCK,        false, 0},
    {"NumLock",      SCAN_NUM_LOCK,         false, 0},
    {"ScrollLock",   SCAN_SCROLL_LOCK,      false, 0},
    {"F1",  hosted::SCAN_F1,     false, 0}, {"F2",  hosted::SCAN_F1 + 1, false, 0},
    {"F3",  hosted::SCAN_F1 + 2, false, 0}, {"F4",  hosted::SCAN_F1 + 3, false, 0},
    {"F5",  hosted::SCAN_F1 + 4, false, 0}, {"F6",  hosted::SCAN_F1 + 5, false, 0},
    {"F7",  hosted::SCAN_F1 + 6, false, 0}, {"F8",  hosted::SCAN_F1 + 7, false, 0},
    {"F9",  hosted::SCAN_F1 + 8, false, 0}, {"F10", hosted::SCAN_F10,    false, 0},
    {"F11", hosted::SCAN_F11,    false, 0}, {"F12", hosted::SCAN_F12,    false, 0},
};
// clang-format on

constexpr uint8_t CONTROL_MASK = 0x1F;
constexpr uint8_t CONTROL_ENTER = 0x0A;

bool isModifier(uint8_t scanCode) {
    return scanCode == hosted::SCAN_LEFT_SHIFT || scanCode == hosted::SCAN_RIGHT_SHIFT ||
           scanCode == SCAN_LEFT_CONTROL || scanCode == SCAN_LEFT_ALT ||
           scanCode == SCAN_CAPS_LOCK || scanCode == SCAN_NUM_LOCK || scanCode == SCAN_SCROLL_LOCK;
}

// The low byte of the BIOS key word: what the key gives with Control held,
// where it gives a control character then (letters, Enter, Backspace), or
// the character; nothing for Alt (the BIOS then gives the scan code alone).
uint8_t biosCharacter(uint8_t scanCode, uint8_t character, Modifiers modifiers) {
    if (modifiers.alt) {
        return 0;
    }
    if (modifiers.control) {
        if (scanCode == hosted::SCAN_ENTER) {
            return CONTROL_ENTER;
        }
        if (scanCode == hosted::SCAN_BACKSPACE) {
            return 0x7F;
        }
        if ((character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z')) {
            return character & CONTROL_MASK;
        }
        return 0;
    }
    return character;
}

}  // namespace

bool keyAtPosition(const char* code, KeyEvent::Kind kind, uint8_t character, Modifiers modifiers,
                   KeyEvent& event) {
    uint8_t scanCode = 0;
    bool extended = false;
    uint8_t usCharacter = 0;
    bool found = false;
    for (const CharacterPlace& place : CHARACTER_PLACES) {
        if (std::strcmp(place.code, code) == 0) {
            const hosted::CharacterKey* key = hosted::keyGiving(place.usCharacter);
            scanCode = key->scanCode;
            usCharacter = static_cast<uint8_t>(modifiers.shift ? key->shifted : key->normal);
            found = true;
            break;
        }
    }
    for (const OtherPlace& place : OTHER_PLACES) {
        if (!found && std::strcmp(place.code, code) == 0) {
            scanCode = place.scanCode;
            extended = place.extended;
            usCharacter = static_cast<uint8_t>(place.character);
            found = true;
        }
    }
    if (!found) {
        return false;
    }
    event.kind = kind;
    event.scanCode = scanCode;
    event.extended = extended;
    if (isModifier(scanCode)) {
        event.biosKey = 0;  // the BIOS keeps its shift state; no key word
        return true;
    }
    // A keypad key with NumLock off names no character: it is the cursor key.
    const bool keypadCursor =
        !extended && usCharacter != 0 && character == 0 && hosted::inCursorBlock(scanCode);
    uint8_t given = character != 0 ? character : keypadCursor ? 0 : usCharacter;
    // Keys that give control characters give them whatever the layout says.
    if (usCharacter == 0x1B || usCharacter == 0x08 || usCharacter == 0x09 || usCharacter == 0x0D) {
        given = usCharacter;
    }
    const uint8_t low = biosCharacter(scanCode, given, modifiers);
    event.biosKey = static_cast<uint16_t>(hosted::biosScanOfMakeCode(scanCode) << 8 | low);
    return true;
}

}  // namespace web
