// The selection list widget and the program's one list, menuList.
#pragma once

#include <stdint.h>

#include "common/text.h"

constexpr uint16_t NO_CHOICE = 0xFFFF;  // -1: Esc, or "use the previous setting"
constexpr uint16_t LIST_CAPACITY = 20;

struct __attribute__((packed)) ListItem {
    CountedString<60> text;
    uint16_t value;
};
static_assert(sizeof(ListItem) == 63, "a list item is 63 bytes, packed");

constexpr ListItem makeItem(const char* text, uint16_t value) {
    return ListItem{makeCounted<60>(text), value};
}

// Positions 1 to 20; index 0 of both arrays is unused.
struct SelectionList {
    ListItem items[LIST_CAPACITY + 1];
    uint8_t enabled[LIST_CAPACITY + 1];
    uint16_t count;
};

extern SelectionList menuList;

void clear(SelectionList& list);
void add(SelectionList& list, const ListItem& item, bool enabled);
uint16_t run(SelectionList& list, uint16_t initialValue);
