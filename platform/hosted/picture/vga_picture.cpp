// The VGA's text-mode picture.
#include "platform/hosted/picture/vga_picture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "picture/vga_font.h"

namespace picture {

namespace {

constexpr uint16_t CELL_ADDRESS_MASK = TEXT_MEMORY_SIZE / 2 - 1;

constexpr uint8_t ATTRIBUTE_FOREGROUND = 0x0F;
// Mode 3 leaves the attribute controller's blink enable set: bit 7 blinks
// the glyph instead of brightening the background. Pictures show the phase
// with the glyph lit.
constexpr uint8_t ATTRIBUTE_BACKGROUND = 0x70;
constexpr int ATTRIBUTE_BACKGROUND_SHIFT = 4;

// With line graphics enabled (as mode 3 sets it), the ninth dot column of
// the box-drawing characters repeats their eighth, so that horizontal lines
// join up; every other character gets background there.
constexpr uint8_t LINE_GRAPHICS_FIRST = 0xC0;
constexpr uint8_t LINE_GRAPHICS_LAST = 0xDF;

constexpr uint8_t ATTRIBUTE_BLINK = 0x80;
// The cursor's registers in the CRT controller.
constexpr uint8_t CRTC_CURSOR_START = 0x0A;
constexpr uint8_t CRTC_CURSOR_END = 0x0B;
constexpr uint8_t CRTC_CURSOR_HIGH = 0x0E;
constexpr uint8_t CRTC_CURSOR_LOW = 0x0F;
constexpr uint8_t CURSOR_LINE_BITS = 0x1F;
constexpr uint8_t CURSOR_DISABLE_BIT = 0x20;
constexpr uint64_t CURSOR_BLINK_HALF_PERIOD = 8;      // frames
constexpr uint64_t CHARACTER_BLINK_HALF_PERIOD = 16;  // frames

}  // namespace

const Font& consoleFont() {
    static_assert(sizeof(VGA_FONT) == sizeof(Font), "the console font has 256 glyphs of 16 lines");
    static const Font font = [] {
        Font copy;
        std::memcpy(copy.glyphs, VGA_FONT, sizeof copy.glyphs);
        return copy;
    }();
    return font;
}

bool readFont(const std::string& path, Font& font, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // One byte more than a font, to tell a longer file from a font.
    uint8_t bytes[FONT_SIZE + 1];
    const size_t count = std::fread(bytes, 1, sizeof bytes, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || count != FONT_SIZE) {
        error = path + (failed ? ": cannot be read"
                               : ": not a font of 256 glyphs, 16 lines each (4096 bytes)");
        return false;
    }
    std::memcpy(font.glyphs, bytes, FONT_SIZE);
    return true;
}

Blinking blinkingInFrame(uint64_t frameNumber, uint8_t cursorStartRegister,
                         uint8_t cursorEndRegister, uint16_t cursorAddress) {
    Blinking blinking;
    const uint8_t start = cursorStartRegister & CURSOR_LINE_BITS;
    const uint8_t end = cursorEndRegister & CURSOR_LINE_BITS;
    const bool enabled = (cursorStartRegister & CURSOR_DISABLE_BIT) == 0 && start <= end;
    blinking.cursorLit = enabled && (frameNumber / CURSOR_BLINK_HALF_PERIOD) % 2 == 0;
    blinking.cursorAddress = cursorAddress;
    blinking.cursorStartLine = start;
    blinking.cursorEndLine = end;
    blinking.charactersLit = (frameNumber / CHARACTER_BLINK_HALF_PERIOD) % 2 == 0;
    return blinking;
}

bool operator==(const CursorRegisters& a, const CursorRegisters& b) {
    return a.start == b.start && a.end == b.end && a.address == b.address;
}

CursorRegisters readCursorRegisters(uint8_t (*crtcRegister)(uint8_t index)) {
    CursorRegisters cursor;
    cursor.start = crtcRegister(CRTC_CURSOR_START);
    cursor.end = crtcRegister(CRTC_CURSOR_END);
    cursor.address =
        static_cast<uint16_t>(crtcRegister(CRTC_CURSOR_HIGH) << 8 | crtcRegister(CRTC_CURSOR_LOW));
    return cursor;
}

Blinking blinkingInFrame(uint64_t frameNumber, const CursorRegisters& cursor) {
    return blinkingInFrame(frameNumber, cursor.start, cursor.end, cursor.address);
}

namespace {

// The cells a display shows, first to last, as wrapped addresses.
template <typename Visit>
bool anyShownCell(DisplayState display, Visit visit) {
    const unsigned preset = display.presetRowScan & 0x1F;
    const unsigned first = display.startAddress + preset / CELL_HEIGHT * TEXT_COLUMNS;
    const unsigned rows = TEXT_ROWS + (preset % CELL_HEIGHT != 0 ? 1 : 0);
    for (unsigned i = 0; i < rows * TEXT_COLUMNS; ++i) {
        if (visit((first + i) & CELL_ADDRESS_MASK)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool blinkingCharacterShown(const uint8_t* textMemory, DisplayState display) {
    return anyShownCell(display, [textMemory](unsigned cell) {
        return (textMemory[cell * 2 + 1] & ATTRIBUTE_BLINK) != 0;
    });
}

bool cursorShown(const CursorRegisters& cursor, DisplayState display) {
    const bool on = (cursor.start & CURSOR_DISABLE_BIT) == 0 &&
                    (cursor.start & CURSOR_LINE_BITS) <= (cursor.end & CURSOR_LINE_BITS);
    return on && anyShownCell(display, [&cursor](unsigned cell) {
               return cell == (cursor.address & CELL_ADDRESS_MASK);
           });
}

namespace {

// Each glyph line's eight dots as eight bytes, FFh where a dot is lit, in
// the order they lie in memory: a line of a cell is then drawn with one
// store, foreground where the mask is set and background elsewhere.
struct DotMasks {
    uint8_t bytes[256][8];
    constexpr DotMasks() : bytes{} {
        for (int line = 0; line < 256; ++line) {
            for (int dot = 0; dot < 8; ++dot) {
                bytes[line][dot] = (line & (0x80 >> dot)) != 0 ? 0xFF : 0x00;
            }
        }
    }
};
constexpr DotMasks DOT_MASKS;

constexpr uint64_t EVERY_BYTE = 0x0101010101010101u;

}  // namespace

Image renderDisplay(const uint8_t* textMemory, DisplayState display, const Font& font,
                    const Blinking& blinking) {
    Image image;
    renderDisplay(textMemory, display, font, blinking, image);
    return image;
}

void renderDisplay(const uint8_t* textMemory, DisplayState display, const Font& font,
                   const Blinking& blinking, Image& image) {
    image.width = DISPLAY_WIDTH;
    image.height = DISPLAY_HEIGHT;
    image.pixels.resize(static_cast<size_t>(DISPLAY_WIDTH) * DISPLAY_HEIGHT);
    // The preset row scan is a 5-bit register; the programs keep it below
    // the character height. Values of 16 and more are taken as a deeper
    // start, the way the emulated PC's frames take them.
    const int preset = display.presetRowScan & 0x1F;
    // A row of cells is decoded once for the 16 lines it shows (the
    // display's first and last rows show fewer).
    struct Cell {
        const uint8_t* glyph;
        uint64_t foregrounds, backgrounds;  // the colour in every byte
        uint8_t foreground, background;
        bool repeats;  // a line graphics character: its ninth dot repeats its eighth
    };
    static const uint8_t BLANK[CELL_HEIGHT] = {};
    Cell cells[TEXT_COLUMNS];
    for (int y = 0; y < DISPLAY_HEIGHT;) {
        const int line = preset + y;
        const unsigned row = static_cast<unsigned>(line / CELL_HEIGHT);
        const unsigned rowStart = display.startAddress + row * TEXT_COLUMNS;
        int cursorColumn = -1;
        for (int column = 0; column < TEXT_COLUMNS; ++column) {
            const unsigned cell = (rowStart + static_cast<unsigned>(column)) & CELL_ADDRESS_MASK;
            const uint8_t character = textMemory[cell * 2];
            const uint8_t attribute = textMemory[cell * 2 + 1];
            Cell& decoded = cells[column];
            decoded.foreground = attribute & ATTRIBUTE_FOREGROUND;
            decoded.background = static_cast<uint8_t>((attribute & ATTRIBUTE_BACKGROUND) >>
                                                      ATTRIBUTE_BACKGROUND_SHIFT);
            decoded.foregrounds = decoded.foreground * EVERY_BYTE;
            decoded.backgrounds = decoded.background * EVERY_BYTE;
            decoded.glyph = (attribute & ATTRIBUTE_BLINK) != 0 && !blinking.charactersLit
                                ? BLANK
                                : font.glyphs[character];
            decoded.repeats = character >= LINE_GRAPHICS_FIRST && character <= LINE_GRAPHICS_LAST;
            if (blinking.cursorLit && cell == blinking.cursorAddress) {
                cursorColumn = column;
            }
        }
        const int lines = std::min(CELL_HEIGHT - line % CELL_HEIGHT, DISPLAY_HEIGHT - y);
        for (int glyphLine = line % CELL_HEIGHT; glyphLine < line % CELL_HEIGHT + lines;
             ++glyphLine, ++y) {
            uint8_t* out = &image.pixels[static_cast<size_t>(y) * DISPLAY_WIDTH];
            const bool cursorLine = cursorColumn >= 0 && glyphLine >= blinking.cursorStartLine &&
                                    glyphLine <= blinking.cursorEndLine;
            for (int column = 0; column < TEXT_COLUMNS; ++column) {
                const Cell& cell = cells[column];
                const uint8_t dots =
                    cursorLine && column == cursorColumn ? 0xFF : cell.glyph[glyphLine];
                uint64_t mask;
                std::memcpy(&mask, DOT_MASKS.bytes[dots], sizeof mask);
                const uint64_t eight = (cell.foregrounds & mask) | (cell.backgrounds & ~mask);
                std::memcpy(out, &eight, sizeof eight);
                out[8] = cell.repeats && (dots & 0x01) ? cell.foreground : cell.background;
                out += CELL_WIDTH;
            }
        }
    }
}

}  // namespace picture
