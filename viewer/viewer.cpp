// The info viewer: runInfoViewer, its line painter drawInfoLine, and its
// keyboard interrupt handler viewerKeyHandler with the one byte they share,
// pendingScanCode.
//
// The text is written once into video memory from row 50 on (scan line 800);
// the viewer then only moves the display over it, one step per frame. While
// it runs, the keyboard interrupt is ours: the BIOS sees no key, so nothing
// piles up in its buffer, and the loop learns of a key only through the
// latest make code the handler left in pendingScanCode.
#include "viewer/viewer.h"

#include <stdint.h>

#include "common/text.h"
#include "platform/platform.h"
#include "screen/draw.h"
#include "screen/primitives.h"
#include "viewer/infotext.h"

namespace {

// ---------------------------------------------------------------- the text

constexpr uint8_t COLUMNS = 80;
constexpr uint16_t FIRST_TEXT_ROW = 51;  // entry 1, counted from 1 as drawInfoLine takes it
// Rows 0 to 203 lie wholly inside the 32 KB window of text memory; row 203
// holds entry 154.
constexpr int16_t DRAWABLE_ENTRIES = VIDEO_MEMORY_SIZE / BYTES_PER_ROW - (FIRST_TEXT_ROW - 1);
static_assert(DRAWABLE_ENTRIES == 154, "entries 1 to 154 fit in video memory");

constexpr uint8_t ATTR_HIDDEN = 0;     // black on black: leading blanks
constexpr uint8_t ATTR_HEADER = 8;     // dark grey: text from column 2
constexpr uint8_t ATTR_BULLET = 10;    // light green: a line opened by "-"
constexpr uint8_t ATTR_HEADING = 14;   // yellow: text from column 10, up to "-" or ":"
constexpr uint8_t ATTR_EMPHASIS = 15;  // white: text from column 17
constexpr uint8_t ATTR_BODY = 3;       // cyan: everything else

constexpr uint8_t HEADER_COLUMN = 2;
constexpr uint8_t HEADING_COLUMN = 10;
constexpr uint8_t EMPHASIS_COLUMN = 17;

// ---------------------------------------------------------------- motion

static_assert(INFO_TOP_SCAN_LINE == (FIRST_TEXT_ROW - 1) * SCAN_LINES_PER_ROW,
              "entry 1 is drawn on the row the top scan line starts");
constexpr uint16_t PAGE_LINES = 400;
constexpr int16_t ROWS_BELOW_TOP = 24;

constexpr int16_t ANIMATION_DIVISOR = 7;
constexpr int16_t SCROLL_DIVISOR = 8;

constexpr int16_t HOLD_FRAMES = 3;  // a make code acts in this many frames
constexpr int16_t ARROW_SPEED_LIMIT = 48;
constexpr int16_t ARROW_STEP = 1;
constexpr int16_t PAGE_STEP = 3;
constexpr int16_t FRICTION = 5;
// PgUp and PgDn held on and on would otherwise run the velocity out of its 16
// bits. One screen a frame is more than anyone can read, and the bound is
// reached only after some fifteen seconds of holding the key.
constexpr int16_t VELOCITY_LIMIT = SCROLL_DIVISOR * PAGE_LINES;

constexpr uint8_t TYPEMATIC_FAST_DELAY = 0;   // 250 ms
constexpr uint8_t TYPEMATIC_FAST_RATE = 0;    // 30 a second
constexpr uint8_t TYPEMATIC_USUAL_DELAY = 1;  // 500 ms
constexpr uint8_t TYPEMATIC_USUAL_RATE = 12;  // 10 a second

InterruptVector savedKeyboardVector = {};

int16_t drawnEntries() {
    return infoLineCount < DRAWABLE_ENTRIES ? infoLineCount : DRAWABLE_ENTRIES;
}

// The resting positions the text may take: the header at the top, and the
// last drawn entry one row below the bottom edge. A text shorter than a screen
// rests at the top.
uint16_t lowestScrollLine() {
    return INFO_TOP_SCAN_LINE;
}

uint16_t highestScrollLine() {
    const int32_t last = (static_cast<int32_t>(drawnEntries()) + ROWS_BELOW_TOP) *
                         static_cast<int32_t>(SCAN_LINES_PER_ROW);
    return last > INFO_TOP_SCAN_LINE ? static_cast<uint16_t>(last) : INFO_TOP_SCAN_LINE;
}

uint16_t clampScrollLine(int32_t line) {
    if (line < lowestScrollLine()) {
        return lowestScrollLine();
    }
    if (line > highestScrollLine()) {
        return highestScrollLine();
    }
    return static_cast<uint16_t>(line);
}

// The handler may store a make code at any moment; reading the byte and
// clearing it in two accesses would lose one that came in between. An
// exchange is one instruction (xchg), which no interrupt can split.
uint8_t takePendingScanCode() {
    return __atomic_exchange_n(&pendingScanCode, static_cast<uint8_t>(0), __ATOMIC_SEQ_CST);
}

int16_t boundedVelocity(int32_t velocity) {
    if (velocity > VELOCITY_LIMIT) {
        return VELOCITY_LIMIT;
    }
    if (velocity < -VELOCITY_LIMIT) {
        return -VELOCITY_LIMIT;
    }
    return static_cast<int16_t>(velocity);
}

int16_t actOnKey(uint8_t key, int16_t velocity) {
    switch (key) {
        case SCAN_UP:
            return velocity > -ARROW_SPEED_LIMIT ? static_cast<int16_t>(velocity - ARROW_STEP)
                                                 : velocity;
        case SCAN_DOWN:
            return velocity < ARROW_SPEED_LIMIT ? static_cast<int16_t>(velocity + ARROW_STEP)
                                                : velocity;
        case SCAN_PGDN:
            return boundedVelocity(static_cast<int32_t>(velocity) + PAGE_STEP);
        case SCAN_PGUP:
            return boundedVelocity(static_cast<int32_t>(velocity) - PAGE_STEP);
        default:
            return velocity;
    }
}

// Friction may carry the velocity past zero: from 12 it goes 7, 2, -3, 2, -3,
// and the text stands still, since velocities up to 7 either way move nothing.
int16_t applyFriction(int16_t velocity) {
    if (velocity > 0) {
        return static_cast<int16_t>(velocity - FRICTION);
    }
    if (velocity < 0) {
        return static_cast<int16_t>(velocity + FRICTION);
    }
    return velocity;
}

// The resting position less a page, compared with a signed position: both
// widened, so that neither a large resting position nor a negative position
// changes sign on the way.
int32_t pageAboveRest() {
    return static_cast<uint16_t>(infoScrollLine - PAGE_LINES);
}

int16_t animationStep(int16_t position, int16_t velocity) {
    return static_cast<int16_t>(position + velocity / ANIMATION_DIVISOR);
}

// The menu screen slides up and away, black page 1 passes, and the text
// comes in to rest at infoScrollLine: speeding up, coasting, braking.
void scrollIn() {
    int16_t position = 0;
    int16_t velocity = 0;
    do {
        setScrollLine(static_cast<uint16_t>(position));
        ++velocity;
        position = animationStep(position, velocity);
    } while (position < static_cast<int16_t>(PAGE_LINES));
    do {
        setScrollLine(static_cast<uint16_t>(position));
        position = animationStep(position, velocity);
    } while (static_cast<int32_t>(position) < pageAboveRest());
    do {
        setScrollLine(static_cast<uint16_t>(position));
        --velocity;
        position = animationStep(position, velocity);
    } while (static_cast<int32_t>(position) < static_cast<int32_t>(infoScrollLine) &&
             velocity != 0);
    // Braking may overshoot the resting place; the overshoot is never shown.
    setScrollLine(infoScrollLine);
}

void scrollOut() {
    int16_t position = static_cast<int16_t>(infoScrollLine);
    int16_t velocity = 0;
    do {
        setScrollLine(static_cast<uint16_t>(position));
        --velocity;
        position = animationStep(position, velocity);
    } while (static_cast<int32_t>(position) > pageAboveRest());
    do {
        setScrollLine(static_cast<uint16_t>(position));
        position = animationStep(position, velocity);
    } while (position > static_cast<int16_t>(PAGE_LINES));
    do {
        setScrollLine(static_cast<uint16_t>(position));
        ++velocity;
        position = animationStep(position, velocity);
    } while (position > 0 && velocity != 0);
    setScrollLine(0);
}

// Until Enter or Esc: a make code acts for three frames (a held key's repeats
// come every 33 ms at the fastest rate, well inside those 43 ms, so it acts
// every frame); without one, friction slows the text down.
void scrollInteractively() {
    int16_t velocity = 0;
    int16_t hold = 0;
    uint8_t key = 0;
    for (;;) {
        const uint8_t taken = takePendingScanCode();
        if (taken != 0) {
            key = taken;
            hold = HOLD_FRAMES;
        }
        if (hold > 0) {
            velocity = actOnKey(key, velocity);
            --hold;
        } else {
            velocity = applyFriction(velocity);
        }
        infoScrollLine =
            clampScrollLine(static_cast<int32_t>(infoScrollLine) + velocity / SCROLL_DIVISOR);
        setScrollLine(infoScrollLine);
        if (key == SCAN_ENTER || key == SCAN_ESC) {
            return;
        }
    }
}

}  // namespace

