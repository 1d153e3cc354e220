// The colours of the emulated VGA, for everything that shows its picture
// (the terminal, the PNG pictures).
#pragma once

#include <cstdint>

namespace hosted {

struct Rgb {
    uint8_t red, green, blue;
};

constexpr int VGA_COLOUR_COUNT = 16;

// What the BIOS loads into the DAC for the text modes, indexed by an
// attribute's colour number: 1 is blue and 4 red (the IBM order, not the ANSI
// order of terminals), and 6 is brown, because the DAC halves its green.
// clang-format off
inline constexpr Rgb VGA_COLOURS[] = {
    {0x00, 0x00, 0x00},  //  0 black
    {0x00, 0x00, 0xAA},  //  1 blue
    {0x00, 0xAA, 0x00},  //  2 green
    {0x00, 0xAA, 0xAA},  //  3 cyan
    {0xAA, 0x00, 0x00},  //  4 red
    {0xAA, 0x00, 0xAA},  //  5 magenta
    {0xAA, 0x55, 0x00},  //  6 brown
    {0xAA, 0xAA, 0xAA},  //  7 light grey
    {0x55, 0x55, 0x55},  //  8 dark grey
    {0x55, 0x55, 0xFF},  //  9 light blue
    {0x55, 0xFF, 0x55},  // 10 light green
    {0x55, 0xFF, 0xFF},  // 11 light cyan
    {0xFF, 0x55, 0x55},  // 12 light red
    {0xFF, 0x55, 0xFF},  // 13 light magenta
    {0xFF, 0xFF, 0x55},  // 14 yellow
    {0xFF, 0xFF, 0xFF},  // 15 white
};
// clang-format on
static_assert(sizeof VGA_COLOURS / sizeof VGA_COLOURS[0] == VGA_COLOUR_COUNT, "16 colours");

}  // namespace hosted
