// Keys by position: the make code comes from where the key sits, the
// character from the user's layout, and the BIOS's key word from both with
// the modifiers, as DOS's keyboard drivers make it.
#include "platform/hosted/key_positions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace {

// Checks the mapping from a physical key to what a PC keyboard and BIOS would give for it. Each
// table row goes through three steps: keyAtUsage finds the position, biosKeyFor combines it with
// the layout's character and the modifiers into a key word, and keyEventFor wraps position and
// word as an event. A second test checks that lookup by web name and lookup by usage number lead
// to the same entries, and that these do not share scan codes.
struct PositionCase {
    const char* what;
    // The key's number in the USB HID keyboard table, which names a place on the board and not a
    // letter: 0x1D is the US Z key whatever the layout prints on it.
    uint16_t usage;
    char32_t character;  // the layout's character without Shift (0: unknown)
    char32_t typed;      // what the layout typed (0: unknown)
    // The state while the key is pressed. A modifier key's own row has its own flag set already,
    // as with left Shift.
    bool shift, ctrl, alt, capsLock, numLock;
    // The code without the 0xE0 prefix, which the next field stands for. Enter and keypad Enter
    // both have 0x1C and differ only there.
    uint8_t makeCode;
    bool extended;
    // Usually the make code in the high byte and the character in the low byte. It is 0 for keys
    // that file nothing, such as Ctrl or Shift alone.
    uint16_t word;
    // Set only in the Ctrl+C row, which still expects its ordinary word 0x2E03 as well.
    bool interrupt;
};

