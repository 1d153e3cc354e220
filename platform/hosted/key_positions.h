// Keys by position: where a key sits on the keyboard, as USB numbers it (the
// HID usage, which SDL's scancodes are) and as web pages name it
// (KeyboardEvent.code), and the set 1 make code that the key in that place
// sends on a PC's US keyboard. A front end that knows positions takes the
// scan code from here and the character from the user's own layout, as
// DOS's keyboard drivers do: on a German keyboard the key labelled Y sends
// the US Z's scan code, and the BIOS hands the program a "y".
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/hosted/frontend.h"

namespace hosted {

struct KeyPosition {
    uint8_t usage;     // USB HID usage (keyboard page)
    const char* code;  // the web's name for the position
    uint8_t makeCode;  // set 1, without the E0h prefix
    bool extended;     // sends E0h first
};

// The position with USB usage `usage`; null for a key a PC keyboard lacks.
const KeyPosition* keyAtUsage(uint16_t usage);
// The position the web calls `code`; null when none.
const KeyPosition* keyWithCode(const char* code);

// The modifiers and locks held or lit when a key goes down.
struct KeyModifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool capsLock = false;
    bool numLock = false;
};

// What the BIOS files for a key: its key word (scan code high, character
// low; 0: nothing is filed, as for a modifier alone), or a Ctrl+C.
struct BiosKey {
    uint16_t word;
    bool interrupt;  // Ctrl+C: the run ends as DOS's break does
};

// The key word for a make of `position` with `modifiers`, as the BIOS's
// standard read (int 16h AH=00h) returns it: 0 where that read gives none,
// also for the words only the extended read (AH=10h) hands over (F11, Ctrl+Up,
// Alt+[ ...). `character` is what the key gives in the user's layout without
// Shift (0: unknown; the US character is used), `typed` what the user's layout
// typed with the modifiers held (0: unknown). A letter of the layout counts
// for Ctrl and Alt wherever it sits; other keys go by their place with Ctrl
// and Alt (Ctrl+[ gives 1A1Bh). Keys without a character (cursor block,
// function keys, the keypad by the NumLock state) get the BIOS's own words.
BiosKey biosKeyFor(const KeyPosition& position, char32_t character, char32_t typed,
                   const KeyModifiers& modifiers);

// The key event for a press, repeat or release.
KeyEvent keyEventFor(const KeyPosition& position, KeyEvent::Kind kind, uint16_t biosKey);

}  // namespace hosted
