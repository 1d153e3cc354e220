// PNG and APNG encoding over zlib, and replacing a file safely.
#include "platform/hosted/picture/png.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace picture {
namespace {

// Turns images of palette indices into PNG or animated PNG bytes held in a string, and stores such
// bytes in a file by way of a temporary one. Both encoders lay down the signature and then a run
// of chunks, whose pixel data has first been packed to four bits a pixel and deflated. An empty
// string is the encoders' only sign of failure, so a caller has to test for it before handing the
// result to the file writer. The animation stores its first frame whole and each later one as the
// rectangle that changed.
constexpr char PNG_SIGNATURE[] = "\x89PNG\r\n\x1a\n";
// Stated apart from the array, whose sizeof is 9 because the literal ends in a zero byte that must
// not reach the file.
constexpr size_t PNG_SIGNATURE_SIZE = 8;

constexpr uint8_t BIT_DEPTH = 4;
constexpr uint8_t COLOUR_TYPE_PALETTE = 3;
constexpr uint8_t COMPRESSION_DEFLATE = 0;
constexpr uint8_t FILTER_METHOD_ADAPTIVE = 0;
constexpr uint8_t INTERLACE_NONE = 0;
constexpr uint8_t ROW_FILTER_NONE = 0;

// APNG frame control: leave the canvas as the frame left it, and replace
// (not blend) the pixels of the frame's rectangle.
constexpr uint8_t DISPOSE_NONE = 0;
constexpr uint8_t BLEND_SOURCE = 0;

// PNG integers are big-endian whatever the host: 640 (0x280) goes out as 00 00 02 80.
void putU32(std::string& out, uint32_t value) {
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

void putU16(std::string& out, uint16_t value) {
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

// The length counts the data alone, while the CRC covers the type and the data but not the length.
void putChunk(std::string& out, const char (&type)[5], const std::string& data) {
    putU32(out, static_cast<uint32_t>(data.size()));
    // Kept as an offset, since the appends below may move the string's buffer.
    const size_t typeAt = out.size();
    out.append(type, 4);
    out += data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + typeAt),
                            static_cast<uInt>(data.size() + 4));
    putU32(out, static_cast<uint32_t>(crc));
}

struct Rect {
    int x, y, width, height;
};

// The rows of `rect` of `image`, each behind its filter byte, packed two
// pixels a byte, high nibble first, and deflated.
std::string compressedRows(const Image& image, Rect rect) {
    // An odd width rounds up to a whole byte: 5 pixels take 3 bytes, plus the filter byte makes 4.
    const size_t rowBytes = 1 + (static_cast<size_t>(rect.width) + 1) / 2;
    // The zero fill matters: pixels are ORed in below, and the spare nibble of an odd row stays 0.
    std::string raw(rowBytes * rect.height, '\0');
    for (int y = 0; y < rect.height; ++y) {
        char* row = &raw[rowBytes * y];
        row[0] = static_cast<char>(ROW_FILTER_NONE);
        for (int x = 0; x < rect.width; ++x) {
            // The mask keeps a larger value from spilling into its neighbour's nibble. Pixels 0x0A
            // and 0x03 pack to 0xA3.
            const uint8_t pixel = image.at(rect.x + x, rect.y + y) & 0x0F;
            char& packed = row[1 + x / 2];
            packed = static_cast<char>(packed | (x % 2 == 0 ? pixel << 4 : pixel));
        }
    }
    // The worst-case size goes in as the buffer's capacity; compress2 replaces it with the length
    // really used.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string deflated(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&deflated[0]), &size,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        // Empty can stand for failure because a zlib stream has a header and checksum even for no
        // input.
        return std::string();
    }
    deflated.resize(size);
    return deflated;
}

std::string header(int width, int height) {
    std::string data;
    putU32(data, static_cast<uint32_t>(width));
    putU32(data, static_cast<uint32_t>(height));
    data += static_cast<char>(BIT_DEPTH);
    data += static_cast<char>(COLOUR_TYPE_PALETTE);
    data += static_cast<char>(COMPRESSION_DEFLATE);
    data += static_cast<char>(FILTER_METHOD_ADAPTIVE);
    data += static_cast<char>(INTERLACE_NONE);
    return data;
}

// A pixel's value is its position here, so the entries keep the palette's order.
std::string paletteData(const Rgb (&palette)[PALETTE_SIZE]) {
    std::string data;
    for (const Rgb& colour : palette) {
        data += static_cast<char>(colour.red);
        data += static_cast<char>(colour.green);
        data += static_cast<char>(colour.blue);
    }
    return data;
}

bool sameSize(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height;
}

// The smallest rectangle holding every pixel in which `next` differs from
// `previous`; one pixel when none does (a frame must cover at least one).
Rect changedRect(const Image& previous, const Image& next) {
    // The bounds start inside out, so the first differing pixel sets all four; right still at -1
    // means none differed.
    int left = next.width, right = -1, top = next.height, bottom = -1;
    for (int y = 0; y < next.height; ++y) {
        for (int x = 0; x < next.width; ++x) {
            if (previous.at(x, y) != next.at(x, y)) {
                left = x < left ? x : left;
                right = x > right ? x : right;
                top = y < top ? y : top;
                bottom = y > bottom ? y : bottom;
            }
        }
    }
    if (right < 0) {
        return Rect{0, 0, 1, 1};
    }
    // The bounds are inclusive, hence the + 1: columns 3 to 7 are 5 wide.
    return Rect{left, top, right - left + 1, bottom - top + 1};
}