volatile uint8_t pendingScanCode = 0;

namespace {

// The colour a line takes from its first non-blank character and the column
// (counted from 1) that it stands in. A "-" in column 2 is a header, one in
// column 10 a list.
uint8_t openingAttribute(uint8_t column, char ch) {
    if (column == HEADER_COLUMN) {
        return ATTR_HEADER;
    }
    if (ch == '-') {
        return ATTR_BULLET;
    }
    if (column == HEADING_COLUMN) {
        return ATTR_HEADING;
    }
    if (column == EMPHASIS_COLUMN) {
        return ATTR_EMPHASIS;
    }
    return ATTR_BODY;
}

}  // namespace

// The whole text is drawn in one go before the scroll-in, so the loops are
// kept to a plain copy once a line's colour is known: the blanks in front,
// a heading's yellow part, then the rest in one colour.
void drawInfoLine(int16_t row, CountedString<80> text) {
    // A row outside the 32 KB of text memory is not there to be drawn.
    if (row < 1 || row > static_cast<int16_t>(VIDEO_MEMORY_SIZE / BYTES_PER_ROW)) {
        return;
    }
    VideoByte* cell =
        videoMemory() + static_cast<uint16_t>(static_cast<uint16_t>(row - 1) * BYTES_PER_ROW);
    const uint8_t length = text.length < COLUMNS ? text.length : COLUMNS;
    uint8_t i = 0;
    while (i < length && text.chars[i] == ' ') {
        *cell++ = ' ';
        *cell++ = ATTR_HIDDEN;
        ++i;
    }
    uint8_t attribute = ATTR_HIDDEN;
    if (i < length) {
        attribute = openingAttribute(static_cast<uint8_t>(i + 1), text.chars[i]);
        if (attribute == ATTR_HEADING) {
            // Yellow up to and including the heading's first "-" or ":".
            while (i < length) {
                const char ch = text.chars[i++];
                *cell++ = static_cast<uint8_t>(ch);
                *cell++ = ATTR_HEADING;
                if (ch == '-' || ch == ':') {
                    attribute = ATTR_BODY;
                    break;
                }
            }
        }
        for (; i < length; ++i) {
            *cell++ = static_cast<uint8_t>(text.chars[i]);
            *cell++ = attribute;
        }
    }
    for (; i < COLUMNS; ++i) {
        *cell++ = ' ';
        *cell++ = attribute;
    }
}

