// tunepick: the music selector. It owns the menu of the three shipped modules
// and the names of their slots, and brings the chosen module under the one
// name the demo's player loads. Which module is active is recorded nowhere
// but in the directory: the slot whose name is missing is the one standing
// under skywhirl.mod.
//
// Every step is a DOS rename, which never replaces an existing name: a failed
// rename leaves both files as they were, so whatever state the directory is
// in, no module is ever overwritten or lost.
#include <stdint.h>

#include "platform/platform.h"

namespace {

constexpr uint8_t VIDEO_MODE_TEXT_80X25 = 3;

constexpr char KEY_FIRST_MODULE = '1';
constexpr char KEY_NO_SOUND_CARD = '4';

constexpr int SLOT_COUNT = 3;

// The three slot names share one length and sit in 10-byte fields.
constexpr int SLOT_NAME_FIELD = 10;
constexpr char slotNames[][SLOT_NAME_FIELD] = {"sw7_1.mod", "sw7_2.mod", "sw7_3.mod"};
static_assert(sizeof(slotNames) / sizeof(slotNames[0]) == SLOT_COUNT, "one name per slot");

constexpr char ACTIVE_NAME[] = "skywhirl.mod";

struct Module {
    const char* title;
    const char* author;
    bool needsGus;  // played only by the Gravis Ultrasound driver
};

// clang-format off
constexpr Module modules[] = {
//   title                     author              needsGus
    {"Kite Over Kestrel Bay",  "Pip Marrowlight",  false},
    {"Copper Moth Waltz",      "Odile Brassfinch", false},
    {"Stormglass Reel",        "Tibor Ferrowind",  true},
};
// clang-format on
static_assert(sizeof(modules) / sizeof(modules[0]) == SLOT_COUNT, "one module per slot");

// The menu's layout, columns counted from 1: the entry numbers stand one
// below the other in column 32, the titles fill a 24-character field from
// column 35, and "by" stands in column 59.
constexpr char HEADING[] = "Melyik zen\x82t v\xA0lasztod:";  // é 82h, á A0h
constexpr char NO_CARD_ENTRY[] = "4. Nincs is hangk\xA0rty\xA0m!";
constexpr char GUS_MARK[] = " (GUS!)";
constexpr char BY[] = "by ";
constexpr int ENTRY_COLUMN = 32;
constexpr int TITLE_FIELD = 24;
// DOS prints up to the "$"; each line ends in LF CR, which a console shows
// as a new line.
constexpr char LINE_END[] = "\n\r";
constexpr char TEXT_END = '$';

constexpr int textLength(const char* text) {
    int n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

static_assert(textLength(HEADING) < ENTRY_COLUMN - 1, "the heading ends before the entries");

constexpr int titleLength(const Module& module) {
    return textLength(module.title) + (module.needsGus ? textLength(GUS_MARK) : 0);
}

constexpr bool titlesFit() {
    for (const Module& module : modules) {
        if (titleLength(module) >= TITLE_FIELD) {  // a blank must stay in front of "by"
            return false;
        }
    }
    return true;
}
static_assert(titlesFit(), "every title leaves a blank before \"by\"");

constexpr int menuTextLength() {
    int n = (ENTRY_COLUMN - 1) * (SLOT_COUNT + 1) + textLength(NO_CARD_ENTRY);
    for (const Module& module : modules) {
        n += 3 + TITLE_FIELD + textLength(BY) + textLength(module.author);
    }
    return n + textLength(LINE_END) * (SLOT_COUNT + 1) + 1;
}

struct MenuText {
    char bytes[menuTextLength()];
};

struct MenuWriter {
    MenuText text;
    int at;
    int lineStart;

    constexpr void put(char c) { text.bytes[at++] = c; }
    constexpr void put(const char* s) {
        for (int i = 0; s[i] != 0; ++i) {
            put(s[i]);
        }
    }
    constexpr void padTo(int column) {  // 1-based column of the next character
        while (at - lineStart < column - 1) {
            put(' ');
        }
    }
    constexpr void endLine() {
        put(LINE_END);
        lineStart = at;
    }
};

constexpr MenuText buildMenuText() {
    MenuWriter w{{}, 0, 0};
    w.put(HEADING);
    for (int slot = 0; slot < SLOT_COUNT; ++slot) {
        w.padTo(ENTRY_COLUMN);
        w.put(static_cast<char>(KEY_FIRST_MODULE + slot));
        w.put(". ");
        const int titleColumn = w.at - w.lineStart + 1;
        w.put(modules[slot].title);
        if (modules[slot].needsGus) {
            w.put(GUS_MARK);
        }
        w.padTo(titleColumn + TITLE_FIELD);
        w.put(BY);
        w.put(modules[slot].author);
        w.endLine();
    }
    w.padTo(ENTRY_COLUMN);
    w.put(NO_CARD_ENTRY);
    w.endLine();
    w.put(TEXT_END);
    return w.text;
}

constexpr MenuText menuText = buildMenuText();
static_assert(menuText.bytes[sizeof(menuText.bytes) - 1] == TEXT_END, "the block fills its array");

// Waits for one of the digits 1 to 4 and returns it. Only the character code
// counts, so the keypad's digits act like the main keyboard's; everything
// else, keys without a character among them, is passed over.
char waitForChoice() {
    for (;;) {
        const char character = static_cast<char>(biosReadKey() & 0xFF);
        if (character >= KEY_FIRST_MODULE && character <= KEY_NO_SOUND_CARD) {
            return character;
        }
    }
}

}  // namespace

void programMain() {
    biosSetVideoMode(VIDEO_MODE_TEXT_80X25);
    dosDisplayString(menuText.bytes);

    const char choice = waitForChoice();
    if (choice != KEY_NO_SOUND_CARD) {
        // The active module goes back to the first free slot name: in the
        // regular state that is its own, and the renames after it fail
        // because skywhirl.mod is gone by then.
        for (const char* slot : slotNames) {
            dosRename(ACTIVE_NAME, slot);
        }
        // Fails, harmlessly, when that slot is missing or something still
        // stands under skywhirl.mod.
        dosRename(slotNames[choice - KEY_FIRST_MODULE], ACTIVE_NAME);
    }
    dosExit(0);
}
