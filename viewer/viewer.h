// The info viewer: inertial scrolling under its own keyboard interrupt handler.
#pragma once

#include <stdint.h>

#include "common/text.h"

// The one byte shared with the keyboard interrupt handler.
extern volatile uint8_t pendingScanCode;

void runInfoViewer();
void drawInfoLine(int16_t row, CountedString<80> text);
void viewerKeyHandler();
