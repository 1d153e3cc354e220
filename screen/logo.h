// The logo screen and the two transitions that slide the menu screen in and out.
#pragma once

#include <stdint.h>

#include "screen/draw.h"

extern const uint8_t logoScreen[PAGE_SIZE];

constexpr uint16_t MOTION_CAPACITY = 100;

// Positions 1 to 100; index 0 unused.
struct MotionTable {
    int16_t values[MOTION_CAPACITY + 1];
    uint16_t count;
};

extern MotionTable motionTable;
extern bool scrollPhase;

void buildMotionTable();
void alternateScroll(int16_t scanLine);
void showIntro();
void showOutro();
