// Keys by their place on the keyboard, as the page gets them from the
// browser, against what a PC keyboard on a US layout sends for that place
// and what the BIOS makes of it; the character comes from the user's layout.
#include "platform/hosted/web/key_positions.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using hosted::KeyEvent;
using web::Modifiers;

// The three flags stand in the order shift, control, alt, so the rows below can name a state
// instead of spelling out booleans.
constexpr Modifiers NONE{false, false, false};
constexpr Modifiers SHIFT{true, false, false};
constexpr Modifiers CONTROL{false, true, false};
constexpr Modifiers ALT{false, false, true};

// One row is one call and its answer: code, character and modifiers go into keyAtPosition, and
// scanCode, extended and biosKey are what the filled event must hold.
struct Case {
    const char* what;
    const char* code;
    uint8_t character;  // from the user's layout, code page 437; 0: none
    Modifiers modifiers;
    // The make code without a release bit: the test expects the same value for PRESS, REPEAT and
    // RELEASE.
    uint8_t scanCode;
    // Tells apart keys that share a scan code: Enter and NumpadEnter are both 0x1C, and only the
    // second is extended.
    bool extended;
    // Usually the scan code in the high byte and the character in the low one: 0x1E and 'a' (0x61)
    // give 0x1E61. Control turns 'q' (0x71) into 0x11, and Alt leaves the low byte 0. F11 breaks
    // the pattern, with scan code 0x57 but word 0x8500. Keys with no word, such as Shift alone,
    // have 0.
    uint16_t biosKey;
};

// clang-format off
const Case CASES[] = {
    {"a letter",                        "KeyA",        'a',  NONE,    0x1E, false, 0x1E61},
    {"a capital",                       "KeyA",        'A',  SHIFT,   0x1E, false, 0x1E41},
    {"the place of Y giving z (QWERTZ)", "KeyY",        'z',  NONE,    0x15, false, 0x157A},
    {"the place of Q giving a (AZERTY)", "KeyQ",        'a',  NONE,    0x10, false, 0x1061},
    {"a layout's own letter",           "Digit2",      0x82, NONE,    0x03, false, 0x0382},
    {"a digit",                         "Digit7",      '7',  NONE,    0x08, false, 0x0837},
    {"a letter with Control",           "KeyQ",        'q',  CONTROL, 0x10, false, 0x1011},
    {"a letter with Alt",               "KeyX",        'x',  ALT,     0x2D, false, 0x2D00},
    {"a place whose character the layout lacks", "Semicolon", 0, NONE, 0x27, false, 0x273B},
    {"the space bar",                   "Space",       ' ',  NONE,    0x39, false, 0x3920},
    {"Enter",                           "Enter",       0,    NONE,    0x1C, false, 0x1C0D},
    {"Control and Enter",               "Enter",       0,    CONTROL, 0x1C, false, 0x1C0A},
    {"the keypad's Enter",              "NumpadEnter", 0,    NONE,    0x1C, true,  0x1C0D},
    {"Esc",                             "Escape",      0,    NONE,    0x01, false, 0x011B},
    {"Backspace",                       "Backspace",   0,    NONE,    0x0E, false, 0x0E08},
    {"Tab",                             "Tab",         0,    NONE,    0x0F, false, 0x0F09},
    {"Shift and Tab",                   "Tab",         0,    SHIFT,   0x0F, false, 0x0F00},
    {"the cursor block's Up",           "ArrowUp",     0,    NONE,    0x48, true,  0x4800},
    {"the cursor block's PgDn",         "PageDown",    0,    NONE,    0x51, true,  0x5100},
    {"the cursor block's Home",         "Home",        0,    NONE,    0x47, true,  0x4700},
    {"the keypad's 8 with NumLock",     "Numpad8",     '8',  NONE,    0x48, false, 0x4838},
    {"the keypad's 8 without NumLock",  "Numpad8",     0,    NONE,    0x48, false, 0x4800},
    {"the keypad's 3 with NumLock",     "Numpad3",     '3',  NONE,    0x51, false, 0x5133},
    {"F1",                              "F1",          0,    NONE,    0x3B, false, 0x3B00},
    {"F10",                             "F10",         0,    NONE,    0x44, false, 0x4400},
    {"F11, whose key word is its own",  "F11",         0,    NONE,    0x57, false, 0x8500},
    {"F12, whose key word is its own",  "F12",         0,    NONE,    0x58, false, 0x8600},
    {"the left Shift: no key word",     "ShiftLeft",   0,    SHIFT,   0x2A, false, 0x0000},
    {"the right Control sends E0h",     "ControlRight", 0,   CONTROL, 0x1D, true,  0x0000},
};
// clang-format on

