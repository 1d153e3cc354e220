// PNG files of pictures with up to 16 colours (4 bits a pixel, one palette),
// still or animated (APNG, which viewers without animation show as its
// first frame), and writing them to disk so that an interrupted run never
// leaves half a file behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hosted/picture/vga_picture.h"

namespace picture {

// A whole PNG file of `image`, whose pixels index `palette`.
std::string encodePng(const Image& image, const Rgb (&palette)[PALETTE_SIZE]);

struct AnimationFrame {
    Image image;  // every frame the size of the first
    // How long the frame stays, as the fraction delayNumerator /
    // delayDenominator of a second.
    uint16_t delayNumerator;
    uint16_t delayDenominator;
};

// An APNG of the frames, played `plays` times (0: for ever). Each frame
// after the first carries only the rectangle in which it differs from the
// one before. Empty when there are no frames or their sizes differ.
std::string encodeAnimatedPng(const std::vector<AnimationFrame>& frames,
                              const Rgb (&palette)[PALETTE_SIZE], uint32_t plays);

// Writes `bytes` to `path` through a temporary file in the same folder that
// is renamed over it once written and closed. False with `error` set (one
// line naming the file and the reason) when that fails; the old file, if
// any, is then left as it was.
bool writeFileReplacing(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace picture
