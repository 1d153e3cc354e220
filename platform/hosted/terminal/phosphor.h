// What a person sees on a VGA, where a terminal cannot show it frame by
// frame. The logo transitions show two pictures on alternate frames (the
// display start jumps back and forth between two pages); at 70 frames a
// second a CRT's phosphor and the eye merge them into one steady double
// image. A terminal redrawn that fast flickers and tears instead, so while
// the display alternates, the terminal is given the two pictures together.
#pragma once

#include <cstdint>

#include "platform/hosted/frontend.h"
#include "platform/hosted/terminal/screen.h"

namespace terminal {

struct SeenFrame {
    hosted::Frame frame;
    hosted::FrameCells text;
};

struct Phosphor {
    // The last two frames presented, newest first.
    SeenFrame recent[2];
    int recentCount;
    // The start address before recent[1], to tell alternation from a steady
    // scroll (which must not leave a trail).
    uint16_t earlierStart;
    uint64_t earlierNumber;
    bool haveEarlierStart;
};

// Takes the frame presented now, with the rows of text it shows, and gives
// the picture to show for it; true when that picture merges it with the
// frame before. Presenting the same frame number again replaces that frame.
bool seenPicture(Phosphor& phosphor, const hosted::Frame& frame, const hosted::FrameCells& text,
                 Picture& picture);

// Forgets the frames (after a mode set: a new picture starts).
void resetPhosphor(Phosphor& phosphor);

}  // namespace terminal
