// The picture on a screen of another size: where it goes at 4:3 and with
// square pixels, and each pixel against the dots under it: a whole scale
// repeats every dot, a stretched picture blurs no edge wider than one pixel,
// a shrunk one keeps all of the picture, and a picture drawn again only
// where it changed is the picture drawn whole.
#include "platform/hosted/picture/scaling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using picture::Aspect;
using picture::DISPLAY_HEIGHT;
using picture::DISPLAY_WIDTH;
using picture::Image;
using picture::Rect;

// Colours whose four bytes all differ, so that a blend that mixed bytes
// across channels would show.
uint32_t colours[picture::PALETTE_SIZE];
const bool coloursMade = [] {
    for (int i = 0; i < picture::PALETTE_SIZE; ++i) {
        const picture::Rgb& c = picture::VGA_PALETTE[i];
        colours[i] = 0xFF000000u | static_cast<uint32_t>(c.red) << 16 |
                     static_cast<uint32_t>(c.green) << 8 | c.blue;
    }
    return true;
}();

template <typename Dot>
Image pictureOf(Dot dot) {
    Image image;
    image.width = DISPLAY_WIDTH;
    image.height = DISPLAY_HEIGHT;
    image.pixels.resize(static_cast<size_t>(DISPLAY_WIDTH) * DISPLAY_HEIGHT);
    for (int y = 0; y < DISPLAY_HEIGHT; ++y) {
        for (int x = 0; x < DISPLAY_WIDTH; ++x) {
            image.pixels[static_cast<size_t>(y) * DISPLAY_WIDTH + x] = dot(x, y);
        }
    }
    return image;
}

Image randomPicture(unsigned seed) {
    std::mt19937 random(seed);
    return pictureOf([&](int, int) { return static_cast<uint8_t>(random() % 16); });
}

struct Scaled {
    int width, height;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Scaled scaled(const Image& image, int width, int height) {
    picture::Scaler scaler;
    scaler.resize(width, height);
    Scaled out{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height)};
    scaler.draw(image, colours, 0, DISPLAY_HEIGHT - 1,
                reinterpret_cast<uint8_t*>(out.pixels.data()), width * 4);
    return out;
}

// The dots a pixel's square touches along one axis: [first, last].
void touched(int pixel, int pixels, int dots, int& first, int& last) {
    first = static_cast<int>(static_cast<int64_t>(pixel) * dots / pixels);
    last = static_cast<int>((static_cast<int64_t>(pixel + 1) * dots - 1) / pixels);
}

int channel(uint32_t colour, int which) {
    return static_cast<int>(colour >> (8 * which) & 0xFF);
}

// Every pixel lies between the darkest and the brightest of the dots it
// touches, channel by channel, and one that touches a single dot is that
// dot's colour: nothing is taken from elsewhere in the picture.
void expectEachPixelFromTheDotsItCovers(const Image& image, const Scaled& out) {
    int wrong = 0;
    for (int y = 0; y < out.height && wrong < 5; ++y) {
        int top, bottom;
        touched(y, out.height, DISPLAY_HEIGHT, top, bottom);
        for (int x = 0; x < out.width && wrong < 5; ++x) {
            int left, right;
            touched(x, out.width, DISPLAY_WIDTH, left, right);
            const uint32_t pixel = out.at(x, y);
            if (top == bottom && left == right) {
                const uint32_t dot = colours[image.at(left, top)];
                if (pixel != dot) {
                    ++wrong;
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << pixel
                                  << ", its one dot " << dot;
                }
                continue;
            }
            for (int which = 0; which < 4; ++which) {
                int low = 255, high = 0;
                for (int dy = top; dy <= bottom; ++dy) {
                    for (int dx = left; dx <= right; ++dx) {
                        const int value = channel(colours[image.at(dx, dy)], which);
                        low = std::min(low, value);
                        high = std::max(high, value);
                    }
                }
                const int value = channel(pixel, which);
                if (value < low || value > high) {
                    ++wrong;
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << which << " is "
                                  << value << ", its dots " << low << "-" << high;
                    break;
                }
            }
        }
    }
}

struct Fit {
    int width, height;
    Aspect aspect;
    Rect expected;
};

