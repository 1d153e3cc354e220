// Owns the selection list: the one menuList that every menu refills, and the
// loop that draws it, moves its cursor by the keyboard and returns a choice.
#include "screen/list.h"

#include "screen/draw.h"
#include "screen/primitives.h"

// Zero at load time: an empty list, as every menu finds it before its first
// clear.
SelectionList menuList;

namespace {

enum class Action : uint8_t { HOME, UP, PAGE_UP, END, DOWN, PAGE_DOWN, CHOOSE, ESCAPE };
enum class Skip : uint8_t { NONE, UP, DOWN };

constexpr int16_t ANY_SCAN_CODE = -1;

struct KeyBinding {
    uint8_t character;
    int16_t scanCode;  // ANY_SCAN_CODE: the character alone decides
    Action action;
    Skip skip;
};

// A scan code counts only for keys without a character. The digits act on
// their character alone, so the main keyboard's digits work as well as the
// keypad's with Num Lock on; they copy the keypad's arrows (7 Home, 8 Up, 9
// PgUp, 1 End, 2 Down, 3 PgDn).
constexpr uint8_t CHAR_NONE = 0;
constexpr uint8_t CHAR_LINE_FEED = 10;  // Ctrl+Enter
constexpr uint8_t CHAR_RETURN = 13;
constexpr uint8_t CHAR_ESC = 27;
constexpr uint8_t CHAR_SPACE = 32;

// clang-format off
constexpr KeyBinding keyBindings[] = {
    // character       scan code      action             skip
    {CHAR_NONE,        SCAN_HOME,     Action::HOME,      Skip::DOWN},
    {CHAR_NONE,        SCAN_UP,       Action::UP,        Skip::UP},
    {CHAR_NONE,        SCAN_PGUP,     Action::PAGE_UP,   Skip::UP},
    {CHAR_NONE,        SCAN_END,      Action::END,       Skip::UP},
    {CHAR_NONE,        SCAN_DOWN,     Action::DOWN,      Skip::DOWN},
    {CHAR_NONE,        SCAN_PGDN,     Action::PAGE_DOWN, Skip::DOWN},
    {'7',              ANY_SCAN_CODE, Action::HOME,      Skip::DOWN},
    {'8',              ANY_SCAN_CODE, Action::UP,        Skip::UP},
    {'9',              ANY_SCAN_CODE, Action::PAGE_UP,   Skip::UP},
    {'1',              ANY_SCAN_CODE, Action::END,       Skip::UP},
    {'2',              ANY_SCAN_CODE, Action::DOWN,      Skip::DOWN},
    {'3',              ANY_SCAN_CODE, Action::PAGE_DOWN, Skip::DOWN},
    {CHAR_RETURN,      ANY_SCAN_CODE, Action::CHOOSE,    Skip::NONE},
    {CHAR_LINE_FEED,   ANY_SCAN_CODE, Action::CHOOSE,    Skip::NONE},
    {CHAR_SPACE,       ANY_SCAN_CODE, Action::CHOOSE,    Skip::NONE},
    {CHAR_ESC,         ANY_SCAN_CODE, Action::ESCAPE,    Skip::NONE},
};
// clang-format on
constexpr unsigned KEY_BINDING_COUNT = 16;
static_assert(sizeof(keyBindings) / sizeof(keyBindings[0]) == KEY_BINDING_COUNT,
              "one binding per key the list knows");

constexpr int16_t PAGE_STEP = 5;

// Nine blanks put the item's text at column 17 inside the line's colour bar.
constexpr uint8_t ITEM_INDENT = 9;

const KeyBinding* bindingFor(uint16_t key) {
    const uint8_t character = static_cast<uint8_t>(key & 0xFF);
    const uint8_t scanCode = static_cast<uint8_t>(key >> 8);
    for (const KeyBinding& binding : keyBindings) {
        if (binding.character != character) {
            continue;
        }
        if (binding.scanCode == ANY_SCAN_CODE || binding.scanCode == scanCode) {
            return &binding;
        }
    }
    return nullptr;
}

// Positions above count hold stale data; count itself never exceeds the
// capacity through add, but a list filled some other way must not make the
// loop read past the arrays.
int16_t usedCount(const SelectionList& list) {
    return static_cast<int16_t>(list.count < LIST_CAPACITY ? list.count : LIST_CAPACITY);
}

bool hasEnabledItem(const SelectionList& list, int16_t count) {
    for (int16_t i = 1; i <= count; ++i) {
        if (list.enabled[i] != 0) {
            return true;
        }
    }
    return false;
}

void drawItems(const SelectionList& list, int16_t count, int16_t cursor) {
    for (int16_t i = 1; i <= count; ++i) {
        Text255 line{};
        for (uint8_t b = 0; b < ITEM_INDENT; ++b) {
            appendChar(line, ' ');
        }
        appendCounted(line, list.items[i].text);
        uint8_t attribute = ATTR_DISABLED;
        if (i == cursor) {
            attribute = ATTR_SELECTED;
        } else if (list.enabled[i] != 0) {
            attribute = ATTR_NORMAL;
        }
        drawListLine(line, attribute, static_cast<uint8_t>(i - 1));
    }
}

int16_t moved(Action action, int16_t cursor, int16_t count) {
    switch (action) {
        case Action::HOME:
            return 1;
        case Action::UP:
            return static_cast<int16_t>(cursor - 1);
        case Action::PAGE_UP:
            return static_cast<int16_t>(cursor <= PAGE_STEP ? 1 : cursor - PAGE_STEP);
        case Action::END:
            return count;
        case Action::DOWN:
            return static_cast<int16_t>(cursor + 1);
        case Action::PAGE_DOWN:
            return cursor <= count - PAGE_STEP ? static_cast<int16_t>(cursor + PAGE_STEP) : count;
        case Action::CHOOSE:
        case Action::ESCAPE:
            break;
    }
    return cursor;
}

int16_t wrapped(int16_t cursor, int16_t count) {
    if (cursor > count) {
        return 1;
    }
    if (cursor < 1) {
        return count;
    }
    return cursor;
}

// Ends because run only gets here with at least one enabled item.
int16_t skipped(const SelectionList& list, int16_t cursor, int16_t count, Skip skip) {
    if (skip == Skip::NONE) {
        return cursor;
    }
    const int16_t step = skip == Skip::UP ? -1 : 1;
    while (list.enabled[cursor] == 0) {
        cursor = wrapped(static_cast<int16_t>(cursor + step), count);
    }
    return cursor;
}

}  // namespace

