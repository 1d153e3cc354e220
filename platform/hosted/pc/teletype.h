// The BIOS teletype (int 10h AH=0Eh) in text mode 3, page 0: how a PC puts
// console text on its screen. DOS writes its console output through it; so
// does everything that pictures the PC's screen with that text on it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hosted {

struct TeletypeCursor {
    int row = 0;
    int column = 0;
};

// Writes `bytes` into `textMemory` (the 80x25 page at its start) as the BIOS
// teletype does: CR returns to column 0, LF goes down a row, backspace goes
// left (never past column 0, erasing nothing), the bell sounds and moves
// nothing; every other byte is a glyph written over the cell's character,
// keeping its attribute. The cursor wraps at column 80; below the last row
// the page scrolls up and the new bottom row is blank in the attribute of
// the cell under the cursor.
void teletypeWrite(uint8_t* textMemory, TeletypeCursor& cursor, const uint8_t* bytes, size_t count);

}  // namespace hosted