class KeyPositions : public testing::TestWithParam<Case> {};

TEST_P(KeyPositions, GiveTheUsKeyboardsCodesAndTheLayoutsCharacter) {
    const Case& c = GetParam();
    // All three kinds are held to the same row, so a release must carry the same key word as its
    // press.
    for (KeyEvent::Kind kind : {KeyEvent::PRESS, KeyEvent::REPEAT, KeyEvent::RELEASE}) {
        // A fresh event for each kind, so that a field the call leaves unset cannot pass on the
        // value from the kind before.
        KeyEvent event{};
        // An ASSERT, since the fields mean nothing once the place is refused; it ends the test for
        // this row, later kinds included.
        ASSERT_TRUE(web::keyAtPosition(c.code, kind, c.character, c.modifiers, event)) << c.what;
        EXPECT_EQ(event.kind, kind) << c.what;
        EXPECT_EQ(event.scanCode, c.scanCode) << c.what;
        EXPECT_EQ(event.extended, c.extended) << c.what;
        EXPECT_EQ(event.biosKey, c.biosKey) << c.what << ": " << std::hex << event.biosKey;
    }
}

// Each row becomes a test of its own under Table/KeyPositions, so one failing row does not stop
// the others.
INSTANTIATE_TEST_SUITE_P(Table, KeyPositions, testing::ValuesIn(CASES));

TEST(KeyPositions, PlacesWithoutAPcKeyAreRefused) {
    // The names must match exactly: "keya" differs from the accepted "KeyA" only in case.
    for (const char* code : {"MetaLeft", "ContextMenu", "IntlRo", "AudioVolumeUp", "", "keya"}) {
        KeyEvent event{};
        // A character is passed along to show that having one does not make up for an unknown
        // place.
        EXPECT_FALSE(web::keyAtPosition(code, KeyEvent::PRESS, 'a', NONE, event)) << code;
    }
}

// Every place of the main block gives a make code of its own: no two places
// send the same key.
TEST(KeyPositions, EveryPlaceHasItsOwnMakeCode) {
    // Keypad and cursor keys stay out: the check below ignores the extended flag, so NumpadEnter
    // would collide with Enter at 0x1C.
    const char* const places[] = {
        "Digit1",    "Digit2",      "Digit3",       "Digit4", "Digit5", "Digit6",    "Digit7",
        "Digit8",    "Digit9",      "Digit0",       "Minus",  "Equal",  "KeyQ",      "KeyW",
        "KeyE",      "KeyR",        "KeyT",         "KeyY",   "KeyU",   "KeyI",      "KeyO",
        "KeyP",      "BracketLeft", "BracketRight", "KeyA",   "KeyS",   "KeyD",      "KeyF",
        "KeyG",      "KeyH",        "KeyJ",         "KeyK",   "KeyL",   "Semicolon", "Quote",
        "Backquote", "Backslash",   "KeyZ",         "KeyX",   "KeyC",   "KeyV",      "KeyB",
        "KeyN",      "KeyM",        "Comma",        "Period", "Slash",  "Space",     "Escape",
        "Backspace", "Tab",         "Enter"};
    bool seen[0x80] = {};
    for (const char* code : places) {
        KeyEvent event{};
        ASSERT_TRUE(web::keyAtPosition(code, KeyEvent::PRESS, 0, NONE, event)) << code;
        // Must stop the test before the lookup below, as a code of 0x80 or more would index past
        // the end of seen.
        ASSERT_LT(event.scanCode, 0x80) << code;
        // The cast prints the code as a number; a uint8_t would be streamed as a character.
        EXPECT_FALSE(seen[event.scanCode]) << code << " repeats make code " << int(event.scanCode);
        // Marked only after the check, or each place would count as its own repeat.
        seen[event.scanCode] = true;
    }
}

}  // namespace
