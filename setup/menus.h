// The setting menus: device, sampling rate, port, IRQ, DMA channel.
#pragma once

#include <stdint.h>

#include "screen/list.h"

constexpr uint8_t KIND_BLASTER = 0;
constexpr uint8_t KIND_GUS = 1;
constexpr uint8_t KIND_SILENCE = 2;

extern const ListItem deviceItems[];
extern const uint8_t deviceKind[];
extern const ListItem rateItems[];
extern const ListItem serialPortItems[];
extern const ListItem& usePreviousItem;

void chooseDevice();
void chooseRate();
void choosePort();
void chooseIrq();
void chooseDma();