void clear(SelectionList& list) {
    list.count = 0;
}

void add(SelectionList& list, const ListItem& item, bool enabled) {
    if (list.count >= LIST_CAPACITY) {
        return;
    }
    ++list.count;
    list.items[list.count] = item;
    list.enabled[list.count] = enabled ? 1 : 0;
}

uint16_t run(SelectionList& list, uint16_t initialValue) {
    const int16_t count = usedCount(list);
    // With nothing the cursor may rest on, no key could ever choose: give
    // the caller "no choice" at once instead of waiting forever.
    if (!hasEnabledItem(list, count)) {
        return NO_CHOICE;
    }
    int16_t cursor = 1;
    for (int16_t i = 1; i <= count; ++i) {
        if (list.items[i].value == initialValue) {
            cursor = i;
        }
    }
    for (;;) {
        drawItems(list, count, cursor);
        const KeyBinding* binding = bindingFor(readKey());
        if (binding == nullptr) {
            continue;
        }
        if (binding->action == Action::CHOOSE) {
            return list.items[cursor].value;
        }
        if (binding->action == Action::ESCAPE) {
            return NO_CHOICE;
        }
        cursor = wrapped(moved(binding->action, cursor, count), count);
        cursor = skipped(list, cursor, count, binding->skip);
    }
}
