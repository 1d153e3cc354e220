// PNG and APNG files read back by a small decoder of the test's own (chunk
// walk, CRC, inflate, nibble unpacking, frame composition), and the safe
// replacing of a file on disk.
#include "platform/hosted/picture/png.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/hosted/scripted/scripted.h"

namespace {

using picture::AnimationFrame;
using picture::Image;

// One chunk as stored in the file, less its length field and CRC; the data may hold zero bytes,
// which std::string keeps.
struct Chunk {
    std::string type;
    std::string data;
};

// Reads a big-endian number, as PNG stores them. Each byte goes through uint8_t first, since a
// negative char would otherwise sign-extend over the higher bytes. The caller must make sure that
// four bytes exist at that offset.
uint32_t u32(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3]));
}

uint16_t u16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) << 8 |
                                 static_cast<uint8_t>(bytes[at + 1]));
}

// The chunks of a PNG file; fails the test on a bad signature, a truncated
// chunk or a wrong CRC.
std::vector<Chunk> chunksOf(const std::string& file) {
    std::vector<Chunk> chunks;
    EXPECT_GE(file.size(), 8u);
    if (file.size() < 8) {
        return chunks;
    }
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
    // cannot be used in a function that returns one.
    EXPECT_EQ(file.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    size_t at = 8;
    while (at < file.size()) {
        // Twelve bytes is the smallest chunk: length, type and CRC of four bytes each around empty
        // data. The loop condition keeps the subtraction from going below zero.
        if (file.size() - at < 12) {
            ADD_FAILURE() << "truncated chunk at " << at;
            break;
        }
        const uint32_t length = u32(file, at);
        // Compares against what remains instead of adding the length to the offset, so a huge
        // declared length cannot wrap the sum. Passing this check keeps the reads of data and CRC
        // below inside the file.
        if (file.size() - at - 12 < length) {
            ADD_FAILURE() << "chunk at " << at << " runs past the end";
            break;
        }
        Chunk chunk{file.substr(at + 4, 4), file.substr(at + 8, length)};
        // The CRC covers the type and the data but not the length field, hence the start at offset
        // 4 and the four extra bytes.
        const uLong crc =
            crc32(0, reinterpret_cast<const Bytef*>(file.data() + at + 4), length + 4);
        EXPECT_EQ(u32(file, at + 8 + length), crc) << "CRC of " << chunk.type;
        chunks.push_back(chunk);
        at += 12 + length;
    }
    EXPECT_FALSE(chunks.empty());
    if (!chunks.empty()) {
        EXPECT_EQ(chunks.front().type, "IHDR");
        EXPECT_EQ(chunks.back().type, "IEND");
    }
    return chunks;
}

// Inflates 4-bit rows of a `width` x `height` rectangle into pixels.
std::vector<uint8_t> unpack(const std::string& deflated, int width, int height) {
    // A filter byte, then two pixels a byte, rounded up: width 3 takes 1 + 2 = 3 bytes, width 720
    // takes 361.
    const size_t rowBytes = 1 + (static_cast<size_t>(width) + 1) / 2;
    // The spare byte lets a stream that is one byte too long inflate completely, so that the size
    // check below reports it.
    std::vector<uint8_t> raw(rowBytes * height + 1);
    uLongf size = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(deflated.data()),
                         deflated.size()),
              Z_OK);
    EXPECT_EQ(size, rowBytes * height) << "inflated size";
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; ++y) {
        // Filter type 0 means the row's bytes are the pixels as they stand. This decoder undoes no
        // other filter.
        EXPECT_EQ(raw[rowBytes * y], 0) << "filter type of row " << y;
        for (int x = 0; x < width; ++x) {
            const uint8_t packed = raw[rowBytes * y + 1 + x / 2];
            // The high nibble is the left pixel: 0x5A gives 5, then 10. On odd widths the last low
            // nibble is not looked at.
            pixels.push_back(x % 2 == 0 ? packed >> 4 : packed & 0x0F);
        }
    }
    return pixels;
}

// Builds pixels that fit the 16-colour palette and differ from their neighbours, so swapped
// nibbles or shifted rows show up. With seed 5, the pixel at x 2, y 1 is (14 + 3 + 5) % 16 = 6.
Image patterned(int width, int height, int seed) {
    Image image;
    image.width = width;
    image.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.pixels.push_back(static_cast<uint8_t>((x * 7 + y * 3 + seed) % 16));
        }
    }
    return image;
}

