// The logo screen (logoScreen), the motion table of the two transitions, and
// the transitions themselves: showIntro slides the menu screen in as two
// converging copies of the logo, showOutro splits it apart again.
//
// Nothing is redrawn while the picture moves: the logo is copied once into
// page 1, pages 0 and 2 are cleared, and each frame only the display start is
// moved. Showing scan line t (below 400) puts the logo page 400 - t lines
// below its resting place with black page 0 above it; showing 800 - t puts it
// as far above with black page 2 below. Alternating the two every frame gives
// the eye two copies, one lit on every other frame.
#include "screen/logo.h"

#include <stdint.h>

#include "screen/draw.h"
#include "screen/primitives.h"

namespace {

// ---------------------------------------------------------------- the picture

constexpr uint8_t LOGO_ROWS = 9;  // rows 0-8 hold the lettering
constexpr uint8_t SCREEN_COLUMNS = 80;
constexpr uint8_t SCREEN_ROWS = 25;

constexpr uint8_t ATTR_LETTERING = 0x04;  // red on black
constexpr uint8_t ATTR_GLEAM = 0x4F;      // bright white on red

constexpr uint8_t CHAR_BLANK = 0x20;
constexpr uint8_t CHAR_LIGHT_SHADE = 0xB0;
constexpr uint8_t CHAR_MEDIUM_SHADE = 0xB1;
constexpr uint8_t CHAR_DARK_SHADE = 0xB2;
constexpr uint8_t CHAR_FULL_BLOCK = 0xDB;
constexpr uint8_t CHAR_LOWER_HALF = 0xDC;
constexpr uint8_t CHAR_UPPER_HALF = 0xDF;

// What each letter of the drawing below becomes on the screen.
struct LogoInk {
    char key;
    uint8_t character;
    uint8_t attribute;
};

constexpr uint8_t LOGO_INK_COUNT = 9;

// clang-format off
//                                     key  character          attribute
constexpr LogoInk logoInks[] = {
    {' ', CHAR_BLANK,        ATTR_NORMAL},
    {'#', CHAR_FULL_BLOCK,   ATTR_LETTERING},
    {'^', CHAR_UPPER_HALF,   ATTR_LETTERING},
    {'_', CHAR_LOWER_HALF,   ATTR_LETTERING},
    {'%', CHAR_DARK_SHADE,   ATTR_LETTERING},
    {'=', CHAR_MEDIUM_SHADE, ATTR_LETTERING},
    {'-', CHAR_LIGHT_SHADE,  ATTR_LETTERING},
    {'@', CHAR_DARK_SHADE,   ATTR_GLEAM},
    {'*', CHAR_MEDIUM_SHADE, ATTR_GLEAM},
};
// clang-format on
static_assert(sizeof(logoInks) / sizeof(logoInks[0]) == LOGO_INK_COUNT, "one ink per key");

// The title in one-cell strokes, half blocks giving it twice the rows, with a
// light catching the stems (@) and a reflection fading out below it. Every
// row is one full screen row of 80 columns.
// clang-format off
constexpr const char* logoDrawing[] = {
    "                #^^^ #  # @   # #   # #  # ^#^ #^^@ #      ^^^#                 ",
    "                #    # @   # #  #   # #  #  @  @  # #        _^                 ",
    "                ^^^@ @^_    #   # # # #^^@  #  #^#^ #        #                  ",
    "                   # # ^_   #   # # @ @  #  #  # ^_ #       #                   ",
    "                ^^^^ ^  ^   ^   ^^^^^ ^  ^ ^^^ ^  ^ ^^^^    ^                   ",
    "                %%%% %  %   %   %%%%% %  % %%% %  % %%%%    %                   ",
    "                   = = ==   =   = = = =  =  =  = == =       =                   ",
    "                ---- ---    -   - - - ----  -  ---- -        -                  ",
    "                -    - -   - -  -   - -  -  -  -  - -        --                 ",
};
// clang-format on
static_assert(sizeof(logoDrawing) / sizeof(logoDrawing[0]) == LOGO_ROWS, "one line per logo row");

constexpr bool drawingIsWellFormed() {
    for (const char* line : logoDrawing) {
        uint8_t length = 0;
        while (line[length] != 0) {
            bool known = false;
            for (const LogoInk& ink : logoInks) {
                known = known || ink.key == line[length];
            }
            if (!known) {
                return false;
            }
            ++length;
        }
        if (length != SCREEN_COLUMNS) {
            return false;
        }
    }
    return true;
}
static_assert(drawingIsWellFormed(), "every logo row is 80 known keys");

// Byte `offset` of the page: even offsets are characters, odd ones attributes.
constexpr uint8_t logoByte(uint16_t offset) {
    const uint16_t row = offset / BYTES_PER_ROW;
    const uint16_t column = (offset % BYTES_PER_ROW) / 2;
    const bool attribute = (offset % 2) != 0;
    const char key = row < LOGO_ROWS ? logoDrawing[row][column] : ' ';
    for (const LogoInk& ink : logoInks) {
        if (ink.key == key) {
            return attribute ? ink.attribute : ink.character;
        }
    }
    return 0;
}

static_assert(SCREEN_ROWS * BYTES_PER_ROW == PAGE_SIZE, "the logo screen is one page");

}  // namespace

