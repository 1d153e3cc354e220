// The picture in the window.
//
// The display hands over each frame finished, as it latched it. The PC's
// clock, paced by the host's, sets the pace: the picture goes to the screen
// when its frame starts, never when the screen's vertical sync would (a
// 60 Hz monitor must not slow the PC). A picture the host kept from the
// screen until the next frame was due is dropped for that one, unless the
// PC sleeps before another comes: then it is shown late.
//
// The picture is drawn straight into the window's own pixels, which the X
// server shares, scaled to the window (picture/scaling.h), and only in the
// rows that changed; where the PC sleeps before a frame starts, it is drawn
// then, so that at the frame's start only putting those rows on the screen
// is left. What the picture leaves of the window is black: painted by the X
// server where it can (so that a window of any size costs no more than its
// picture), else drawn here.
//
// What this part keeps: the window's pixels and where the picture lies in
// them, what they hold, what the screen shows, the picture drawn ahead of
// its frame, and a picture too late for its own.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/hosted/machine.h"
#include "platform/hosted/picture/vga_picture.h"
#include "platform/hosted/window/parts.h"

namespace window {
namespace {

constexpr int ICON_SIZE = 64;
constexpr uint32_t OPAQUE = 0xFF000000u;

// The cells a picture can show: its 25 rows from the start address and the
// row a preset row scan brings in below them (the preset's fifth bit moves
// the start a row down). Text memory wraps at 32 KB.
constexpr size_t SHOWN_CELLS = (picture::TEXT_ROWS + 1) * picture::TEXT_COLUMNS;
constexpr size_t SHOWN_BYTES = SHOWN_CELLS * 2;
constexpr unsigned CELL_MASK = picture::TEXT_MEMORY_SIZE / 2 - 1;

using ShownCells = std::array<uint8_t, SHOWN_BYTES>;

unsigned firstShownCell(uint16_t startAddress, uint8_t preset) {
    return (startAddress + (preset & 0x1F) / picture::CELL_HEIGHT * picture::TEXT_COLUMNS) &
           CELL_MASK;
}

void takeShownCells(const uint8_t* memory, uint16_t startAddress, uint8_t preset, ShownCells& out) {
    const unsigned first = firstShownCell(startAddress, preset);
    const size_t before = std::min<size_t>(SHOWN_CELLS, CELL_MASK + 1 - first);
    std::memcpy(out.data(), memory + first * 2, before * 2);
    std::memcpy(out.data() + before * 2, memory, (SHOWN_CELLS - before) * 2);
}

bool sameShownCells(const uint8_t* memory, uint16_t startAddress, uint8_t preset,
                    const ShownCells& cells) {
    const unsigned first = firstShownCell(startAddress, preset);
    const size_t before = std::min<size_t>(SHOWN_CELLS, CELL_MASK + 1 - first);
    return std::memcmp(cells.data(), memory + first * 2, before * 2) == 0 &&
           std::memcmp(cells.data() + before * 2, memory, (SHOWN_CELLS - before) * 2) == 0;
}

// What a picture is drawn from: the same, the same picture. The blink is
// taken only as far as it shows.
struct Source {
    uint16_t startAddress = 0;
    uint8_t preset = 0;
    picture::Blinking blinking;
    ShownCells cells{};
};

bool sameSource(const Source& a, const Source& b) {
    return a.startAddress == b.startAddress && a.preset == b.preset &&
           a.blinking.cursorLit == b.blinking.cursorLit &&
           a.blinking.cursorAddress == b.blinking.cursorAddress &&
           a.blinking.cursorStartLine == b.blinking.cursorStartLine &&
           a.blinking.cursorEndLine == b.blinking.cursorEndLine &&
           a.blinking.charactersLit == b.blinking.charactersLit && a.cells == b.cells;
}

// A picture drawn for a frame ahead of putting it on the screen, and what
// it was drawn from.
struct Prepared {
    bool valid = false;
    bool changed = false;  // differs from the picture on the screen
    uint64_t number = 0;
    picture::CursorRegisters cursor;
    Source source;
    picture::Image image;
};

// A frame the host was too late to show in its time, with what it was
// drawn from: shown when the PC next sleeps, unless another replaces it.
struct Late {
    bool active = false;
    hosted::Frame frame{};
    picture::CursorRegisters cursor;
    std::vector<uint8_t> memory = std::vector<uint8_t>(picture::TEXT_MEMORY_SIZE);
};

// The window's pixels hold the picture on the screen, the one prepared for
// the next frame, or neither (new pixels, bars painted over them).
enum class Holds : uint8_t { NOTHING, SCREEN, PREPARED };

struct Presentation {
    bool serverPaintsBars = false;
    SDL_Surface* surface = nullptr;  // the window's pixels
    // The picture's own pixels where the window's are not of four 8-bit
    // channels (a 16-bit screen): copied into the window's by SDL.
    SDL_Surface* shadow = nullptr;
    picture::Rect area;  // where the picture lies in the window
    picture::Scaler scaler;
    uint32_t colours[picture::PALETTE_SIZE] = {};
    // Which picture the window's pixels hold, and the rows of pixels drawn
    // since they were last put on the screen.
    Holds holds = Holds::NOTHING;
    int dirtyFirst = -1;
    int dirtyLast = -1;
    // The picture on the screen, and what it was drawn from.
    bool havePicture = false;
    picture::Image screen;
    bool screenSourceKnown = false;
    Source screenSource;
    Prepared prepared;
    picture::Image spare;  // the next picture, while it is drawn and compared
    Late late;
    bool iconMade = false;
    // A put found the window's pixels gone with a change of size SDL has not
    // told of yet.
    bool pixelsLost = false;
};

Presentation shown;

picture::CursorRegisters cursorRegisters() {
    return picture::readCursorRegisters(hosted::crtcRegister);
}

bool pictureShown() {
    return shown.area.width > 0 && shown.area.height > 0;
}

// Four 8-bit channels, in any order: the blends mix byte by byte.
bool byteChannels(const SDL_PixelFormat& format) {
    const auto isByte = [](uint32_t mask) {
        return mask == 0xFFu || mask == 0xFF00u || mask == 0xFF0000u || mask == 0xFF000000u;
    };
    return format.BytesPerPixel == 4 && isByte(format.Rmask) && isByte(format.Gmask) &&
           isByte(format.Bmask);
}

void mapColours(const SDL_PixelFormat* format, uint32_t (&colours)[picture::PALETTE_SIZE]) {
    for (int i = 0; i < picture::PALETTE_SIZE; ++i) {
        const picture::Rgb& colour = picture::VGA_PALETTE[i];
        colours[i] = SDL_MapRGB(format, colour.red, colour.green, colour.blue);
    }
}

// Takes the window's pixels as they are now (a resize makes new ones) and
// places the picture in them.
void fitWindow() {
    shown.surface = SDL_GetWindowSurface(sdlWindow());
    if (shown.surface == nullptr) {
        const std::string message = std::string("cannot draw in the window: ") + SDL_GetError();
        fail(message.c_str());
    }
    shown.area = picture::fitPicture(shown.surface->w, shown.surface->h, settings().aspect);
    if (shown.area.width != shown.scaler.width() || shown.area.height != shown.scaler.height()) {
        shown.scaler.resize(shown.area.width, shown.area.height);
    }
    if (shown.shadow != nullptr) {
        SDL_FreeSurface(shown.shadow);
        shown.shadow = nullptr;
    }
    const SDL_PixelFormat* format = shown.surface->format;
    if (!byteChannels(*format) && pictureShown()) {
        shown.shadow = SDL_CreateRGBSurfaceWithFormat(0, shown.area.width, shown.area.height, 32,
                                                      SDL_PIXELFORMAT_RGB888);
        if (shown.shadow == nullptr) {
            const std::string message = std::string("cannot draw in the window: ") + SDL_GetError();
            fail(message.c_str());
        }
        format = shown.shadow->format;
    }
    mapColours(format, shown.colours);
    shown.holds = Holds::NOTHING;
    shown.dirtyFirst = shown.dirtyLast = -1;
    // What was drawn ahead is gone with the old pixels.
    shown.prepared.valid = false;
}

// The rows of dots in which two pictures differ: false when none does.
bool differingRows(const picture::Image& a, const picture::Image& b, int& first, int& last) {
    first = -1;
    for (int y = 0; y < picture::DISPLAY_HEIGHT; ++y) {
        const size_t at = static_cast<size_t>(y) * picture::DISPLAY_WIDTH;
        if (std::memcmp(&a.pixels[at], &b.pixels[at], picture::DISPLAY_WIDTH) != 0) {
            if (first < 0) {
                first = y;
            }
            last = y;
        }
    }
    return first >= 0;
}

const picture::Image* heldPicture() {
    switch (shown.holds) {
        case Holds::SCREEN:
            return &shown.screen;
        case Holds::PREPARED:
            return &shown.prepared.image;
        case Holds::NOTHING:
            break;
    }
    return nullptr;
}

// Draws dot rows `first` to `last` of `image` into the window's pixels.
void drawRows(const picture::Image& image, int first, int last) {
    if (!pictureShown()) {
        return;
    }
    uint8_t* pixels;
    ptrdiff_t pitch;
    if (shown.shadow != nullptr) {
        pixels = static_cast<uint8_t*>(shown.shadow->pixels);
        pitch = shown.shadow->pitch;
    } else {
        pitch = shown.surface->pitch;
        pixels = static_cast<uint8_t*>(shown.surface->pixels) + shown.area.y * pitch +
                 static_cast<ptrdiff_t>(shown.area.x) * 4;
    }
    const picture::Scaler::Rows rows =
        shown.scaler.draw(image, shown.colours, first, last, pixels, pitch);
    if (rows.count > 0) {
        shown.dirtyFirst =
            shown.dirtyFirst < 0 ? rows.first : std::min(shown.dirtyFirst, rows.first);
        shown.dirtyLast = std::max(shown.dirtyLast, rows.first + rows.count - 1);
    }
}

// Draws `image` where it differs from what the window's pixels hold.
void drawOverHeld(const picture::Image& image) {
    int first = 0, last = picture::DISPLAY_HEIGHT - 1;
    const picture::Image* held = heldPicture();
    if (held == nullptr || differingRows(image, *held, first, last)) {
        drawRows(image, first, last);
    }
}

// Puts the rows drawn since the last put on the screen.
void putDrawnRows() {
    if (shown.dirtyFirst < 0) {
        return;
    }
    SDL_Rect rows{shown.area.x, shown.area.y + shown.dirtyFirst, shown.area.width,
                  shown.dirtyLast - shown.dirtyFirst + 1};
    shown.dirtyFirst = shown.dirtyLast = -1;
    if (shown.shadow != nullptr) {
        SDL_Rect from{0, rows.y - shown.area.y, rows.w, rows.h};
        SDL_Rect to = rows;
        SDL_BlitSurface(shown.shadow, &from, shown.surface, &to);
    }
    if (SDL_UpdateWindowSurfaceRects(sdlWindow(), &rows, 1) != 0) {
        shown.pixelsLost = true;
    }
}

// The whole window: black around the picture, the picture on the screen.
void paintWhole() {
    if (!shown.serverPaintsBars) {
        SDL_FillRect(shown.surface, nullptr, SDL_MapRGB(shown.surface->format, 0, 0, 0));
        shown.holds = Holds::NOTHING;
    }
    // A picture drawn ahead is drawn over: it is drawn again at its frame.
    shown.prepared.valid = false;
    if (shown.havePicture) {
        drawOverHeld(shown.screen);
        shown.holds = Holds::SCREEN;
        shown.dirtyFirst = 0;
        shown.dirtyLast = shown.area.height - 1;
    }
    if (!shown.serverPaintsBars) {
        shown.dirtyFirst = shown.dirtyLast = -1;
        SDL_UpdateWindowSurface(sdlWindow());
    } else if (pictureShown()) {
        putDrawnRows();
    }
}

// Once the picture's state is whole again: new pixels, and the whole window
// painted in them. If that fails too, the resize event mends it.
void mendLostPixels() {
    if (shown.pixelsLost) {
        shown.pixelsLost = false;
        fitWindow();
        paintWhole();
    }
}

// Draws a frame's picture into the window's pixels, keeping what it was
// drawn from; a picture drawn from what the screen's was drawn from is the
// screen's.
void prepare(const hosted::Frame& frame, const uint8_t* memory,
             const picture::CursorRegisters& cursor) {
    Prepared& next = shown.prepared;
    next.valid = true;
    next.number = frame.number;
    next.cursor = cursor;
    const picture::DisplayState display{frame.startAddress, frame.presetRowScan};
    next.source.startAddress = frame.startAddress;
    next.source.preset = frame.presetRowScan;
    takeShownCells(memory, frame.startAddress, frame.presetRowScan, next.source.cells);
    picture::Blinking& blinking = next.source.blinking;
    blinking = picture::blinkingInFrame(frame.number, cursor);
    if (!picture::cursorShown(cursor, display)) {
        blinking.cursorLit = false;
    }
    if (!picture::blinkingCharacterShown(memory, display)) {
        blinking.charactersLit = true;
    }
    if (shown.havePicture && shown.screenSourceKnown &&
        sameSource(next.source, shown.screenSource)) {
        next.changed = false;
        if (shown.holds == Holds::PREPARED) {
            drawOverHeld(shown.screen);  // an earlier picture drawn ahead is not the frame's
            shown.holds = Holds::SCREEN;
        }
        return;
    }
    picture::Image& image = shown.spare;
    picture::renderDisplay(memory, display, picture::consoleFont(), blinking, image);
    int first = 0, last = picture::DISPLAY_HEIGHT - 1;
    next.changed = !shown.havePicture || differingRows(image, shown.screen, first, last);
    if (next.changed) {
        if (shown.holds == Holds::SCREEN) {
            drawRows(image, first, last);
        } else {
            drawOverHeld(image);
        }
        std::swap(next.image, image);
        shown.holds = Holds::PREPARED;
    } else {
        if (shown.holds == Holds::PREPARED) {
            drawOverHeld(shown.screen);
            shown.holds = Holds::SCREEN;
        }
        shown.screenSource = next.source;
        shown.screenSourceKnown = true;
    }
}

// The prepared picture still is the frame's: drawn from the same registers
// and the same cells of text memory.
bool preparedHolds(const hosted::Frame& frame, const uint8_t* memory,
                   const picture::CursorRegisters& cursor) {
    const Prepared& next = shown.prepared;
    return next.valid && next.number == frame.number &&
           next.source.startAddress == frame.startAddress &&
           next.source.preset == frame.presetRowScan && next.cursor == cursor &&
           sameShownCells(memory, frame.startAddress, frame.presetRowScan, next.source.cells);
}

// Puts the prepared picture on the screen, when it differs from the one
// there.
void commit(const hosted::Frame& frame, int64_t now) {
    Prepared& next = shown.prepared;
    next.valid = false;
    const bool changed = next.changed;
    // The log says what the picture was drawn from, which is what the
    // screen shows.
    hosted::Frame drawnFrom = frame;
    drawnFrom.number = next.number;
    drawnFrom.startAddress = next.source.startAddress;
    drawnFrom.presetRowScan = next.source.preset;
    if (changed) {
        putDrawnRows();
        std::swap(shown.screen, next.image);
        std::swap(shown.screenSource, next.source);
        shown.holds = Holds::SCREEN;
        shown.screenSourceKnown = true;
        shown.havePicture = true;
    }
    const int64_t at = changed ? clockNow() : now;
    frameLog().shown(drawnFrom, at - pacer().hostTimeOf(frame.start), !changed,
                     pacer().dueAt(at) - hosted::machineTime(), at);
}

// The icon is the first picture the program waits on for a key: a menu, a
// question, what a person first looks at.
void iconFrom(const hosted::Frame& frame) {
    if (!shown.iconMade && frame.drawnSinceModeSet && hosted::biosWaitingForKey()) {
        makeIcon();
    }
}

}  // namespace

void openPresentation(bool serverPaintsBars) {
    shown.serverPaintsBars = serverPaintsBars;
    fitWindow();
    paintWhole();  // black until the PC shows its first frame
}

void presentFrame(const hosted::Frame& frame) {
    const int64_t now = clockNow();
    if (shown.late.active) {
        const int64_t wasDue = pacer().hostTimeOf(shown.late.frame.start);
        frameLog().dropped(shown.late.frame, now - wasDue,
                           pacer().dueAt(now) - hosted::machineTime(), now);
        shown.late.active = false;
    }
    // Too late for its frame: the PC is catching up, and the next frame is
    // already due. It is kept, not drawn, until the PC sleeps or the next
    // frame replaces it.
    if (now >= pacer().hostTimeOf(hosted::frameStartTime(frame.number + 1))) {
        shown.late.active = true;
        shown.late.frame = frame;
        shown.late.cursor = cursorRegisters();
        std::memcpy(shown.late.memory.data(), hosted::videoMemoryBytes(),
                    picture::TEXT_MEMORY_SIZE);
        return;
    }
    const picture::CursorRegisters cursor = cursorRegisters();
    if (!preparedHolds(frame, hosted::videoMemoryBytes(), cursor)) {
        prepare(frame, hosted::videoMemoryBytes(), cursor);
    }
    commit(frame, now);
    mendLostPixels();
    iconFrom(frame);
}

bool showLatePicture() {
    if (!shown.late.active) {
        return false;
    }
    Late& late = shown.late;
    late.active = false;
    if (!preparedHolds(late.frame, late.memory.data(), late.cursor)) {
        prepare(late.frame, late.memory.data(), late.cursor);
    }
    commit(late.frame, clockNow());
    mendLostPixels();
    // A picture the host was too late for is the one waited on as much.
    iconFrom(late.frame);
    return true;
}

void prepareAhead(int64_t deadline) {
    const hosted::Frame next = hosted::visibleFrame();
    if (deadline >= next.start && next.start > hosted::machineTime()) {
        const picture::CursorRegisters cursor = cursorRegisters();
        if (!preparedHolds(next, hosted::videoMemoryBytes(), cursor)) {
            prepare(next, hosted::videoMemoryBytes(), cursor);
        }
    }
}

void windowResized() {
    fitWindow();
    paintWhole();
    shown.pixelsLost = false;  // what the next resize event mends
}

void windowExposed() {
    if (shown.surface == nullptr) {
        return;
    }
    paintWhole();
    mendLostPixels();
}

void showEndPicture() {
    shown.prepared.valid = false;
    const hosted::Frame frame = hosted::visibleFrame();
    picture::Image& image = shown.spare;
    picture::renderDisplay(hosted::videoMemoryBytes(),
                           picture::DisplayState{frame.startAddress, frame.presetRowScan},
                           picture::consoleFont(), picture::Blinking{}, image);
    drawOverHeld(image);
    putDrawnRows();
    std::swap(shown.screen, image);
    shown.holds = Holds::SCREEN;
    shown.havePicture = true;
    shown.screenSourceKnown = false;
    mendLostPixels();
}

void makeIcon() {
    if (shown.iconMade || !shown.havePicture) {
        return;
    }
    shown.iconMade = true;
    SDL_Surface* icon =
        SDL_CreateRGBSurfaceWithFormat(0, ICON_SIZE, ICON_SIZE, 32, SDL_PIXELFORMAT_ARGB8888);
    if (icon == nullptr) {
        return;
    }
    SDL_FillRect(icon, nullptr, 0);  // transparent around the picture
    uint32_t colours[picture::PALETTE_SIZE];
    for (int i = 0; i < picture::PALETTE_SIZE; ++i) {
        const picture::Rgb& colour = picture::VGA_PALETTE[i];
        colours[i] = OPAQUE | static_cast<uint32_t>(colour.red) << 16 |
                     static_cast<uint32_t>(colour.green) << 8 | colour.blue;
    }
    const picture::Rect inner = picture::fitPicture(ICON_SIZE, ICON_SIZE, settings().aspect);
    picture::Scaler scaler;
    scaler.resize(inner.width, inner.height);
    uint8_t* pixels = static_cast<uint8_t*>(icon->pixels) + inner.y * icon->pitch +
                      static_cast<ptrdiff_t>(inner.x) * 4;
    scaler.draw(shown.screen, colours, 0, picture::DISPLAY_HEIGHT - 1, pixels, icon->pitch);
    SDL_SetWindowIcon(sdlWindow(), icon);
    SDL_FreeSurface(icon);
}

}  // namespace window
