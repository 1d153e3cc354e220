// Keys by position: the make code comes from where the key sits, the
// character from the user's layout, and the BIOS's key word from both with
// the modifiers, as DOS's keyboard drivers make it.
#include "platform/hosted/key_positions.h"

#include <gtest/gtest.h>

#include <set>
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
    {"F11: the BIOS's own word",                 0x44, 0,    0,     false, false, false, false, false, 0x57, false, 0x8500, false},
    {"F1 with Shift",                            0x3A, 0,    0,     true,  false, false, false, false, 0x3B, false, 0x5400, false},
    {"left Ctrl files nothing",                  0xE0, 0,    0,     false, true,  false, false, false, 0x1D, false, 0x0000, false},
    {"right Ctrl is left Ctrl after E0h",        0xE4, 0,    0,     false, true,  false, false, false, 0x1D, true,  0x0000, false},
    {"right Alt likewise",                       0xE6, 0,    0,     false, false, true,  false, false, 0x38, true,  0x0000, false},
    {"left Shift",                               0xE1, 0,    0,     true,  false, false, false, false, 0x2A, false, 0x0000, false},
};
// clang-format on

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