void viewerKeyHandler() {
    const uint8_t code = inPort(KEYBOARD_DATA);
    // A break code, or the E0h the cursor block sends first, leaves nothing:
    // a key pressed and let go before the next frame has not been held.
    pendingScanCode = (code & SCAN_BREAK) != 0 ? 0 : code;
    // Pulsing the top bit of port B tells the keyboard controller the byte
    // was taken; the BIOS handler we replace would have done the same.
    const uint8_t control = inPort(KEYBOARD_CONTROL);
    outPort(KEYBOARD_CONTROL, static_cast<uint8_t>(control | KEYBOARD_ACKNOWLEDGE));
    outPort(KEYBOARD_CONTROL, control);
    outPort(PIC_COMMAND, PIC_END_OF_INTERRUPT);
}

void runInfoViewer() {
    // The repeat rate is set while the BIOS still owns the keyboard: it
    // talks to the keyboard itself, through the interrupt we are about to take.
    setTypematic(TYPEMATIC_FAST_DELAY, TYPEMATIC_FAST_RATE);
    savedKeyboardVector = dosGetVector(KEYBOARD_VECTOR);
    dosSetVector(KEYBOARD_VECTOR, interruptEntryFor(viewerKeyHandler));

    clearPage(PAGE_1);
    const int16_t entries = drawnEntries();
    for (int16_t i = 1; i <= entries; ++i) {
        drawInfoLine(static_cast<int16_t>(i + FIRST_TEXT_ROW - 1), infoText[i]);
    }
    infoScrollLine = clampScrollLine(infoScrollLine);

    scrollIn();
    scrollInteractively();
    scrollOut();

    dosSetVector(KEYBOARD_VECTOR, savedKeyboardVector);
    setTypematic(TYPEMATIC_USUAL_DELAY, TYPEMATIC_USUAL_RATE);
}