// clang-format off
const PositionCase CASES[] = {
    // what                                      usage char  typed  sh     ctrl   alt    caps   num    make  E0     word    ^C
    {"German Y sits where the US Z is",          0x1D, 'y',  'y',   false, false, false, false, false, 0x2C, false, 0x2C79, false},
    {"German Z sits where the US Y is",          0x1C, 'z',  'z',   false, false, false, false, false, 0x15, false, 0x157A, false},
    {"German o-umlaut on the US semicolon",      0x33, 0xF6, 0xF6,  false, false, false, false, false, 0x27, false, 0x2794, false},
    {"the ISO key beside left Shift",            0x64, '<',  '<',   false, false, false, false, false, 0x56, false, 0x563C, false},
    {"typed text wins over the symbol",          0x04, 'a',  'A',   true,  false, false, false, false, 0x1E, false, 0x1E41, false},
    {"Shift without text: upper case",           0x04, 'a',  0,     true,  false, false, false, false, 0x1E, false, 0x1E41, false},
    {"Caps Lock without text",                   0x04, 'a',  0,     false, false, false, true,  false, 0x1E, false, 0x1E41, false},
    {"Caps Lock and Shift cancel",               0x04, 'a',  0,     true,  false, false, true,  false, 0x1E, false, 0x1E61, false},
    {"US Shift+2 without a layout",              0x1F, 0,    0,     true,  false, false, false, false, 0x03, false, 0x0340, false},
    {"Ctrl+A by the layout's letter",            0x04, 'a',  0,     false, true,  false, false, false, 0x1E, false, 0x1E01, false},
    {"Ctrl+Y on a German keyboard",              0x1D, 'y',  0,     false, true,  false, false, false, 0x2C, false, 0x2C19, false},
    {"Ctrl+C ends the run",                      0x06, 'c',  0,     false, true,  false, false, false, 0x2E, false, 0x2E03, true},
    {"Alt+1 has a word of its own",              0x1E, '1',  0,     false, false, true,  false, false, 0x02, false, 0x7800, false},
    {"Alt+X: the scan code alone",               0x1B, 'x',  0,     false, false, true,  false, false, 0x2D, false, 0x2D00, false},
    {"Enter",                                    0x28, '\r', '\r',  false, false, false, false, false, 0x1C, false, 0x1C0D, false},
    {"Ctrl+Enter",                               0x28, '\r', 0,     false, true,  false, false, false, 0x1C, false, 0x1C0A, false},
    {"keypad Enter sends E0h first",             0x58, 0,    0,     false, false, false, false, false, 0x1C, true,  0x1C0D, false},
    {"Esc",                                      0x29, 0x1B, 0,     false, false, false, false, false, 0x01, false, 0x011B, false},
    {"Tab with Shift",                           0x2B, '\t', 0,     true,  false, false, false, false, 0x0F, false, 0x0F00, false},
    {"Up in the cursor block",                   0x52, 0,    0,     false, false, false, false, false, 0x48, true,  0x4800, false},
    {"PgDn with Ctrl",                           0x4E, 0,    0,     false, true,  false, false, false, 0x51, true,  0x7600, false},
    {"keypad 8 with NumLock: a digit",           0x60, 0,    '8',   false, false, false, false, true,  0x48, false, 0x4838, false},
    {"keypad 8 without NumLock: Up",             0x60, 0,    0,     false, false, false, false, false, 0x48, false, 0x4800, false},
    {"keypad 8, NumLock and Shift: Up",          0x60, 0,    0,     true,  false, false, false, true,  0x48, false, 0x4800, false},
    {"keypad 8, Shift without NumLock: 8",       0x60, 0,    0,     true,  false, false, false, false, 0x48, false, 0x4838, false},
    {"keypad point without NumLock: Del",        0x63, 0,    0,     false, false, false, false, false, 0x53, false, 0x5300, false},
    {"keypad slash sends E0h first",             0x54, 0,    '/',   false, false, false, false, false, 0x35, true,  0x352F, false},
    {"F11: a word of the extended read only",    0x44, 0,    0,     false, false, false, false, false, 0x57, false, 0x0000, false},
    {"F1 with Shift",                            0x3A, 0,    0,     true,  false, false, false, false, 0x3B, false, 0x5400, false},
    {"left Ctrl files nothing",                  0xE0, 0,    0,     false, true,  false, false, false, 0x1D, false, 0x0000, false},
    {"right Ctrl is left Ctrl after E0h",        0xE4, 0,    0,     false, true,  false, false, false, 0x1D, true,  0x0000, false},
    {"right Alt likewise",                       0xE6, 0,    0,     false, false, true,  false, false, 0x38, true,  0x0000, false},
    {"left Shift",                               0xE1, 0,    0,     true,  false, false, false, false, 0x2A, false, 0x0000, false},
    {"Ctrl+Alt: the BIOS goes by Alt",           0x04, 'a',  0,     false, true,  true,  false, false, 0x1E, false, 0x1E00, false},
    {"Ctrl+Alt+C ends nothing",                  0x06, 'c',  0,     false, true,  true,  false, false, 0x2E, false, 0x2E00, false},
    {"Ctrl+Shift: Ctrl wins",                    0x2F, 0,    0,     true,  true,  false, false, false, 0x1A, false, 0x1A1B, false},
    {"German u-umlaut: Ctrl by the place of [",  0x2F, 0xFC, 0,     false, true,  false, false, false, 0x1A, false, 0x1A1B, false},
    {"French M beside L: Ctrl+M by its letter",  0x33, 'm',  0,     false, true,  false, false, false, 0x27, false, 0x270D, false},
    {"French M beside L: Alt+M by its letter",   0x33, 'm',  0,     false, false, true,  false, false, 0x27, false, 0x2700, false},
    {"French comma on the US M: no Ctrl word",   0x10, ',',  0,     false, true,  false, false, false, 0x32, false, 0x0000, false},
    {"Esc stays Esc whatever the layout types",  0x29, 0,    0x1B,  true,  false, false, false, false, 0x01, false, 0x011B, false},
};
// clang-format on

// The US BIOS's key words for the standard read (int 16h AH=00h) of every
// position, from the PC/AT BIOS's keyboard tables: alone, with Shift, with
// Ctrl and with Alt, NumLock and CapsLock off, no layout known. 0: the key
// gives no word there (none at all, or one that only the extended read,
// AH=10h, hands over: F11 and F12, Ctrl+Up, Alt+[ ...).
struct BiosRow {
    const char* code;
    uint8_t makeCode;
    bool extended;
    uint16_t plain, shift, ctrl, alt;
};