// The delay is a fraction of a second, numerator over denominator.
std::string frameControl(uint32_t sequence, Rect rect, const AnimationFrame& frame) {
    std::string data;
    putU32(data, sequence);
    putU32(data, static_cast<uint32_t>(rect.width));
    putU32(data, static_cast<uint32_t>(rect.height));
    putU32(data, static_cast<uint32_t>(rect.x));
    putU32(data, static_cast<uint32_t>(rect.y));
    putU16(data, frame.delayNumerator);
    putU16(data, frame.delayDenominator);
    data += static_cast<char>(DISPOSE_NONE);
    data += static_cast<char>(BLEND_SOURCE);
    return data;
}

}  // namespace

std::string encodePng(const Image& image, const Rgb (&palette)[PALETTE_SIZE]) {
    // Compressed first, so a failure returns before any output is built.
    const std::string rows = compressedRows(image, Rect{0, 0, image.width, image.height});
    if (rows.empty()) {
        return std::string();
    }
    std::string out(PNG_SIGNATURE, PNG_SIGNATURE_SIZE);
    putChunk(out, "IHDR", header(image.width, image.height));
    putChunk(out, "PLTE", paletteData(palette));
    putChunk(out, "IDAT", rows);
    putChunk(out, "IEND", std::string());
    return out;
}

// A plays value of 0 means looping without end in APNG. No frames, frames of unequal size or a
// failed compression give an empty string.
std::string encodeAnimatedPng(const std::vector<AnimationFrame>& frames,
                              const Rgb (&palette)[PALETTE_SIZE], uint32_t plays) {
    if (frames.empty()) {
        return std::string();
    }
    const Image& first = frames.front().image;
    // The header states one size for all frames, and changedRect reads both images at the same
    // coordinates.
    for (const AnimationFrame& frame : frames) {
        if (!sameSize(frame.image, first)) {
            return std::string();
        }
    }
    std::string out(PNG_SIGNATURE, PNG_SIGNATURE_SIZE);
    putChunk(out, "IHDR", header(first.width, first.height));
    std::string control;
    putU32(control, static_cast<uint32_t>(frames.size()));
    putU32(control, plays);
    putChunk(out, "acTL", control);
    putChunk(out, "PLTE", paletteData(palette));

    // fcTL and fdAT chunks share one sequence; the first frame is the
    // default image (its data in IDAT, which has no sequence number).
    uint32_t sequence = 0;
    const Rect whole{0, 0, first.width, first.height};
    // With three frames the numbers run fcTL 0, fcTL 1, fdAT 2, fcTL 3, fdAT 4.
    putChunk(out, "fcTL", frameControl(sequence++, whole, frames.front()));
    const std::string firstRows = compressedRows(first, whole);
    if (firstRows.empty()) {
        return std::string();
    }
    putChunk(out, "IDAT", firstRows);
    for (size_t i = 1; i < frames.size(); ++i) {
        // Comparing with the frame just before is enough, because DISPOSE_NONE leaves exactly that
        // picture on the canvas.
        const Rect rect = changedRect(frames[i - 1].image, frames[i].image);
        putChunk(out, "fcTL", frameControl(sequence++, rect, frames[i]));
        const std::string rows = compressedRows(frames[i].image, rect);
        if (rows.empty()) {
            return std::string();
        }
        std::string data;
        // The sequence number is part of the chunk's data, so its length and CRC include it.
        putU32(data, sequence++);
        data += rows;
        putChunk(out, "fdAT", data);
    }
    putChunk(out, "IEND", std::string());
    return out;
}

// The old file at `path` stays whole until the rename; on failure the result is false and `error`
// says why.
bool writeFileReplacing(const std::string& path, const std::string& bytes, std::string& error) {
    const std::string temporary = path + ".part";
    // Reads errno, so it has to run before close or unlink, which may change it.
    auto failed = [&](const char* what) {
        error = "cannot " + std::string(what) + " " + temporary + ": " + std::strerror(errno);
        return false;
    };
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return failed("create");
    }
    size_t written = 0;
    while (written < bytes.size()) {
        // write may take only part of the bytes; the loop goes on from where it stopped.
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                // A write that returns 0 sets no errno, so one is supplied for the message.
                errno = ENOSPC;
            }
            failed("write");
            close(fd);
            unlink(temporary.c_str());
            return false;
        }
        written += static_cast<size_t>(n);
    }
    // A picture that only reached the page cache could come back empty
    // after a crash, with the rename already done.
    if (fsync(fd) != 0) {
        failed("flush");
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    if (close(fd) != 0) {
        failed("close");
        unlink(temporary.c_str());
        return false;
    }
    // The temporary lies beside the target, and rename swaps it in as one step, so a reader sees
    // the old file or the new one.
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace picture
