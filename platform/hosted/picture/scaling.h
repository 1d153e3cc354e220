// The VGA's picture on a screen of another size: where it goes in an area
// of pixels at the aspect it is shown at, and each pixel's colour from the
// dots of the picture it covers.
//
// A pixel takes the colours of the dots under it, each by the share of the
// pixel it covers. At a whole scale that is every dot repeated; at any
// scale of one or more, a pixel holds one dot's colour unless a dot's edge
// falls inside it, and then it is the one pixel at that edge that blends
// the two: the picture is the whole scale below, stretched pixel by pixel,
// never blurred wider than a pixel. Smaller than the picture, a pixel is
// the mean of the dots it covers, so that all of the picture stays in view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/hosted/picture/vga_picture.h"

namespace picture {

// How the 720x400 dots are shown. A VGA monitor showed mode 3 filling its
// 4:3 screen, each dot taller than wide; square pixels show a dot a pixel.
enum class Aspect : uint8_t { MONITOR, SQUARE };

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
bool operator==(const Rect& a, const Rect& b);

// A picture is never shown taller than a 4K screen: a window larger than
// that shows it this tall in its middle, so that what is drawn for it, and
// the memory it takes, stay bounded whatever the window's size.
constexpr int MAX_SHOWN_HEIGHT = 2160;

// The picture at a whole scale: 720 x 540 a step at 4:3, 720 x 400 square.
Rect pictureAtScale(Aspect aspect, int scale);

// The largest picture of `aspect` that fits `width` x `height` pixels, in
// their middle, no taller than MAX_SHOWN_HEIGHT; empty when the area is too
// small to show anything.
Rect fitPicture(int width, int height, Aspect aspect);

// Pixels of 32 bits with four 8-bit channels, in whatever order the screen
// keeps them: blends mix each byte on its own.
class Scaler {
public:
    // Maps the picture's dots onto `width` x `height` pixels.
    void resize(int width, int height);
    int width() const { return columns_.target; }
    int height() const { return rows_.target; }

    // The pixel rows that show something of dot rows `first` to `last`.
    struct Rows {
        int first = 0;
        int count = 0;
    };
    Rows rowsShowing(int first, int last) const;

    // Draws the pixel rows that show dot rows `first` to `last` of
    // `picture` (DISPLAY_WIDTH x DISPLAY_HEIGHT palette indexes) into `out`
    // (the top left pixel of the scaled picture, rows `pitch` bytes apart),
    // with `colours` for the palette. Returns the rows it drew.
    Rows draw(const Image& picture, const uint32_t (&colours)[PALETTE_SIZE], int first, int last,
              uint8_t* out, ptrdiff_t pitch);

private:
    // One axis: the dots each pixel covers, with weights in 256ths that add
    // up to 256.
    struct Tap {
        uint16_t dot;
        uint16_t weight;
    };
    struct Axis {
        int source = 0;
        int target = 0;
        std::vector<uint32_t> firstTap;  // a pixel's taps: firstTap[p] to firstTap[p + 1]
        std::vector<Tap> taps;
        // A pixel is no larger than a dot: it covers one dot, or the edge
        // between `left` and the next, which gets `share` sixteenths of it.
        bool stretched = false;
        std::vector<uint16_t> left;
        std::vector<uint16_t> right;  // the next dot, or `left` for a pixel of one dot
        std::vector<uint8_t> share;
        int wholeScale = 0;  // every dot the same number of pixels, no edges; 0 otherwise
        std::vector<int> firstPixel, lastPixel;  // the pixels each dot shows in

        void build(int from, int to);
    };

    void expandRow(const uint8_t* dots, const uint32_t* colours, uint32_t* out) const;
    const uint32_t* expandedRow(const Image& picture, const uint32_t* colours, int row,
                                uint32_t* into);

    Axis columns_;
    Axis rows_;
    // Dot rows already expanded to pixels in this draw, and where.
    struct Expanded {
        int row = -1;
        const uint32_t* pixels = nullptr;
    };
    Expanded recent_[2];
    std::vector<uint32_t> scratch_;  // expanded dot rows that no pixel row holds whole
    // At one and two pixels a dot: the pixels of each pair of dots side by
    // side, in this draw's colours.
    uint32_t pairs_[PALETTE_SIZE * PALETTE_SIZE][4] = {};
    // Stretched by a scale that is not whole: each pair of colours blended
    // in sixteenths.
    static constexpr int SHARES = 17;
    uint32_t blends_[SHARES][PALETTE_SIZE][PALETTE_SIZE] = {};
};

}  // namespace picture
