// The keys of the PC keyboard that give no character of their own (the
// cursor block, the function keys, the numeric keypad by its two faces):
// their set 1 make codes and the BIOS key words each gives alone and with
// Shift, Ctrl or Alt. The terminal's key decoder gives them to the sequences
// a terminal sends; keys by position (key_positions.cpp) to the places a
// window or a page reports.
#pragma once

#include <cstdint>

#include "platform/hosted/us_keyboard.h"

namespace hosted {
namespace pc_keys {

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
    {KEYPAD_BEGIN,   0x4C,        false, 0x4C00, 0x4C35, 0x8F00, 0x4C00},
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
            (cursorBlock && !inCursorBlock(key.scanCode))) {
            return false;
        }
    }
    return true;
}
static_assert(prefixesAsOnTheKeyboard(), "the E0h column is the keyboard's");

}  // namespace pc_keys
}  // namespace hosted
