// The setting menus: device, sampling rate, port, IRQ, DMA channel.
#pragma once

#include <stdint.h>

#include "screen/list.h"

constexpr uint8_t KIND_BLASTER = 0;
constexpr uint8_t KIND_GUS = 1;
constexpr uint8_t KIND_SILENCE = 2;

extern const ListItem deviceItems[9];
extern const uint8_t deviceKind[8];
extern const ListItem rateItems[13];
extern const ListItem serialPortItems[4];
extern const ListItem& usePreviousItem;

void chooseDevice();
void chooseRate();
void choosePort();
void chooseIrq();
void chooseDma();