// The page spelled out byte by byte from logoByte, so that it is a constant
// the compiler lays down in the program image (no start-up code fills it).
#define LOGO_10(n)                                                                                 \
    logoByte((n) + 0), logoByte((n) + 1), logoByte((n) + 2), logoByte((n) + 3), logoByte((n) + 4), \
        logoByte((n) + 5), logoByte((n) + 6), logoByte((n) + 7), logoByte((n) + 8),                \
        logoByte((n) + 9)
#define LOGO_100(n)                                                                               \
    LOGO_10((n) + 0), LOGO_10((n) + 10), LOGO_10((n) + 20), LOGO_10((n) + 30), LOGO_10((n) + 40), \
        LOGO_10((n) + 50), LOGO_10((n) + 60), LOGO_10((n) + 70), LOGO_10((n) + 80),               \
        LOGO_10((n) + 90)
#define LOGO_1000(n)                                                                        \
    LOGO_100((n) + 0), LOGO_100((n) + 100), LOGO_100((n) + 200), LOGO_100((n) + 300),       \
        LOGO_100((n) + 400), LOGO_100((n) + 500), LOGO_100((n) + 600), LOGO_100((n) + 700), \
        LOGO_100((n) + 800), LOGO_100((n) + 900)

constexpr uint8_t logoScreen[PAGE_SIZE] = {LOGO_1000(0), LOGO_1000(1000), LOGO_1000(2000),
                                           LOGO_1000(3000)};

#undef LOGO_1000
#undef LOGO_100
#undef LOGO_10

// ---------------------------------------------------------------- motion

namespace {

constexpr int16_t MOTION_START = 400;  // the logo page at the top of the screen
constexpr int16_t MOTION_STEPS_PER_SPEED = 5;
constexpr int16_t MIRROR_LINE = 800;  // t and 800 - t lie symmetrically about page 1

}  // namespace

MotionTable motionTable = {};
bool scrollPhase = true;

void buildMotionTable() {
    int16_t value = MOTION_START;
    int16_t k = 0;
    uint16_t position = 1;
    do {
        motionTable.values[position] = value;
        value = static_cast<int16_t>(value - k / MOTION_STEPS_PER_SPEED);
        ++k;
        ++position;
    } while (value > 0 && position <= MOTION_CAPACITY);
    motionTable.count = static_cast<uint16_t>(position - 1);
}

void alternateScroll(int16_t scanLine) {
    const int16_t shown = scrollPhase ? scanLine : static_cast<int16_t>(MIRROR_LINE - scanLine);
    setScrollLine(static_cast<uint16_t>(shown));
    scrollPhase = !scrollPhase;
}

void showIntro() {
    copyLogoScreen(PAGE_1);
    clearPage(PAGE_0);
    clearPage(PAGE_2);
    for (uint16_t n = motionTable.count; n >= 1; --n) {
        alternateScroll(motionTable.values[n]);
    }
    // Page 0 at line 0 is the same picture as page 1 at line 400, so the
    // switch does not show; the menus then draw on page 0.
    copyLogoScreen(PAGE_0);
    setScrollLine(0);
    clearPage(PAGE_1);
}

void showOutro() {
    // A fresh logo page without the menus, shown before page 0 is cleared:
    // the menu lines vanish at once and the logo itself never flickers.
    copyLogoScreen(PAGE_1);
    setScrollLine(static_cast<uint16_t>(MOTION_START));
    clearPage(PAGE_0);
    clearPage(PAGE_2);
    for (uint16_t n = 1; n <= motionTable.count; ++n) {
        alternateScroll(motionTable.values[n]);
    }
}
