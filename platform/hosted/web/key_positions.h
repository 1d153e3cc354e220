// Keys by their place on the keyboard, as a browser names them
// (KeyboardEvent.code, which does not change with the user's layout), turned
// into what a PC keyboard sends for the key in that place: its set 1 make
// code, E0h first for the cursor block, and the BIOS key word.
#pragma once

#include <cstdint>

#include "platform/hosted/frontend.h"

namespace web {

struct Modifiers {
    bool shift;
    bool control;
    bool alt;
};

// The key event for the key at `code` (a KeyboardEvent.code such as "KeyA",
// "ArrowUp", "Numpad8"), pressed, held or let go. `character` is the
// character the user's layout gives (from KeyboardEvent.key: one code page
// 437 byte, or 0 when it names no single character there); it becomes the
// low byte of the BIOS key word, or the US keyboard's character for the
// place when there is none. False when no PC key sits at `code`.
bool keyAtPosition(const char* code, hosted::KeyEvent::Kind kind, uint8_t character,
                   Modifiers modifiers, hosted::KeyEvent& event);

}  // namespace web