// clang-format off
const BiosRow US_BIOS[] = {
    // code            make  E0     plain   shift   ctrl    alt
    {"KeyA",           0x1E, false, 0x1E61, 0x1E41, 0x1E01, 0x1E00},
    {"KeyB",           0x30, false, 0x3062, 0x3042, 0x3002, 0x3000},
    {"KeyC",           0x2E, false, 0x2E63, 0x2E43, 0x2E03, 0x2E00},
    {"KeyD",           0x20, false, 0x2064, 0x2044, 0x2004, 0x2000},
    {"KeyE",           0x12, false, 0x1265, 0x1245, 0x1205, 0x1200},
    {"KeyF",           0x21, false, 0x2166, 0x2146, 0x2106, 0x2100},
    {"KeyG",           0x22, false, 0x2267, 0x2247, 0x2207, 0x2200},
    {"KeyH",           0x23, false, 0x2368, 0x2348, 0x2308, 0x2300},
    {"KeyI",           0x17, false, 0x1769, 0x1749, 0x1709, 0x1700},
    {"KeyJ",           0x24, false, 0x246A, 0x244A, 0x240A, 0x2400},
    {"KeyK",           0x25, false, 0x256B, 0x254B, 0x250B, 0x2500},
    {"KeyL",           0x26, false, 0x266C, 0x264C, 0x260C, 0x2600},
    {"KeyM",           0x32, false, 0x326D, 0x324D, 0x320D, 0x3200},
    {"KeyN",           0x31, false, 0x316E, 0x314E, 0x310E, 0x3100},
    {"KeyO",           0x18, false, 0x186F, 0x184F, 0x180F, 0x1800},
    {"KeyP",           0x19, false, 0x1970, 0x1950, 0x1910, 0x1900},
    {"KeyQ",           0x10, false, 0x1071, 0x1051, 0x1011, 0x1000},
    {"KeyR",           0x13, false, 0x1372, 0x1352, 0x1312, 0x1300},
    {"KeyS",           0x1F, false, 0x1F73, 0x1F53, 0x1F13, 0x1F00},
    {"KeyT",           0x14, false, 0x1474, 0x1454, 0x1414, 0x1400},
    {"KeyU",           0x16, false, 0x1675, 0x1655, 0x1615, 0x1600},
    {"KeyV",           0x2F, false, 0x2F76, 0x2F56, 0x2F16, 0x2F00},
    {"KeyW",           0x11, false, 0x1177, 0x1157, 0x1117, 0x1100},
    {"KeyX",           0x2D, false, 0x2D78, 0x2D58, 0x2D18, 0x2D00},
    {"KeyY",           0x15, false, 0x1579, 0x1559, 0x1519, 0x1500},
    {"KeyZ",           0x2C, false, 0x2C7A, 0x2C5A, 0x2C1A, 0x2C00},
    {"Digit1",         0x02, false, 0x0231, 0x0221, 0,      0x7800},
    {"Digit2",         0x03, false, 0x0332, 0x0340, 0x0300, 0x7900},
    {"Digit3",         0x04, false, 0x0433, 0x0423, 0,      0x7A00},
    {"Digit4",         0x05, false, 0x0534, 0x0524, 0,      0x7B00},
    {"Digit5",         0x06, false, 0x0635, 0x0625, 0,      0x7C00},
    {"Digit6",         0x07, false, 0x0736, 0x075E, 0x071E, 0x7D00},
    {"Digit7",         0x08, false, 0x0837, 0x0826, 0,      0x7E00},
    {"Digit8",         0x09, false, 0x0938, 0x092A, 0,      0x7F00},
    {"Digit9",         0x0A, false, 0x0A39, 0x0A28, 0,      0x8000},
    {"Digit0",         0x0B, false, 0x0B30, 0x0B29, 0,      0x8100},
    {"Minus",          0x0C, false, 0x0C2D, 0x0C5F, 0x0C1F, 0x8200},
    {"Equal",          0x0D, false, 0x0D3D, 0x0D2B, 0,      0x8300},
    {"Enter",          0x1C, false, 0x1C0D, 0x1C0D, 0x1C0A, 0},
    {"Escape",         0x01, false, 0x011B, 0x011B, 0x011B, 0},
    {"Backspace",      0x0E, false, 0x0E08, 0x0E08, 0x0E7F, 0},
    {"Tab",            0x0F, false, 0x0F09, 0x0F00, 0,      0},
    {"Space",          0x39, false, 0x3920, 0x3920, 0x3920, 0x3920},
    {"BracketLeft",    0x1A, false, 0x1A5B, 0x1A7B, 0x1A1B, 0},
    {"BracketRight",   0x1B, false, 0x1B5D, 0x1B7D, 0x1B1D, 0},
    {"Backslash",      0x2B, false, 0x2B5C, 0x2B7C, 0x2B1C, 0},
    {"IntlHash",       0x2B, false, 0x2B5C, 0x2B7C, 0x2B1C, 0},
    {"Semicolon",      0x27, false, 0x273B, 0x273A, 0,      0},
    {"Quote",          0x28, false, 0x2827, 0x2822, 0,      0},
    {"Backquote",      0x29, false, 0x2960, 0x297E, 0,      0},
    {"Comma",          0x33, false, 0x332C, 0x333C, 0,      0},
    {"Period",         0x34, false, 0x342E, 0x343E, 0,      0},
    {"Slash",          0x35, false, 0x352F, 0x353F, 0,      0},
    {"IntlBackslash",  0x56, false, 0x565C, 0x567C, 0,      0},
    {"F1",             0x3B, false, 0x3B00, 0x5400, 0x5E00, 0x6800},
    {"F2",             0x3C, false, 0x3C00, 0x5500, 0x5F00, 0x6900},
    {"F3",             0x3D, false, 0x3D00, 0x5600, 0x6000, 0x6A00},
    {"F4",             0x3E, false, 0x3E00, 0x5700, 0x6100, 0x6B00},
    {"F5",             0x3F, false, 0x3F00, 0x5800, 0x6200, 0x6C00},
    {"F6",             0x40, false, 0x4000, 0x5900, 0x6300, 0x6D00},
    {"F7",             0x41, false, 0x4100, 0x5A00, 0x6400, 0x6E00},
    {"F8",             0x42, false, 0x4200, 0x5B00, 0x6500, 0x6F00},
    {"F9",             0x43, false, 0x4300, 0x5C00, 0x6600, 0x7000},
    {"F10",            0x44, false, 0x4400, 0x5D00, 0x6700, 0x7100},
    {"F11",            0x57, false, 0,      0,      0,      0},
    {"F12",            0x58, false, 0,      0,      0,      0},
    {"Insert",         0x52, true,  0x5200, 0x5200, 0,      0},
    {"Delete",         0x53, true,  0x5300, 0x5300, 0,      0},
    {"Home",           0x47, true,  0x4700, 0x4700, 0x7700, 0},
    {"End",            0x4F, true,  0x4F00, 0x4F00, 0x7500, 0},
    {"PageUp",         0x49, true,  0x4900, 0x4900, 0x8400, 0},
    {"PageDown",       0x51, true,  0x5100, 0x5100, 0x7600, 0},
    {"ArrowUp",        0x48, true,  0x4800, 0x4800, 0,      0},
    {"ArrowDown",      0x50, true,  0x5000, 0x5000, 0,      0},
    {"ArrowLeft",      0x4B, true,  0x4B00, 0x4B00, 0x7300, 0},
    {"ArrowRight",     0x4D, true,  0x4D00, 0x4D00, 0x7400, 0},
    {"NumpadDivide",   0x35, true,  0x352F, 0x352F, 0,      0},
    {"NumpadMultiply", 0x37, false, 0x372A, 0x372A, 0,      0},
    {"NumpadSubtract", 0x4A, false, 0x4A2D, 0x4A2D, 0,      0},
    {"NumpadAdd",      0x4E, false, 0x4E2B, 0x4E2B, 0,      0},
    {"NumpadEnter",    0x1C, true,  0x1C0D, 0x1C0D, 0x1C0A, 0},
    {"Numpad7",        0x47, false, 0x4700, 0x4737, 0x7700, 0},
    {"Numpad8",        0x48, false, 0x4800, 0x4838, 0,      0},
    {"Numpad9",        0x49, false, 0x4900, 0x4939, 0x8400, 0},
    {"Numpad4",        0x4B, false, 0x4B00, 0x4B34, 0x7300, 0},
    {"Numpad5",        0x4C, false, 0,      0x4C35, 0,      0},
    {"Numpad6",        0x4D, false, 0x4D00, 0x4D36, 0x7400, 0},
    {"Numpad1",        0x4F, false, 0x4F00, 0x4F31, 0x7500, 0},
    {"Numpad2",        0x50, false, 0x5000, 0x5032, 0,      0},
    {"Numpad3",        0x51, false, 0x5100, 0x5133, 0x7600, 0},
    {"Numpad0",        0x52, false, 0x5200, 0x5230, 0,      0},
    {"NumpadDecimal",  0x53, false, 0x5300, 0x532E, 0,      0},
    {"CapsLock",       0x3A, false, 0,      0,      0,      0},
    {"NumLock",        0x45, false, 0,      0,      0,      0},
    {"ScrollLock",     0x46, false, 0,      0,      0,      0},
    {"ShiftLeft",      0x2A, false, 0,      0,      0,      0},
    {"ShiftRight",     0x36, false, 0,      0,      0,      0},
    {"ControlLeft",    0x1D, false, 0,      0,      0,      0},
    {"ControlRight",   0x1D, true,  0,      0,      0,      0},
    {"AltLeft",        0x38, false, 0,      0,      0,      0},
    {"AltRight",       0x38, true,  0,      0,      0,      0},
};

