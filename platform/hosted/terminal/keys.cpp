// The key decoder: the escape sequences terminals send for the keys without
// a character, looked up in key_tables.h, and the US keyboard layout for the
// keys with one.
#include "platform/hosted/terminal/keys.h"

#include "platform/hosted/terminal/key_tables.h"
#include "platform/hosted/text/cp437.h"
#include "platform/hosted/us_keyboard.h"

namespace terminal {
namespace {

using namespace key_tables;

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

// A longer sequence than this is not a key: it is dropped, to its end.
constexpr size_t MAX_SEQUENCE = 64;

// The bytes of a control sequence: parameter bytes 30h-3Fh, intermediate
// bytes 20h-2Fh, then one final byte 40h-7Eh.
bool continuesSequence(uint8_t byte) {
    return byte >= 0x20 && byte <= 0x3F;
}
bool endsSequence(uint8_t byte) {
    return byte >= 0x40 && byte <= 0x7E;
}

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

using hosted::KEY_ALT_BACKSPACE;
using hosted::KEY_ALT_ENTER;
using hosted::KEY_ALT_TAB;
using hosted::KEY_BACKSPACE;
using hosted::KEY_CTRL_BACKSPACE;
using hosted::KEY_CTRL_ENTER;
using hosted::KEY_CTRL_TAB;
using hosted::KEY_ENTER;
using hosted::KEY_ESC;
using hosted::KEY_SHIFT_TAB;
using hosted::KEY_TAB;
constexpr uint16_t KEY_CTRL_2 = 0x0300;
constexpr uint16_t KEY_ALT_SPACE = 0x3920;  // Space keeps its character with Alt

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
        if (character == ' ') {
            return keyResult(consumed, KEY_ALT_SPACE, scanCode, false, kind);
        }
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
    const int byte = text::cp437FromUnicode(typed);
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
    const int length = text::decodeUtf8(bytes, count, codePoint);
    if (length == 0) {
        if (moreMayFollow) {
            return nothing(0, Decoded::INCOMPLETE);
        }
        return keyResult(1, byte, 0, false);
    }
    if (length < 0) {
        return keyResult(1, byte, 0, false);
    }
    const int cp437 = text::cp437FromUnicode(codePoint);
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
    // CSI. A byte that can be no part of it means the sequence was cut off:
    // what came so far is dropped and decoding goes on at the odd byte.
    for (size_t at = 2; at < count; ++at) {
        const uint8_t byte = bytes[at];
        if (endsSequence(byte)) {
            return csiKey(bytes, at + 1);
        }
        if (!continuesSequence(byte)) {
            return nothing(at);
        }
        if (at + 1 >= MAX_SEQUENCE) {
            return nothing(at + 1, Decoded::TOO_LONG);
        }
    }
    return moreMayFollow ? wait : loneEsc;
}

Decoded decodeNextKey(KeyStream& stream, const uint8_t* bytes, size_t count, bool moreMayFollow) {
    if (stream.droppingSequence && count > 0) {
        size_t at = 0;
        while (at < count && continuesSequence(bytes[at])) {
            ++at;
        }
        if (at == count) {
            return nothing(count);
        }
        // Its final byte ends it; a byte that can be no part of it was cut
        // off, as above, and is decoded as what it is.
        stream.droppingSequence = false;
        if (endsSequence(bytes[at])) {
            return nothing(at + 1);
        }
        if (at > 0) {
            return nothing(at);
        }
    }
    const Decoded decoded = decodeKey(bytes, count, moreMayFollow);
    stream.droppingSequence = decoded.kind == Decoded::TOO_LONG;
    return decoded;
}

}  // namespace terminal