TEST(Scaling, PictureFitsItsAreaAtItsAspect) {
    const Fit fits[] = {
        // 4:3: a VGA monitor's shape, in the middle, bars where the area is
        // of another shape
        {720, 540, Aspect::MONITOR, {0, 0, 720, 540}},
        {1000, 613, Aspect::MONITOR, {91, 0, 817, 613}},
        {1024, 768, Aspect::MONITOR, {0, 0, 1024, 768}},
        {1920, 1080, Aspect::MONITOR, {240, 0, 1440, 1080}},
        {500, 300, Aspect::MONITOR, {50, 0, 400, 300}},
        {720, 400, Aspect::MONITOR, {93, 0, 533, 400}},
        // square pixels: the picture's own 9:5
        {720, 400, Aspect::SQUARE, {0, 0, 720, 400}},
        {1440, 800, Aspect::SQUARE, {0, 0, 1440, 800}},
        {1000, 613, Aspect::SQUARE, {0, 29, 999, 555}},
        {500, 300, Aspect::SQUARE, {0, 11, 499, 277}},
        // never taller than a 4K screen, however large the window
        {16000, 16000, Aspect::MONITOR, {6560, 6920, 2880, 2160}},
        {16000, 16000, Aspect::SQUARE, {6056, 6920, 3888, 2160}},
        // too small to show anything
        {1, 0, Aspect::MONITOR, {0, 0, 0, 0}},
    };
    for (const Fit& fit : fits) {
        const Rect got = picture::fitPicture(fit.width, fit.height, fit.aspect);
        EXPECT_TRUE(got == fit.expected) << fit.width << "x" << fit.height << ": " << got.x << ","
                                         << got.y << " " << got.width << "x" << got.height;
    }
    EXPECT_TRUE(picture::pictureAtScale(Aspect::MONITOR, 2) == (Rect{0, 0, 1440, 1080}));
    EXPECT_TRUE(picture::pictureAtScale(Aspect::SQUARE, 3) == (Rect{0, 0, 2160, 1200}));
}

TEST(Scaling, WholeScaleRepeatsEveryDot) {
    const Image image = randomPicture(1);
    for (int scale = 1; scale <= 3; ++scale) {
        const Scaled out = scaled(image, DISPLAY_WIDTH * scale, DISPLAY_HEIGHT * scale);
        int wrong = 0;
        for (int y = 0; y < out.height; ++y) {
            for (int x = 0; x < out.width; ++x) {
                wrong += out.at(x, y) != colours[image.at(x / scale, y / scale)];
            }
        }
        EXPECT_EQ(wrong, 0) << "scale " << scale;
    }
}

// The window's usual 4:3 sizes: 1x across, 1000 x 613, and a full 1080
// screen.
const Rect MONITOR_SIZES[] = {
    picture::fitPicture(720, 540, Aspect::MONITOR),
    picture::fitPicture(1000, 613, Aspect::MONITOR),
    picture::fitPicture(1920, 1080, Aspect::MONITOR),
};

TEST(Scaling, AtFourThreeEachPixelIsTheDotsItCovers) {
    const Image image = randomPicture(2);
    for (const Rect& size : MONITOR_SIZES) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        expectEachPixelFromTheDotsItCovers(image, scaled(image, size.width, size.height));
    }
}

// Cells of two colours side by side (and rows of them one above the other):
// along a row (a column) of pixels that lies in one dot row (column), each
// edge between two cells has at most one pixel that is neither colour.
TEST(Scaling, AtFourThreeNoEdgeBlursWiderThanOnePixel) {
    const uint8_t first = 1, second = 14;
    const Image columns = pictureOf([&](int x, int) { return x / 9 % 2 ? first : second; });
    const Image rows = pictureOf([&](int, int y) { return y / 16 % 2 ? first : second; });
    const auto plain = [&](uint32_t pixel) {
        return pixel == colours[first] || pixel == colours[second];
    };
    for (const Rect& size : MONITOR_SIZES) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        const Scaled across = scaled(columns, size.width, size.height);
        int blended = 0;
        for (int x = 1; x < size.width; ++x) {
            const bool here = !plain(across.at(x, 0)), before = !plain(across.at(x - 1, 0));
            EXPECT_FALSE(here && before) << "two blended pixels side by side at " << x;
            blended += here;
        }
        EXPECT_LE(blended, DISPLAY_WIDTH / 9 - 1) << "one pixel at most for each edge";
        if (size.width % DISPLAY_WIDTH != 0) {
            EXPECT_GT(blended, 0) << "a scale that is not whole blends some edge";
        }
        const Scaled down = scaled(rows, size.width, size.height);
        blended = 0;
        for (int y = 1; y < size.height; ++y) {
            const bool here = !plain(down.at(0, y)), before = !plain(down.at(0, y - 1));
            EXPECT_FALSE(here && before) << "two blended pixels one above the other at " << y;
            blended += here;
        }
        EXPECT_LE(blended, DISPLAY_HEIGHT / 16 - 1);
    }
}