// With NumLock on, the keypad's digit keys: digits alone, cursor keys with
// Shift (the centre key then gives nothing). Ctrl and Alt are as without it.
const BiosRow US_BIOS_NUMLOCK[] = {
    {"Numpad7",        0x47, false, 0x4737, 0x4700, 0x7700, 0},
    {"Numpad8",        0x48, false, 0x4838, 0x4800, 0,      0},
    {"Numpad9",        0x49, false, 0x4939, 0x4900, 0x8400, 0},
    {"Numpad4",        0x4B, false, 0x4B34, 0x4B00, 0x7300, 0},
    {"Numpad5",        0x4C, false, 0x4C35, 0,      0,      0},
    {"Numpad6",        0x4D, false, 0x4D36, 0x4D00, 0x7400, 0},
    {"Numpad1",        0x4F, false, 0x4F31, 0x4F00, 0x7500, 0},
    {"Numpad2",        0x50, false, 0x5032, 0x5000, 0,      0},
    {"Numpad3",        0x51, false, 0x5133, 0x5100, 0x7600, 0},
    {"Numpad0",        0x52, false, 0x5230, 0x5200, 0,      0},
    {"NumpadDecimal",  0x53, false, 0x532E, 0x5300, 0,      0},
};
// clang-format on

uint16_t usWord(const hosted::KeyPosition& position, bool shift, bool ctrl, bool alt, bool numLock,
                bool capsLock) {
    hosted::KeyModifiers modifiers;
    modifiers.shift = shift;
    modifiers.ctrl = ctrl;
    modifiers.alt = alt;
    modifiers.numLock = numLock;
    modifiers.capsLock = capsLock;
    return hosted::biosKeyFor(position, 0, 0, modifiers).word;
}