TEST(Png, StillPictureReadsBackPixelForPixel) {
    // Odd and even widths: the last byte of an odd row holds one pixel.
    for (int width : {1, 3, 720}) {
        const Image image = patterned(width, 5, width);
        const std::string file = picture::encodePng(image, picture::VGA_PALETTE);
        const std::vector<Chunk> chunks = chunksOf(file);
        // Stops here on a wrong count, as the code below indexes the chunks by position.
        ASSERT_EQ(chunks.size(), 4u) << "IHDR, PLTE, IDAT, IEND";
        const std::string& ihdr = chunks[0].data;
        ASSERT_EQ(ihdr.size(), 13u);
        EXPECT_EQ(u32(ihdr, 0), static_cast<uint32_t>(width));
        EXPECT_EQ(u32(ihdr, 4), 5u);
        EXPECT_EQ(ihdr[8], 4) << "bit depth";
        EXPECT_EQ(ihdr[9], 3) << "colour type: palette";
        EXPECT_EQ(ihdr[12], 0) << "not interlaced";
        ASSERT_EQ(chunks[1].type, "PLTE");
        ASSERT_EQ(chunks[1].data.size(), 48u);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(static_cast<uint8_t>(chunks[1].data[i * 3]), picture::VGA_PALETTE[i].red);
            EXPECT_EQ(static_cast<uint8_t>(chunks[1].data[i * 3 + 1]),
                      picture::VGA_PALETTE[i].green);
            EXPECT_EQ(static_cast<uint8_t>(chunks[1].data[i * 3 + 2]),
                      picture::VGA_PALETTE[i].blue);
        }
        ASSERT_EQ(chunks[2].type, "IDAT");
        EXPECT_EQ(unpack(chunks[2].data, width, 5), image.pixels) << "width " << width;
    }
}

// Composes an APNG's frames the way a viewer does (dispose none, blend
// source) and returns each frame's canvas with its delay.
struct Played {
    // Each entry is the whole canvas after one frame, not just the rectangle that frame drew.
    std::vector<std::vector<uint8_t>> canvases;
    // Numerator and denominator of each frame's delay in seconds, added at its fcTL; the index
    // matches canvases while every fcTL is followed by one data chunk.
    std::vector<std::pair<uint16_t, uint16_t>> delays;
    uint32_t declaredFrames = 0;
    // Zero means the animation loops without end.
    uint32_t plays = 0;
};

Played play(const std::string& file) {
    Played played;
    const std::vector<Chunk> chunks = chunksOf(file);
    if (chunks.empty()) {
        return played;
    }
    const int width = static_cast<int>(u32(chunks[0].data, 0));
    const int height = static_cast<int>(u32(chunks[0].data, 4));
    std::vector<uint8_t> canvas(static_cast<size_t>(width) * height);
    // fcTL and fdAT chunks share one running number, while IDAT carries none: the first fcTL is 0,
    // the second is 1 and its fdAT is 2.
    uint32_t expectedSequence = 0;
    // The rectangle from the latest fcTL, kept for the data chunk that follows it.
    int x = 0, y = 0, w = 0, h = 0;
    bool sawIdat = false;
    // Treats each data chunk as one complete zlib stream and one frame. The canvas is carried over
    // between calls, so pixels outside the rectangle keep their earlier values.
    auto apply = [&](const std::string& deflated) {
        const std::vector<uint8_t> pixels = unpack(deflated, w, h);
        for (int row = 0; row < h; ++row) {
            for (int column = 0; column < w; ++column) {
                canvas[static_cast<size_t>(y + row) * width + x + column] =
                    pixels[static_cast<size_t>(row) * w + column];
            }
        }
        played.canvases.push_back(canvas);
    };
    for (const Chunk& chunk : chunks) {
        if (chunk.type == "acTL") {
            EXPECT_FALSE(sawIdat) << "acTL comes before the image data";
            played.declaredFrames = u32(chunk.data, 0);
            played.plays = u32(chunk.data, 4);
        } else if (chunk.type == "fcTL") {
            EXPECT_EQ(u32(chunk.data, 0), expectedSequence++) << "fcTL sequence";
            w = static_cast<int>(u32(chunk.data, 4));
            h = static_cast<int>(u32(chunk.data, 8));
            x = static_cast<int>(u32(chunk.data, 12));
            y = static_cast<int>(u32(chunk.data, 16));
            EXPECT_LE(x + w, width);
            EXPECT_LE(y + h, height);
            EXPECT_GE(w, 1);
            EXPECT_GE(h, 1);
            played.delays.emplace_back(u16(chunk.data, 20), u16(chunk.data, 22));
            EXPECT_EQ(chunk.data[24], 0) << "dispose none";
            EXPECT_EQ(chunk.data[25], 0) << "blend source";
        } else if (chunk.type == "IDAT") {
            sawIdat = true;
            EXPECT_EQ(played.canvases.size(), 0u);
            // Without an fcTL ahead of the IDAT, w would still be 0 and fail here.
            EXPECT_EQ(w, width) << "the default image is the first frame, whole";
            apply(chunk.data);
        } else if (chunk.type == "fdAT") {
            EXPECT_EQ(u32(chunk.data, 0), expectedSequence++) << "fdAT sequence";
            // Skips the four-byte sequence number in front of the compressed data.
            apply(chunk.data.substr(4));
        }
    }
    return played;
}