TEST(Scaling, ShrunkPictureKeepsAllOfIt) {
    const Image image = randomPicture(3);
    const Rect size = picture::fitPicture(500, 300, Aspect::MONITOR);
    const Scaled out = scaled(image, size.width, size.height);
    expectEachPixelFromTheDotsItCovers(image, out);
    // Each pixel is the mean of what it covers: the picture's mean colour
    // stays, its last rows and columns included.
    for (int which = 0; which < 3; ++which) {
        double dots = 0, pixels = 0;
        for (uint8_t dot : image.pixels) {
            dots += channel(colours[dot], which);
        }
        for (uint32_t pixel : out.pixels) {
            pixels += channel(pixel, which);
        }
        EXPECT_NEAR(pixels / static_cast<double>(out.pixels.size()),
                    dots / static_cast<double>(image.pixels.size()), 1.5)
            << "channel " << which;
    }
    // A bright bottom dot row shows in the bottom pixel row and in no other.
    const Image line = pictureOf([](int, int y) { return y == DISPLAY_HEIGHT - 1 ? 15 : 0; });
    const Scaled lined = scaled(line, size.width, size.height);
    for (int y = 0; y < size.height; ++y) {
        const uint32_t pixel = lined.at(size.width / 2, y);
        if (y == size.height - 1) {
            EXPECT_GT(channel(pixel, 0), 0);
        } else {
            EXPECT_EQ(pixel, colours[0]) << "row " << y;
        }
    }
}

// Drawn again only in the dot rows that changed, the picture is the new
// picture drawn whole, and no pixel row outside the rows it names changes.
TEST(Scaling, RowsDrawnAgainMatchTheWholePicture) {
    const Image before = randomPicture(4);
    Image after = before;
    std::mt19937 random(5);
    for (int y = 100; y <= 140; ++y) {
        for (int x = 0; x < DISPLAY_WIDTH; ++x) {
            after.pixels[static_cast<size_t>(y) * DISPLAY_WIDTH + x] =
                static_cast<uint8_t>(random() % 16);
        }
    }
    const Rect sizes[] = {MONITOR_SIZES[1], MONITOR_SIZES[2],
                          picture::fitPicture(500, 300, Aspect::MONITOR),
                          picture::fitPicture(1440, 800, Aspect::SQUARE)};
    for (const Rect& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        picture::Scaler scaler;
        scaler.resize(size.width, size.height);
        Scaled out{size.width, size.height,
                   std::vector<uint32_t>(static_cast<size_t>(size.width) * size.height)};
        uint8_t* bytes = reinterpret_cast<uint8_t*>(out.pixels.data());
        scaler.draw(before, colours, 0, DISPLAY_HEIGHT - 1, bytes, size.width * 4);
        const Scaled old = out;
        const picture::Scaler::Rows rows =
            scaler.draw(after, colours, 100, 140, bytes, size.width * 4);
        const Scaled whole = scaled(after, size.width, size.height);
        EXPECT_EQ(out.pixels, whole.pixels);
        for (int y = 0; y < size.height; ++y) {
            if (y < rows.first || y >= rows.first + rows.count) {
                for (int x = 0; x < size.width; ++x) {
                    ASSERT_EQ(out.at(x, y), old.at(x, y)) << "row " << y << " was not named";
                }
            }
        }
        const picture::Scaler::Rows named = scaler.rowsShowing(100, 140);
        EXPECT_EQ(named.first, rows.first);
        EXPECT_EQ(named.count, rows.count);
    }
}

}  // namespace