void expectRow(const BiosRow& row, bool numLock) {
    SCOPED_TRACE(row.code);
    const hosted::KeyPosition* position = hosted::keyWithCode(row.code);
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(position->makeCode, row.makeCode);
    EXPECT_EQ(position->extended, row.extended);
    EXPECT_EQ(usWord(*position, false, false, false, numLock, false), row.plain) << "alone";
    EXPECT_EQ(usWord(*position, true, false, false, numLock, false), row.shift) << "Shift";
    EXPECT_EQ(usWord(*position, false, true, false, numLock, false), row.ctrl) << "Ctrl";
    EXPECT_EQ(usWord(*position, false, false, true, numLock, false), row.alt) << "Alt";
}

TEST(KeyPositions, EveryPositionHasTheUsBiosWords) {
    std::set<std::string> listed;
    for (const BiosRow& row : US_BIOS) {
        listed.insert(row.code);
        expectRow(row, false);
    }
    for (uint16_t usage = 0; usage < 256; ++usage) {
        if (const hosted::KeyPosition* position = hosted::keyAtUsage(usage)) {
            EXPECT_EQ(listed.count(position->code), 1u) << position->code << " has no row";
        }
    }
}

TEST(KeyPositions, NumLockTurnsTheKeypadToDigits) {
    for (const BiosRow& row : US_BIOS_NUMLOCK) {
        expectRow(row, true);
    }
    // The keypad's other keys and the cursor block do not follow NumLock.
    for (const char* code : {"NumpadDivide", "NumpadMultiply", "NumpadEnter", "ArrowUp", "Home"}) {
        for (const BiosRow& row : US_BIOS) {
            if (std::string(row.code) == code) {
                expectRow(row, true);
            }
        }
    }
}

TEST(KeyPositions, CapsLockTurnsLettersOnly) {
    for (const BiosRow& row : US_BIOS) {
        SCOPED_TRACE(row.code);
        const hosted::KeyPosition* position = hosted::keyWithCode(row.code);
        ASSERT_NE(position, nullptr);
        const uint8_t character = row.plain & 0xFF;
        const bool letter = character >= 'a' && character <= 'z';
        EXPECT_EQ(usWord(*position, false, false, false, false, true),
                  letter ? row.shift : row.plain);
        EXPECT_EQ(usWord(*position, true, false, false, false, true),
                  letter ? row.plain : row.shift);
        EXPECT_EQ(usWord(*position, false, true, false, false, true), row.ctrl);
        EXPECT_EQ(usWord(*position, false, false, true, false, true), row.alt);
    }
}

