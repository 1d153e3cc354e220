// The picture scaled by what each pixel covers (scaling.h).
#include "platform/hosted/picture/scaling.h"

#include <algorithm>
#include <cstring>

namespace picture {
namespace {

// 4:3, and the picture's own 720:400, as width over height.
struct Ratio {
    int across;
    int down;
};
constexpr Ratio MONITOR_RATIO = {4, 3};
constexpr Ratio SQUARE_RATIO = {9, 5};
static_assert(DISPLAY_WIDTH % 2 == 0, "dots go in pairs at one and two pixels a dot");
static_assert(DISPLAY_WIDTH * SQUARE_RATIO.down == DISPLAY_HEIGHT * SQUARE_RATIO.across,
              "square pixels keep the picture's own shape");

constexpr int MONITOR_HEIGHT = DISPLAY_WIDTH * MONITOR_RATIO.down / MONITOR_RATIO.across;  // 540

constexpr int WEIGHT_ONE = 256;

// Two of the four 8-bit channels at a time, each in 16 bits of its own, so
// that a weighted sum of colours whose weights add up to 256 never carries
// into the next channel.
constexpr uint32_t EVEN_CHANNELS = 0x00FF00FF;
constexpr uint32_t ODD_CHANNELS = 0xFF00FF00;

uint32_t blend(uint32_t a, uint32_t b, uint32_t weightOfB) {
    const uint32_t weightOfA = WEIGHT_ONE - weightOfB;
    const uint32_t even =
        ((a & EVEN_CHANNELS) * weightOfA + (b & EVEN_CHANNELS) * weightOfB) >> 8 & EVEN_CHANNELS;
    const uint32_t odd =
        (((a >> 8) & EVEN_CHANNELS) * weightOfA + ((b >> 8) & EVEN_CHANNELS) * weightOfB) &
        ODD_CHANNELS;
    return even | odd;
}

// A row of pixels between two, byte by byte with the same weights: in
// 16-bit arithmetic, which the compiler does many bytes a step.
void blendRows(const uint32_t* above, const uint32_t* below, uint32_t* out, int count,
               uint32_t weightOfBelow) {
    const uint8_t* __restrict a = reinterpret_cast<const uint8_t*>(above);
    const uint8_t* __restrict b = reinterpret_cast<const uint8_t*>(below);
    uint8_t* __restrict o = reinterpret_cast<uint8_t*>(out);
    const uint16_t ofB = static_cast<uint16_t>(weightOfBelow);
    const uint16_t ofA = static_cast<uint16_t>(WEIGHT_ONE - weightOfBelow);
    const int bytes = count * 4;
    for (int i = 0; i < bytes; ++i) {
        o[i] = static_cast<uint8_t>(static_cast<uint16_t>(a[i] * ofA + b[i] * ofB) >> 8);
    }
}

Ratio ratioOf(Aspect aspect) {
    return aspect == Aspect::MONITOR ? MONITOR_RATIO : SQUARE_RATIO;
}

}  // namespace

bool operator==(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

Rect pictureAtScale(Aspect aspect, int scale) {
    const int height = aspect == Aspect::MONITOR ? MONITOR_HEIGHT : DISPLAY_HEIGHT;
    return Rect{0, 0, DISPLAY_WIDTH * scale, height * scale};
}

Rect fitPicture(int width, int height, Aspect aspect) {
    const Ratio ratio = ratioOf(aspect);
    const int tallest = std::min({height, width * ratio.down / ratio.across, MAX_SHOWN_HEIGHT});
    // Rounded to the nearest pixel: never wider than the area, as the
    // height is at most what the width allows.
    const int across = (tallest * ratio.across + ratio.down / 2) / ratio.down;
    if (tallest < 1 || across < 1) {
        return Rect{};
    }
    return Rect{(width - across) / 2, (height - tallest) / 2, across, tallest};
}

void Scaler::Axis::build(int from, int to) {
    source = from;
    target = to;
    firstTap.assign(static_cast<size_t>(to) + 1, 0);
    taps.clear();
    firstPixel.assign(static_cast<size_t>(from), -1);
    lastPixel.assign(static_cast<size_t>(from), -1);
    // In units of 1/`to` of a dot, pixel p covers [p * from, (p + 1) * from)
    // and dot d covers [d * to, (d + 1) * to). Each weight is the rounded
    // share covered so far less what the dots before got, so that they add
    // up to exactly 256.
    for (int pixel = 0; pixel < to; ++pixel) {
        firstTap[static_cast<size_t>(pixel)] = static_cast<uint32_t>(taps.size());
        const int64_t low = static_cast<int64_t>(pixel) * from;
        const int64_t high = low + from;
        int64_t covered = 0;
        int given = 0;
        for (int64_t dot = low / to; dot <= (high - 1) / to; ++dot) {
            covered += std::min(high, (dot + 1) * to) - std::max(low, dot * to);
            const int upTo = static_cast<int>((covered * WEIGHT_ONE + from / 2) / from);
            const int weight = upTo - given;
            given = upTo;
            if (weight > 0) {
                taps.push_back(Tap{static_cast<uint16_t>(dot), static_cast<uint16_t>(weight)});
                const size_t d = static_cast<size_t>(dot);
                if (firstPixel[d] < 0) {
                    firstPixel[d] = pixel;
                }
                lastPixel[d] = pixel;
            }
        }
    }
    firstTap[static_cast<size_t>(to)] = static_cast<uint32_t>(taps.size());

    stretched = to >= from;
    wholeScale = to % from == 0 ? to / from : 0;
    left.assign(stretched ? static_cast<size_t>(to) : 0, 0);
    right.assign(left.size(), 0);
    share.assign(left.size(), 0);
    for (size_t pixel = 0; pixel < left.size(); ++pixel) {
        const Tap* tap = &taps[firstTap[pixel]];
        const bool edgePixel = firstTap[pixel + 1] - firstTap[pixel] > 1;
        left[pixel] = tap->dot;
        right[pixel] = edgePixel ? tap[1].dot : tap->dot;
        share[pixel] = edgePixel ? static_cast<uint8_t>((tap[1].weight + 8) / 16) : 0;
    }
}

void Scaler::resize(int width, int height) {
    columns_.build(DISPLAY_WIDTH, width);
    rows_.build(DISPLAY_HEIGHT, height);
    // A stretched picture needs at most two dot rows at once; a shrunk one
    // may need them all.
    const size_t kept = rows_.stretched ? 2 : DISPLAY_HEIGHT;
    scratch_.assign(kept * static_cast<size_t>(width), 0);
}

Scaler::Rows Scaler::rowsShowing(int first, int last) const {
    Rows rows;
    first = std::max(first, 0);
    last = std::min(last, DISPLAY_HEIGHT - 1);
    int top = -1, bottom = -1;
    for (int row = first; row <= last; ++row) {
        if (rows_.firstPixel[static_cast<size_t>(row)] >= 0) {
            if (top < 0) {
                top = rows_.firstPixel[static_cast<size_t>(row)];
            }
            bottom = rows_.lastPixel[static_cast<size_t>(row)];
        }
    }
    if (top >= 0) {
        rows.first = top;
        rows.count = bottom - top + 1;
    }
    return rows;
}

void Scaler::expandRow(const uint8_t* dots, const uint32_t* colours, uint32_t* out) const {
    const int width = DISPLAY_WIDTH;
    if (columns_.wholeScale == 1) {
        // Two dots at a time, their pixels from the table of pairs.
        for (int x = 0; x < width; x += 2, out += 2) {
            std::memcpy(out, pairs_[(dots[x] & 0x0F) << 4 | (dots[x + 1] & 0x0F)],
                        2 * sizeof(uint32_t));
        }
    } else if (columns_.wholeScale == 2) {
        for (int x = 0; x < width; x += 2, out += 4) {
            std::memcpy(out, pairs_[(dots[x] & 0x0F) << 4 | (dots[x + 1] & 0x0F)],
                        4 * sizeof(uint32_t));
        }
    } else if (columns_.wholeScale > 0) {
        const int scale = columns_.wholeScale;
        for (int x = 0; x < width; ++x) {
            std::fill_n(out + static_cast<ptrdiff_t>(x) * scale, scale, colours[dots[x] & 0x0F]);
        }
    } else if (columns_.stretched) {
        // Locals, so that the compiler need not read them again after each
        // store.
        const uint16_t* left = columns_.left.data();
        const uint16_t* right = columns_.right.data();
        const uint8_t* share = columns_.share.data();
        const uint32_t(*blends)[PALETTE_SIZE][PALETTE_SIZE] = blends_;
        uint32_t* __restrict to = out;
        const int count = columns_.target;
        for (int pixel = 0; pixel < count; ++pixel) {
            to[pixel] = blends[share[pixel]][dots[left[pixel]] & 0x0F][dots[right[pixel]] & 0x0F];
        }
    } else {
        for (int pixel = 0; pixel < columns_.target; ++pixel) {
            uint32_t even = 0, odd = 0;
            for (uint32_t t = columns_.firstTap[static_cast<size_t>(pixel)];
                 t < columns_.firstTap[static_cast<size_t>(pixel) + 1]; ++t) {
                const Tap& tap = columns_.taps[t];
                const uint32_t colour = colours[dots[tap.dot] & 0x0F];
                even += (colour & EVEN_CHANNELS) * tap.weight;
                odd += ((colour >> 8) & EVEN_CHANNELS) * tap.weight;
            }
            out[pixel] = (even >> 8 & EVEN_CHANNELS) | (odd & ODD_CHANNELS);
        }
    }
}

const uint32_t* Scaler::expandedRow(const Image& picture, const uint32_t* colours, int row,
                                    uint32_t* into) {
    Expanded& slot = recent_[row & 1];
    if (slot.row == row) {
        return slot.pixels;
    }
    if (into == nullptr) {
        const size_t kept =
            rows_.stretched ? static_cast<size_t>(row & 1) : static_cast<size_t>(row);
        into = &scratch_[kept * static_cast<size_t>(columns_.target)];
    }
    expandRow(&picture.pixels[static_cast<size_t>(row) * DISPLAY_WIDTH], colours, into);
    slot = Expanded{row, into};
    return into;
}

Scaler::Rows Scaler::draw(const Image& picture, const uint32_t (&colours)[PALETTE_SIZE], int first,
                          int last, uint8_t* out, ptrdiff_t pitch) {
    const Rows rows = rowsShowing(first, last);
    recent_[0] = recent_[1] = Expanded{};
    if ((columns_.stretched && columns_.wholeScale == 0) ||
        (rows_.stretched && rows_.wholeScale == 0)) {
        for (int part = 0; part < SHARES; ++part) {
            for (int a = 0; a < PALETTE_SIZE; ++a) {
                for (int b = 0; b < PALETTE_SIZE; ++b) {
                    blends_[part][a][b] =
                        blend(colours[a], colours[b], static_cast<uint32_t>(part) * 16);
                }
            }
        }
    }
    if (columns_.wholeScale == 1 || columns_.wholeScale == 2) {
        for (int pair = 0; pair < PALETTE_SIZE * PALETTE_SIZE; ++pair) {
            uint32_t* pixels = pairs_[pair];
            const uint32_t left = colours[pair >> 4], right = colours[pair & 0x0F];
            if (columns_.wholeScale == 1) {
                pixels[0] = left;
                pixels[1] = right;
            } else {
                pixels[0] = pixels[1] = left;
                pixels[2] = pixels[3] = right;
            }
        }
    }
    const size_t rowBytes = static_cast<size_t>(columns_.target) * sizeof(uint32_t);
    for (int y = rows.first; y < rows.first + rows.count; ++y) {
        uint32_t* line = reinterpret_cast<uint32_t*>(out + static_cast<ptrdiff_t>(y) * pitch);
        const uint32_t begin = rows_.firstTap[static_cast<size_t>(y)];
        const uint32_t end = rows_.firstTap[static_cast<size_t>(y) + 1];
        if (end - begin == 1) {
            const uint32_t* pixels = expandedRow(picture, colours, rows_.taps[begin].dot, line);
            if (pixels != line) {
                std::memcpy(line, pixels, rowBytes);
            }
        } else if (rows_.stretched) {
            const Tap& lower = rows_.taps[begin + 1];
            if (columns_.wholeScale == 1 || columns_.wholeScale == 2) {
                // Each pair of dots one above the other blended from the
                // table, then repeated across as the dots are.
                const uint32_t(*blended)[PALETTE_SIZE] = blends_[(lower.weight + 8) / 16];
                const uint8_t* above =
                    &picture.pixels[static_cast<size_t>(rows_.taps[begin].dot) * DISPLAY_WIDTH];
                const uint8_t* below =
                    &picture.pixels[static_cast<size_t>(lower.dot) * DISPLAY_WIDTH];
                if (columns_.wholeScale == 1) {
                    for (int x = 0; x < DISPLAY_WIDTH; ++x) {
                        line[x] = blended[above[x] & 0x0F][below[x] & 0x0F];
                    }
                } else {
                    for (int x = 0; x < DISPLAY_WIDTH; ++x) {
                        line[2 * x] = line[2 * x + 1] = blended[above[x] & 0x0F][below[x] & 0x0F];
                    }
                }
                continue;
            }
            const uint32_t* above = expandedRow(picture, colours, rows_.taps[begin].dot, nullptr);
            const uint32_t* below = expandedRow(picture, colours, lower.dot, nullptr);
            blendRows(above, below, line, columns_.target, lower.weight);
        } else {
            const uint32_t* sources[DISPLAY_HEIGHT];
            for (uint32_t t = begin; t < end; ++t) {
                sources[t - begin] = expandedRow(picture, colours, rows_.taps[t].dot, nullptr);
            }
            for (int x = 0; x < columns_.target; ++x) {
                uint32_t even = 0, odd = 0;
                for (uint32_t t = begin; t < end; ++t) {
                    const uint32_t colour = sources[t - begin][x];
                    even += (colour & EVEN_CHANNELS) * rows_.taps[t].weight;
                    odd += ((colour >> 8) & EVEN_CHANNELS) * rows_.taps[t].weight;
                }
                line[x] = (even >> 8 & EVEN_CHANNELS) | (odd & ODD_CHANNELS);
            }
        }
    }
    return rows;
}

}  // namespace picture