TEST(AnimatedPng, EveryFrameComposesBackToItsPicture) {
    std::vector<AnimationFrame> frames;
    frames.push_back({patterned(10, 6, 0), 1, 70});
    Image small = frames.back().image;
    // Row 2, column 3 held (21 + 6) % 16 = 11, so 15 is a real change.
    small.pixels[2 * 10 + 3] = 15;  // one pixel changes
    frames.push_back({small, 1, 70});
    // Must still yield its own canvas and delay, with a rectangle of at least 1 x 1, as play()
    // checks.
    frames.push_back({small, 1, 70});               // nothing changes
    frames.push_back({patterned(10, 6, 5), 3, 1});  // everything changes, held 3 s
    const std::string file = picture::encodeAnimatedPng(frames, picture::VGA_PALETTE, 0);
    const Played played = play(file);
    EXPECT_EQ(played.declaredFrames, frames.size());
    EXPECT_EQ(played.plays, 0u);
    ASSERT_EQ(played.canvases.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(played.canvases[i], frames[i].image.pixels) << "frame " << i;
        EXPECT_EQ(played.delays[i].first, frames[i].delayNumerator) << "frame " << i;
        EXPECT_EQ(played.delays[i].second, frames[i].delayDenominator) << "frame " << i;
    }
}

TEST(AnimatedPng, RefusesWhatItCannotEncode) {
    // An empty string is how the encoder reports refusal, here for no frames and below for frames
    // of different widths.
    EXPECT_TRUE(picture::encodeAnimatedPng({}, picture::VGA_PALETTE, 0).empty());
    std::vector<AnimationFrame> mixed = {{patterned(4, 4, 0), 1, 70}, {patterned(5, 4, 0), 1, 70}};
    EXPECT_TRUE(picture::encodeAnimatedPng(mixed, picture::VGA_PALETTE, 0).empty());
}

TEST(WriteFile, ReplacesWholeOrLeavesTheOldFile) {
    scripted::TempFolder folder;
    const std::string path = folder.path() + "/shot.png";
    std::string error;
    // An existing file makes the first write a replacement rather than a creation.
    folder.write("shot.png", "old");
    ASSERT_TRUE(picture::writeFileReplacing(path, "new picture", error)) << error;
    EXPECT_EQ(folder.read("shot.png"), "new picture");
    EXPECT_FALSE(folder.exists("shot.png.part")) << "no temporary left behind";

    // The temporary cannot be made (a folder stands in its place): the old
    // picture stays, and the message names the file and the reason.
    ASSERT_EQ(mkdir((path + ".part").c_str(), 0755), 0);
    // Cleared so that the searches below can only match text from the next call.
    error.clear();
    EXPECT_FALSE(picture::writeFileReplacing(path, "newer", error));
    EXPECT_EQ(folder.read("shot.png"), "new picture");
    EXPECT_NE(error.find("shot.png.part"), std::string::npos) << error;
    EXPECT_NE(error.find("directory"), std::string::npos) << error;

    error.clear();
    // The parent folder does not exist, so the write has to fail rather than create it.
    EXPECT_FALSE(picture::writeFileReplacing(folder.path() + "/missing/shot.png", "x", error));
    EXPECT_NE(error.find("missing/shot.png"), std::string::npos) << error;
}

}  // namespace