TEST(KeyPositions, MakeCodeByPositionCharacterByLayout) {
    for (const PositionCase& c : CASES) {
        // Adds the row's description to a failure message, since all rows share the same checks.
        SCOPED_TRACE(c.what);
        const hosted::KeyPosition* position = hosted::keyAtUsage(c.usage);
        // The pointer is dereferenced below, so a missing position ends the test here and the
        // later rows do not run.
        ASSERT_NE(position, nullptr);
        EXPECT_EQ(position->makeCode, c.makeCode);
        EXPECT_EQ(position->extended, c.extended);
        hosted::KeyModifiers modifiers;
        modifiers.shift = c.shift;
        modifiers.ctrl = c.ctrl;
        modifiers.alt = c.alt;
        modifiers.capsLock = c.capsLock;
        modifiers.numLock = c.numLock;
        // Typed text comes first: 'a' typed as 'A' gives 0x1E41. Without it, Shift and Caps Lock
        // decide the case, and both together cancel out to 0x1E61. Ctrl keeps the low five bits of
        // a letter, so 'y' (0x79) becomes 0x19. Characters outside ASCII turn into the DOS code
        // page's byte, as 0xF6 does into 0x94.
        const hosted::BiosKey key = hosted::biosKeyFor(*position, c.character, c.typed, modifiers);
        // The high byte is not always the make code: Alt+1 expects 0x78 over make code 0x02,
        // Ctrl+PgDn 0x76 over 0x51, and F11 0x85 over 0x57. The message repeats the word in
        // hexadecimal, to match the table.
        EXPECT_EQ(key.word, c.word) << std::hex << key.word;
        EXPECT_EQ(key.interrupt, c.interrupt);
        // The event takes its scan code and prefix flag from the position and not from the word,
        // so F11 still sends 0x57 though its word starts with 0x85.
        const hosted::KeyEvent event =
            hosted::keyEventFor(*position, hosted::KeyEvent::REPEAT, key.word);
        EXPECT_EQ(event.kind, hosted::KeyEvent::REPEAT);
        EXPECT_EQ(event.scanCode, c.makeCode);
        EXPECT_EQ(event.extended, c.extended);
    }
}

TEST(KeyPositions, WebNamesAndUsagesNameTheSamePositions) {
    // These compare addresses, so both lookups have to return the very same entry and not an equal
    // copy.
    EXPECT_EQ(hosted::keyWithCode("KeyZ"), hosted::keyAtUsage(0x1D));
    EXPECT_EQ(hosted::keyWithCode("NumpadEnter"), hosted::keyAtUsage(0x58));
    // Unknown names and usages give a null pointer, which callers have to test for before using
    // the position.
    EXPECT_EQ(hosted::keyWithCode("NoSuchKey"), nullptr);
    EXPECT_EQ(hosted::keyAtUsage(0x00), nullptr);
    EXPECT_EQ(hosted::keyAtUsage(0xE3), nullptr) << "a PC keyboard has no logo key";
    // Each position sends a code of its own, but for the two spellings of
    // the key beside Enter (ANSI and ISO keyboards).
    std::set<std::pair<uint8_t, bool>> seen;
    // Goes through every usage from 0 to 255 and skips the gaps, so a newly added position in that
    // range is checked without a change here.
    for (uint16_t usage = 0; usage < 256; ++usage) {
        const hosted::KeyPosition* position = hosted::keyAtUsage(usage);
        // Usage 0x32 is the second spelling of the key beside Enter. It shares its code with the
        // other one, so the insertion below would fail for it.
        if (position == nullptr || usage == 0x32) {
            continue;
        }
        // The prefix flag is part of the pair, so 0x1C with and without 0xE0 counts as two codes.
        // The insertion reports false if an earlier usage already sent the same pair.
        EXPECT_TRUE(seen.insert({position->makeCode, position->extended}).second) << position->code;
        // The way back from name to position must end at the same entry. If two positions had the
        // same name, one of them would fail here.
        EXPECT_EQ(hosted::keyWithCode(position->code), position);
    }
}

}  // namespace
