// The key decoder: one table of the escape sequences terminals send for the
// keys without a character, one table of the PC keys they stand for, and the
// US keyboard layout for the keys with one.
#include "platform/hosted/terminal/keys.h"

#include "platform/hosted/terminal/cp437.h"
#include "platform/hosted/us_keyboard.h"

namespace terminal {
namespace {

constexpr uint8_t ESC = 0x1B;

// Modifier bits of the "1 + bits" parameter of xterm-style sequences.
constexpr unsigned MODIFIER_SHIFT = 1;
constexpr unsigned MODIFIER_ALT = 2;
constexpr unsigned MODIFIER_CTRL = 4;
constexpr unsigned MODIFIER_CAPS_LOCK = 64;

// Event types of the progressive keyboard protocol.
constexpr unsigned EVENT_PRESS = 1;
constexpr unsigned EVENT_REPEAT = 2;
constexpr unsigned EVENT_RELEASE = 3;

// A longer sequence than this is not a key: it is dropped.
constexpr size_t MAX_SEQUENCE = 64;

enum PcKeyId : uint8_t {
    UP,
    DOWN,
    LEFT,
    RIGHT,
    HOME,
    END,
    PGUP,
    PGDN,
    INSERT,
    DELETE_KEY,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    BACKTAB,
    KEYPAD_ENTER,
    KEYPAD_BEGIN,
    KEYPAD_0,
    KEYPAD_1,
    KEYPAD_2,
    KEYPAD_3,
    KEYPAD_4,
    KEYPAD_5,
    KEYPAD_6,
    KEYPAD_7,
    KEYPAD_8,
    KEYPAD_9,
    KEYPAD_POINT,
    KEYPAD_STAR,
    KEYPAD_PLUS,
    KEYPAD_MINUS,
    KEYPAD_SLASH,
    KEYPAD_UP,
    KEYPAD_DOWN,
    KEYPAD_LEFT,
    KEYPAD_RIGHT,
    KEYPAD_HOME,
    KEYPAD_END,
    KEYPAD_PGUP,
    KEYPAD_PGDN,
    KEYPAD_INSERT,
    KEYPAD_DELETE,
    PC_KEY_COUNT
};

using hosted::SCAN_DELETE;
using hosted::SCAN_DOWN;
using hosted::SCAN_END;
using hosted::SCAN_F11;
using hosted::SCAN_F12;
using hosted::SCAN_HOME;
using hosted::SCAN_INSERT;
using hosted::SCAN_LEFT;
using hosted::SCAN_PGDN;
using hosted::SCAN_PGUP;
using hosted::SCAN_RIGHT;
using hosted::SCAN_UP;

// A key of the PC keyboard that a terminal reports by a sequence: its set-1
// make code, whether it sends E0h first (the separate cursor block, keypad
// Enter and slash), and the BIOS key word alone and with Shift, Ctrl or Alt.
struct PcKey {
    PcKeyId id;
    uint8_t scanCode;
    bool extended;
    uint16_t plain, shifted, ctrl, alt;
};

// clang-format off
constexpr PcKey PC_KEYS[] = {
    // id            scan         E0     plain   shift   ctrl    alt
    {UP,             SCAN_UP,     true,  0x4800, 0x4800, 0x8D00, 0x9800},
    {DOWN,           SCAN_DOWN,   true,  0x5000, 0x5000, 0x9100, 0xA000},
    {LEFT,           SCAN_LEFT,   true,  0x4B00, 0x4B00, 0x7300, 0x9B00},
    {RIGHT,          SCAN_RIGHT,  true,  0x4D00, 0x4D00, 0x7400, 0x9D00},
    {HOME,           SCAN_HOME,   true,  0x4700, 0x4700, 0x7700, 0x9700},
    {END,            SCAN_END,    true,  0x4F00, 0x4F00, 0x7500, 0x9F00},
    {PGUP,           SCAN_PGUP,   true,  0x4900, 0x4900, 0x8400, 0x9900},
    {PGDN,           SCAN_PGDN,   true,  0x5100, 0x5100, 0x7600, 0xA100},
    {INSERT,         SCAN_INSERT, true,  0x5200, 0x5200, 0x9200, 0xA200},
    {DELETE_KEY,     SCAN_DELETE, true,  0x5300, 0x5300, 0x9300, 0xA300},
    {F1,             0x3B,        false, 0x3B00, 0x5400, 0x5E00, 0x6800},
    {F2,             0x3C,        false, 0x3C00, 0x5500, 0x5F00, 0x6900},
    {F3,             0x3D,        false, 0x3D00, 0x5600, 0x6000, 0x6A00},
    {F4,             0x3E,        false, 0x3E00, 0x5700, 0x6100, 0x6B00},
    {F5,             0x3F,        false, 0x3F00, 0x5800, 0x6200, 0x6C00},
    {F6,             0x40,        false, 0x4000, 0x5900, 0x6300, 0x6D00},
    {F7,             0x41,        false, 0x4100, 0x5A00, 0x6400, 0x6E00},
    {F8,             0x42,        false, 0x4200, 0x5B00, 0x6500, 0x6F00},
    {F9,             0x43,        false, 0x4300, 0x5C00, 0x6600, 0x7000},
    {F10,            0x44,        false, 0x4400, 0x5D00, 0x6700, 0x7100},
    {F11,            SCAN_F11,    false, 0x8500, 0x8700, 0x8900, 0x8B00},
    {F12,            SCAN_F12,    false, 0x8600, 0x8800, 0x8A00, 0x8C00},
    {BACKTAB,        0x0F,        false, 0x0F00, 0x0F00, 0x0F00, 0x0F00},
    {KEYPAD_ENTER,   0x1C,        true,  0x1C0D, 0x1C0D, 0x1C0A, 0xA600},
    {KEYPAD_BEGIN,   0x4C,        false, 0x4C00, 0x4C00, 0x8F00, 0x4C00},
    {KEYPAD_0,       0x52,        false, 0x5230, 0x5200, 0x9200, 0x5230},
    {KEYPAD_1,       0x4F,        false, 0x4F31, 0x4F00, 0x7500, 0x4F31},
    {KEYPAD_2,       0x50,        false, 0x5032, 0x5000, 0x9100, 0x5032},
    {KEYPAD_3,       0x51,        false, 0x5133, 0x5100, 0x7600, 0x5133},
    {KEYPAD_4,       0x4B,        false, 0x4B34, 0x4B00, 0x7300, 0x4B34},
    {KEYPAD_5,       0x4C,        false, 0x4C35, 0x4C00, 0x8F00, 0x4C35},
    {KEYPAD_6,       0x4D,        false, 0x4D36, 0x4D00, 0x7400, 0x4D36},
    {KEYPAD_7,       0x47,        false, 0x4737, 0x4700, 0x7700, 0x4737},
    {KEYPAD_8,       0x48,        false, 0x4838, 0x4800, 0x8D00, 0x4838},
    {KEYPAD_9,       0x49,        false, 0x4939, 0x4900, 0x8400, 0x4939},
    {KEYPAD_POINT,   0x53,        false, 0x532E, 0x5300, 0x9300, 0x532E},
    {KEYPAD_STAR,    0x37,        false, 0x372A, 0x372A, 0x9600, 0x3700},
    {KEYPAD_PLUS,    0x4E,        false, 0x4E2B, 0x4E2B, 0x9000, 0x4E00},
    {KEYPAD_MINUS,   0x4A,        false, 0x4A2D, 0x4A2D, 0x8E00, 0x4A00},
    {KEYPAD_SLASH,   0x35,        true,  0x352F, 0x352F, 0x9500, 0xA400},
    {KEYPAD_UP,      0x48,        false, 0x4800, 0x4838, 0x8D00, 0x4800},
    {KEYPAD_DOWN,    0x50,        false, 0x5000, 0x5032, 0x9100, 0x5000},
    {KEYPAD_LEFT,    0x4B,        false, 0x4B00, 0x4B34, 0x7300, 0x4B00},
    {KEYPAD_RIGHT,   0x4D,        false, 0x4D00, 0x4D36, 0x7400, 0x4D00},
    {KEYPAD_HOME,    0x47,        false, 0x4700, 0x4737, 0x7700, 0x4700},
    {KEYPAD_END,     0x4F,        false, 0x4F00, 0x4F31, 0x7500, 0x4F00},
    {KEYPAD_PGUP,    0x49,        false, 0x4900, 0x4939, 0x8400, 0x4900},
    {KEYPAD_PGDN,    0x51,        false, 0x5100, 0x5133, 0x7600, 0x5100},
    {KEYPAD_INSERT,  0x52,        false, 0x5200, 0x5230, 0x9200, 0x5200},
    {KEYPAD_DELETE,  0x53,        false, 0x5300, 0x532E, 0x9300, 0x5300},
};
// clang-format on
static_assert(sizeof(PC_KEYS) / sizeof(PC_KEYS[0]) == PC_KEY_COUNT, "one row per PC key");

constexpr bool pcKeysInOrder() {
    for (int i = 0; i < PC_KEY_COUNT; ++i) {
        if (PC_KEYS[i].id != i) {
            return false;
        }
    }
    return true;
}
static_assert(pcKeysInOrder(), "PC_KEYS is indexed by PcKeyId");

// E0h comes first from the cursor block and from keypad Enter and slash,
// from nothing else.
constexpr bool prefixesAsOnTheKeyboard() {
    for (const PcKey& key : PC_KEYS) {
        const bool cursorBlock = key.id >= UP && key.id <= DELETE_KEY;
        if (key.extended != (cursorBlock || key.id == KEYPAD_ENTER || key.id == KEYPAD_SLASH) ||
            (cursorBlock && !hosted::inCursorBlock(key.scanCode))) {
            return false;
        }
    }
    return true;
}
static_assert(prefixesAsOnTheKeyboard(), "the E0h column is the keyboard's");

// The sequences. Form: ESC, the introducer ('[' for CSI, 'O' for SS3, or
// "[[" for the Linux console's function keys), an optional number, an
// optional ";modifiers", the final byte. NO_NUMBER matches a sequence without
// a number and also one whose number is 1 (xterm writes Shift+Up as
// CSI 1;2A).
constexpr uint16_t NO_NUMBER = 0xFFFF;
constexpr char LINUX_CONSOLE = 'L';

struct TerminalSequence {
    char introducer;
    uint16_t number;
    char final;
    PcKeyId key;
};

// clang-format off
constexpr TerminalSequence SEQUENCES[] = {
    // cursor keys, normal and application cursor mode
    {'[', NO_NUMBER, 'A', UP},     {'O', NO_NUMBER, 'A', UP},
    {'[', NO_NUMBER, 'B', DOWN},   {'O', NO_NUMBER, 'B', DOWN},
    {'[', NO_NUMBER, 'C', RIGHT},  {'O', NO_NUMBER, 'C', RIGHT},
    {'[', NO_NUMBER, 'D', LEFT},   {'O', NO_NUMBER, 'D', LEFT},
    // Home and End in all four spellings
    {'[', NO_NUMBER, 'H', HOME},   {'O', NO_NUMBER, 'H', HOME},
    {'[', 1, '~', HOME},           {'[', 7, '~', HOME},
    {'[', NO_NUMBER, 'F', END},    {'O', NO_NUMBER, 'F', END},
    {'[', 4, '~', END},            {'[', 8, '~', END},
    {'[', 2, '~', INSERT},         {'[', 3, '~', DELETE_KEY},
    {'[', 5, '~', PGUP},           {'[', 6, '~', PGDN},
    // function keys: SS3 P-S (xterm), CSI P-S with modifiers, CSI n ~
    // (VT220, rxvt's 11-14 for F1-F4), the Linux console's CSI [ A-E
    {'O', NO_NUMBER, 'P', F1},     {'O', NO_NUMBER, 'Q', F2},
    {'O', NO_NUMBER, 'R', F3},     {'O', NO_NUMBER, 'S', F4},
    {'[', NO_NUMBER, 'P', F1},     {'[', NO_NUMBER, 'Q', F2},
    {'[', NO_NUMBER, 'R', F3},     {'[', NO_NUMBER, 'S', F4},
    {'[', 11, '~', F1},            {'[', 12, '~', F2},
    {'[', 13, '~', F3},            {'[', 14, '~', F4},
    {'[', 15, '~', F5},            {'[', 17, '~', F6},
    {'[', 18, '~', F7},            {'[', 19, '~', F8},
    {'[', 20, '~', F9},            {'[', 21, '~', F10},
    {'[', 23, '~', F11},           {'[', 24, '~', F12},
    {LINUX_CONSOLE, NO_NUMBER, 'A', F1}, {LINUX_CONSOLE, NO_NUMBER, 'B', F2},
    {LINUX_CONSOLE, NO_NUMBER, 'C', F3}, {LINUX_CONSOLE, NO_NUMBER, 'D', F4},
    {LINUX_CONSOLE, NO_NUMBER, 'E', F5},
    {'[', NO_NUMBER, 'Z', BACKTAB},
    // the numeric keypad in application keypad mode
    {'[', NO_NUMBER, 'E', KEYPAD_BEGIN}, {'O', NO_NUMBER, 'E', KEYPAD_BEGIN},
    {'[', NO_NUMBER, 'G', KEYPAD_BEGIN},
    {'O', NO_NUMBER, 'M', KEYPAD_ENTER},
    {'O', NO_NUMBER, 'p', KEYPAD_0}, {'O', NO_NUMBER, 'q', KEYPAD_1},
    {'O', NO_NUMBER, 'r', KEYPAD_2}, {'O', NO_NUMBER, 's', KEYPAD_3},
    {'O', NO_NUMBER, 't', KEYPAD_4}, {'O', NO_NUMBER, 'u', KEYPAD_5},
    {'O', NO_NUMBER, 'v', KEYPAD_6}, {'O', NO_NUMBER, 'w', KEYPAD_7},
    {'O', NO_NUMBER, 'x', KEYPAD_8}, {'O', NO_NUMBER, 'y', KEYPAD_9},
    {'O', NO_NUMBER, 'n', KEYPAD_POINT}, {'O', NO_NUMBER, 'j', KEYPAD_STAR},
    {'O', NO_NUMBER, 'k', KEYPAD_PLUS},  {'O', NO_NUMBER, 'm', KEYPAD_MINUS},
    {'O', NO_NUMBER, 'o', KEYPAD_SLASH},
};
// clang-format on

// The progressive keyboard protocol's numbers for keys without a character.
struct ProtocolKey {
    uint32_t code;
    PcKeyId key;
};

// clang-format off
constexpr ProtocolKey PROTOCOL_KEYS[] = {
    {57399, KEYPAD_0},     {57400, KEYPAD_1},      {57401, KEYPAD_2},     {57402, KEYPAD_3},
    {57403, KEYPAD_4},     {57404, KEYPAD_5},      {57405, KEYPAD_6},     {57406, KEYPAD_7},
    {57407, KEYPAD_8},     {57408, KEYPAD_9},      {57409, KEYPAD_POINT}, {57410, KEYPAD_SLASH},
    {57411, KEYPAD_STAR},  {57412, KEYPAD_MINUS},  {57413, KEYPAD_PLUS},  {57414, KEYPAD_ENTER},
    {57417, KEYPAD_LEFT},  {57418, KEYPAD_RIGHT},  {57419, KEYPAD_UP},    {57420, KEYPAD_DOWN},
    {57421, KEYPAD_PGUP},  {57422, KEYPAD_PGDN},   {57423, KEYPAD_HOME},  {57424, KEYPAD_END},
    {57425, KEYPAD_INSERT}, {57426, KEYPAD_DELETE}, {57427, KEYPAD_BEGIN},
};
// clang-format on

using hosted::CharacterKey;
using hosted::SCAN_BACKSPACE;
using hosted::SCAN_ENTER;
using hosted::SCAN_ESC;
using hosted::SCAN_TAB;

constexpr uint8_t SCAN_2 = hosted::keyGiving('2')->scanCode;

constexpr uint8_t CHAR_BACKSPACE = 0x08;
constexpr uint8_t CHAR_TAB = 0x09;
constexpr uint8_t CHAR_LINE_FEED = 0x0A;  // what Ctrl+Enter (and Ctrl+J) sends
constexpr uint8_t CHAR_RETURN = 0x0D;
constexpr uint8_t CHAR_DEL = 0x7F;  // what most terminals send for Backspace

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
constexpr uint16_t KEY_CTRL_2 = 0x0300;

// Alt with the digit row gives key words of their own (Alt+1 is 7800h).
constexpr uint16_t ALT_DIGIT_ROW_FIRST = 0x7800;

// Ctrl with a punctuation key: the control characters that have a key word.
struct ControlPunctuation {
    char plain;
    uint8_t character;
};
constexpr ControlPunctuation CONTROL_PUNCTUATION[] = {
    {'[', 0x1B}, {'\\', 0x1C}, {']', 0x1D}, {'6', 0x1E}, {'-', 0x1F},
};

// The US key of a printing character; the control characters have their
// own cases.
const CharacterKey* keyOfCharacter(char32_t character) {
    if (character < 0x20 || character >= 0x7F) {
        return nullptr;
    }
    return hosted::keyGiving(static_cast<char>(character));
}

hosted::KeyEvent::Kind kindOfEvent(unsigned eventType) {
    switch (eventType) {
        case EVENT_REPEAT:
            return hosted::KeyEvent::REPEAT;
        case EVENT_RELEASE:
            return hosted::KeyEvent::RELEASE;
        default:
            return hosted::KeyEvent::PRESS;
    }
}

Decoded keyResult(size_t consumed, uint16_t biosKey, uint8_t scanCode, bool extended,
                  hosted::KeyEvent::Kind kind = hosted::KeyEvent::PRESS) {
    Decoded result{};
    result.kind = Decoded::KEY;
    result.consumed = consumed;
    result.event.kind = kind;
    result.event.biosKey = biosKey;
    result.event.scanCode = scanCode;
    result.event.extended = extended;
    return result;
}

Decoded nothing(size_t consumed, Decoded::Kind kind = Decoded::NOTHING) {
    Decoded result{};
    result.kind = kind;
    result.consumed = consumed;
    return result;
}

Decoded pcKeyResult(size_t consumed, PcKeyId id, unsigned modifiers, hosted::KeyEvent::Kind kind) {
    const PcKey& key = PC_KEYS[id];
    uint16_t word = key.plain;
    if (modifiers & MODIFIER_CTRL) {
        word = key.ctrl;
    } else if (modifiers & MODIFIER_ALT) {
        word = key.alt;
    } else if (modifiers & MODIFIER_SHIFT) {
        word = key.shifted;
    }
    return keyResult(consumed, word, key.scanCode, key.extended, kind);
}

// A key that gives a character, with the modifiers held. `character` is what
// the key gives without Shift (layout-aware where the terminal tells it),
// `shiftedCharacter` what it gives with Shift (0: not told), `text` the
// character the terminal says was typed (0: not told), `baseLayout` the key
// on a US keyboard (0: the same as `character`).
Decoded characterKeyResult(size_t consumed, char32_t character, char32_t shiftedCharacter,
                           char32_t text, char32_t baseLayout, unsigned modifiers,
                           hosted::KeyEvent::Kind kind) {
    const bool ctrl = modifiers & MODIFIER_CTRL;
    const bool alt = modifiers & MODIFIER_ALT;
    const bool shift = modifiers & MODIFIER_SHIFT;
    switch (character) {
        case ESC:
            return keyResult(consumed, KEY_ESC, SCAN_ESC, false, kind);
        case CHAR_RETURN:
            return keyResult(consumed,
                             ctrl  ? KEY_CTRL_ENTER
                             : alt ? KEY_ALT_ENTER
                                   : KEY_ENTER,
                             SCAN_ENTER, false, kind);
        case CHAR_TAB:
            return keyResult(consumed,
                             ctrl    ? KEY_CTRL_TAB
                             : alt   ? KEY_ALT_TAB
                             : shift ? KEY_SHIFT_TAB
                                     : KEY_TAB,
                             SCAN_TAB, false, kind);
        case CHAR_DEL:
        case CHAR_BACKSPACE:
            return keyResult(consumed,
                             ctrl  ? KEY_CTRL_BACKSPACE
                             : alt ? KEY_ALT_BACKSPACE
                                   : KEY_BACKSPACE,
                             SCAN_BACKSPACE, false, kind);
        default:
            break;
    }
    const CharacterKey* usKey = keyOfCharacter(baseLayout != 0 ? baseLayout : character);
    const uint8_t scanCode = usKey ? usKey->scanCode : 0;
    const bool letter = (character >= 'a' && character <= 'z');
    if (ctrl) {
        if (letter) {
            if (character == 'c') {
                return nothing(consumed, kind == hosted::KeyEvent::RELEASE ? Decoded::NOTHING
                                                                           : Decoded::INTERRUPT);
            }
            return keyResult(consumed, static_cast<uint16_t>(scanCode << 8 | (character & 0x1F)),
                             scanCode, false, kind);
        }
        if (character == '2' || character == ' ') {
            return keyResult(consumed, character == ' ' ? 0x3920 : KEY_CTRL_2, scanCode, false,
                             kind);
        }
        for (const ControlPunctuation& entry : CONTROL_PUNCTUATION) {
            if (static_cast<char32_t>(entry.plain) == character) {
                return keyResult(consumed, static_cast<uint16_t>(scanCode << 8 | entry.character),
                                 scanCode, false, kind);
            }
        }
        return nothing(consumed);
    }
    if (alt) {
        if (scanCode >= 0x02 && scanCode <= 0x0D) {
            return keyResult(consumed,
                             static_cast<uint16_t>(ALT_DIGIT_ROW_FIRST + ((scanCode - 0x02) << 8)),
                             scanCode, false, kind);
        }
        return keyResult(consumed, static_cast<uint16_t>(scanCode << 8), scanCode, false, kind);
    }
    char32_t typed = character;
    if (text != 0) {
        typed = text;
    } else {
        const bool capsLock = modifiers & MODIFIER_CAPS_LOCK;
        if (letter && (shift != capsLock)) {
            typed = character - 'a' + 'A';
        } else if (shift && shiftedCharacter != 0) {
            typed = shiftedCharacter;
        } else if (shift && usKey && static_cast<char32_t>(usKey->normal) == character) {
            typed = static_cast<char32_t>(usKey->shifted);
        }
    }
    const int byte = cp437FromUnicode(typed);
    if (byte < 0) {
        return nothing(consumed);
    }
    return keyResult(consumed, static_cast<uint16_t>(scanCode << 8 | byte), scanCode, false, kind);
}

// One byte as a key, for a terminal or a pipe that sent it on its own.
Decoded plainByte(const uint8_t* bytes, size_t count, bool moreMayFollow) {
    const uint8_t byte = bytes[0];
    switch (byte) {
        case CHAR_RETURN:
            return keyResult(1, KEY_ENTER, SCAN_ENTER, false);
        case CHAR_LINE_FEED:
            return keyResult(1, KEY_CTRL_ENTER, SCAN_ENTER, false);
        case CHAR_TAB:
            return keyResult(1, KEY_TAB, SCAN_TAB, false);
        case CHAR_BACKSPACE:
        case CHAR_DEL:
            return keyResult(1, KEY_BACKSPACE, SCAN_BACKSPACE, false);
        case 0x00:
            return keyResult(1, KEY_CTRL_2, SCAN_2, false);
        default:
            break;
    }
    if (byte < 0x20) {
        // Ctrl with a letter or a punctuation key.
        if (byte <= 0x1A) {
            const CharacterKey* key = keyOfCharacter(static_cast<char32_t>(byte + 0x60));
            return keyResult(1, static_cast<uint16_t>(key->scanCode << 8 | byte), key->scanCode,
                             false);
        }
        for (const ControlPunctuation& entry : CONTROL_PUNCTUATION) {
            if (entry.character == byte) {
                const CharacterKey* key = keyOfCharacter(static_cast<char32_t>(entry.plain));
                return keyResult(1, static_cast<uint16_t>(key->scanCode << 8 | byte), key->scanCode,
                                 false);
            }
        }
        return nothing(1);
    }
    if (byte < 0x80) {
        const CharacterKey* key = keyOfCharacter(byte);
        const uint8_t scanCode = key ? key->scanCode : 0;
        return keyResult(1, static_cast<uint16_t>(scanCode << 8 | byte), scanCode, false);
    }
    // A terminal sends other characters as UTF-8; a pipe may hold code page
    // 437 bytes, which are not UTF-8 and are taken as they are. Neither has
    // a key of the US layout: the scan code is 0, as for a character typed
    // with Alt and the keypad.
    char32_t codePoint = 0;
    const int length = decodeUtf8(bytes, count, codePoint);
    if (length == 0) {
        if (moreMayFollow) {
            return nothing(0, Decoded::INCOMPLETE);
        }
        return keyResult(1, byte, 0, false);
    }
    if (length < 0) {
        return keyResult(1, byte, 0, false);
    }
    const int cp437 = cp437FromUnicode(codePoint);
    if (cp437 < 0) {
        return nothing(static_cast<size_t>(length));
    }
    return keyResult(static_cast<size_t>(length), static_cast<uint16_t>(cp437), 0, false);
}

// The parameters of a CSI sequence: up to four fields separated by ";",
// each with up to three sub-fields separated by ":". Absent ones are 0.
constexpr int MAX_FIELDS = 4;
constexpr int MAX_SUBFIELDS = 3;
struct Parameters {
    uint32_t value[MAX_FIELDS][MAX_SUBFIELDS];
    bool present[MAX_FIELDS];
    int fields;
    char privateMarker;  // '?', '>', '<' or '=' before the numbers, else 0
    bool malformed;
};

Parameters parseParameters(const uint8_t* begin, const uint8_t* end) {
    Parameters p{};
    p.fields = 1;
    const uint8_t* at = begin;
    if (at < end && *at >= '<' && *at <= '?') {
        p.privateMarker = static_cast<char>(*at);
        ++at;
    }
    int sub = 0;
    for (; at < end; ++at) {
        const uint8_t byte = *at;
        if (byte >= '0' && byte <= '9') {
            if (p.fields <= MAX_FIELDS && sub < MAX_SUBFIELDS) {
                uint32_t& v = p.value[p.fields - 1][sub];
                if (v < 10'000'000) {
                    v = v * 10 + (byte - '0');
                }
                p.present[p.fields - 1] = true;
            }
        } else if (byte == ';') {
            ++p.fields;
            sub = 0;
        } else if (byte == ':') {
            ++sub;
        } else {
            p.malformed = true;
        }
    }
    if (p.fields > MAX_FIELDS) {
        p.malformed = true;
    }
    return p;
}

// The modifier bits of a "1 + bits" field (absent: none).
unsigned modifiersOf(const Parameters& p, int field) {
    const uint32_t value = p.value[field][0];
    return value > 0 ? value - 1 : 0;
}

Decoded tableKey(size_t consumed, char introducer, uint16_t number, char final, unsigned modifiers,
                 unsigned eventType) {
    for (const TerminalSequence& sequence : SEQUENCES) {
        if (sequence.introducer != introducer || sequence.final != final) {
            continue;
        }
        const bool numberMatches = sequence.number == NO_NUMBER
                                       ? (number == NO_NUMBER || number == 1)
                                       : sequence.number == number;
        if (numberMatches) {
            return pcKeyResult(consumed, sequence.key, modifiers, kindOfEvent(eventType));
        }
    }
    return nothing(consumed);
}

// ESC [ ... final: a CSI sequence of `length` bytes in all.
Decoded csiKey(const uint8_t* bytes, size_t length) {
    const char final = static_cast<char>(bytes[length - 1]);
    const Parameters p = parseParameters(bytes + 2, bytes + length - 1);
    if (p.malformed) {
        return nothing(length);
    }
    if (p.privateMarker == '?') {
        if (final == 'u') {
            return nothing(length, Decoded::KEYBOARD_FLAGS_REPLY);
        }
        if (final == 'c') {
            return nothing(length, Decoded::DEVICE_ATTRIBUTES_REPLY);
        }
        return nothing(length);
    }
    if (p.privateMarker != 0) {
        return nothing(length);
    }
    const unsigned modifiers = modifiersOf(p, 1);
    const unsigned eventType = p.value[1][1];
    if (final == 'u') {
        // code[:shifted[:base]] ; modifiers[:event] ; text
        const uint32_t code = p.value[0][0];
        for (const ProtocolKey& key : PROTOCOL_KEYS) {
            if (key.code == code) {
                return pcKeyResult(length, key.key, modifiers, kindOfEvent(eventType));
            }
        }
        if (code >= 0xE000 && code <= 0xF8FF) {
            // Other private-use codes: modifier keys alone, lock keys, media keys.
            return nothing(length);
        }
        return characterKeyResult(length, code, p.value[0][1], p.value[2][0], p.value[0][2],
                                  modifiers, kindOfEvent(eventType));
    }
    if (final == '~' && p.value[0][0] == 27 && p.fields >= 3) {
        // xterm's modifyOtherKeys form: CSI 27 ; modifiers ; code ~
        return characterKeyResult(length, p.value[2][0], 0, 0, 0, modifiers,
                                  hosted::KeyEvent::PRESS);
    }
    const uint16_t number =
        p.present[0] ? static_cast<uint16_t>(p.value[0][0] > 0xFFFE ? 0xFFFE : p.value[0][0])
                     : NO_NUMBER;
    return tableKey(length, '[', number, final, modifiers, eventType);
}

}  // namespace

Decoded decodeKey(const uint8_t* bytes, size_t count, bool moreMayFollow) {
    if (count == 0) {
        return nothing(0, Decoded::INCOMPLETE);
    }
    if (bytes[0] != ESC) {
        return plainByte(bytes, count, moreMayFollow);
    }
    const Decoded loneEsc = keyResult(1, KEY_ESC, SCAN_ESC, false);
    const Decoded wait = nothing(0, Decoded::INCOMPLETE);
    if (count == 1) {
        return moreMayFollow ? wait : loneEsc;
    }
    if (bytes[1] == 'O') {
        // SS3: one final byte, possibly after a modifier digit (ESC O 5 P).
        size_t at = 2;
        unsigned modifiers = 0;
        if (at < count && bytes[at] >= '1' && bytes[at] <= '9') {
            modifiers = static_cast<unsigned>(bytes[at] - '1');
            ++at;
        }
        if (at >= count) {
            return moreMayFollow ? wait : loneEsc;
        }
        if (bytes[at] < 0x40 || bytes[at] > 0x7E) {
            return loneEsc;
        }
        return tableKey(at + 1, 'O', NO_NUMBER, static_cast<char>(bytes[at]), modifiers,
                        EVENT_PRESS);
    }
    if (bytes[1] != '[') {
        // Esc followed by anything else: the Esc key, then that byte as a key
        // of its own. (Terminals write Alt+letter this way; no program here
        // reads Alt keys, and taking the two apart keeps a piped "\x1by"
        // meaning Esc, then y.)
        return loneEsc;
    }
    if (count >= 3 && bytes[2] == '[') {
        if (count == 3) {
            return moreMayFollow ? wait : loneEsc;
        }
        return tableKey(4, LINUX_CONSOLE, NO_NUMBER, static_cast<char>(bytes[3]), 0, EVENT_PRESS);
    }
    // CSI: parameter bytes 30h-3Fh, intermediate bytes 20h-2Fh, a final byte
    // 40h-7Eh. Anything else in between means the sequence was cut off: what
    // came so far is dropped and decoding goes on at the odd byte.
    for (size_t at = 2; at < count; ++at) {
        const uint8_t byte = bytes[at];
        if (byte >= 0x40 && byte <= 0x7E) {
            return csiKey(bytes, at + 1);
        }
        if (byte < 0x20 || byte > 0x3F || at + 1 >= MAX_SEQUENCE) {
            return nothing(at);
        }
    }
    if (count >= MAX_SEQUENCE) {
        return nothing(count);
    }
    return moreMayFollow ? wait : loneEsc;
}

}  // namespace terminal
