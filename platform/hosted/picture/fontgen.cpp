// Build-time tool: reads an 8x16 console font in PSF version 1 format
// (gzip-compressed, as Debian's console-data ships it) and writes a C++
// header holding its first 256 glyphs, which the picture renderer takes as
// the VGA's character generator. The font is GPL-licensed data of the
// system: it is read when the project is built and never kept in the
// repository.
//
// Usage: fontgen FONT.psf.gz OUTPUT.h
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr unsigned char PSF1_MAGIC_0 = 0x36;
constexpr unsigned char PSF1_MAGIC_1 = 0x04;
constexpr size_t PSF1_HEADER_SIZE = 4;
constexpr unsigned GLYPH_COUNT = 256;
constexpr unsigned GLYPH_HEIGHT = 16;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "fontgen: %s\n", message.c_str());
    std::exit(1);
}

std::vector<unsigned char> readCompressed(const char* path) {
    gzFile file = gzopen(path, "rb");
    if (file == nullptr) {
        fail(std::string("cannot open ") + path + " (it comes with Debian's console-data package)");
    }
    std::vector<unsigned char> bytes;
    unsigned char buffer[4096];
    for (;;) {
        int got = gzread(file, buffer, sizeof buffer);
        if (got < 0) {
            int code = 0;
            std::string why = gzerror(file, &code);
            gzclose(file);
            fail(std::string("cannot read ") + path + ": " + why);
        }
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    gzclose(file);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fail("usage: fontgen FONT.psf.gz OUTPUT.h");
    }
    std::vector<unsigned char> font = readCompressed(argv[1]);
    if (font.size() < PSF1_HEADER_SIZE || font[0] != PSF1_MAGIC_0 || font[1] != PSF1_MAGIC_1) {
        fail(std::string(argv[1]) + " is not a PSF1 font");
    }
    // Byte 2 is the mode (512 glyphs, Unicode table), byte 3 the bytes per
    // glyph, which for a font one byte wide is its height.
    if (font[3] != GLYPH_HEIGHT) {
        fail(std::string(argv[1]) + " has glyphs " + std::to_string(font[3]) +
             " lines high; the VGA's text mode needs 16");
    }
    if (font.size() < PSF1_HEADER_SIZE + GLYPH_COUNT * GLYPH_HEIGHT) {
        fail(std::string(argv[1]) + " holds fewer than 256 glyphs");
    }

    std::string out;
    out += "// Generated at build time by fontgen from ";
    out += argv[1];
    out += ". Do not edit or commit.\n";
    out += "#pragma once\n\n#include <cstdint>\n\nnamespace picture {\n\n";
    out += "// 256 glyphs in code page 437 order, 16 lines each, bit 7 the leftmost dot.\n";
    out += "constexpr uint8_t VGA_FONT[][16] = {\n";
    char line[160];
    for (unsigned glyph = 0; glyph < GLYPH_COUNT; ++glyph) {
        out += "    {";
        for (unsigned row = 0; row < GLYPH_HEIGHT; ++row) {
            std::snprintf(line, sizeof line, "0x%02X%s",
                          font[PSF1_HEADER_SIZE + glyph * GLYPH_HEIGHT + row],
                          row + 1 < GLYPH_HEIGHT ? ", " : "");
            out += line;
        }
        std::snprintf(line, sizeof line, "},  // %02Xh\n", glyph);
        out += line;
    }
    out += "};\n\n}  // namespace picture\n";

    std::string temporary = std::string(argv[2]) + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        fail("cannot create " + temporary);
    }
    bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    if (std::fclose(file) != 0 || !written) {
        std::remove(temporary.c_str());
        fail("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::remove(temporary.c_str());
        fail(std::string("cannot rename ") + temporary + " to " + argv[2]);
    }
    return 0;
}
