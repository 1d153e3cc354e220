// The glyph table against the VGA's pictures, and the UTF-8 coding.
#include "platform/hosted/text/cp437.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using text::CP437_GLYPHS;

// The control range as a VGA draws it (01h-1Fh), and the house at 7Fh.
TEST(Cp437, ControlRangeShowsItsPictures) {
    const char32_t expected[] = {
        U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂',
        U'♀', U'♪', U'♫', U'☼', U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬',
        U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
    };
    static_assert(sizeof expected / sizeof expected[0] == 0x1F, "01h-1Fh");
    for (int byte = 0x01; byte <= 0x1F; ++byte) {
        EXPECT_EQ(CP437_GLYPHS[byte], expected[byte - 1]) << "byte " << byte;
    }
    EXPECT_EQ(CP437_GLYPHS[0x7F], U'⌂');
    EXPECT_EQ(CP437_GLYPHS[0x00], U' ');
}

TEST(Cp437, SpotGlyphs) {
    struct Spot {
        uint8_t byte;
        char32_t glyph;
    };
    const Spot spots[] = {
        {0x20, U' '}, {0x41, U'A'},      {0x7E, U'~'}, {0x80, U'Ç'}, {0x82, U'é'}, {0x93, U'ô'},
        {0x94, U'ö'}, {0x81, U'ü'},      {0xA0, U'á'}, {0xA1, U'í'}, {0xA2, U'ó'}, {0xA3, U'ú'},
        {0xB0, U'░'}, {0xB1, U'▒'},      {0xB2, U'▓'}, {0xC4, U'─'}, {0xCD, U'═'}, {0xDB, U'█'},
        {0xDC, U'▄'}, {0xDF, U'▀'},      {0xE1, U'ß'}, {0xE6, U'µ'}, {0xF9, U'∙'}, {0xFA, U'·'},
        {0xFE, U'■'}, {0xFF, U'\u00A0'},
    };
    for (const Spot& spot : spots) {
        EXPECT_EQ(CP437_GLYPHS[spot.byte], spot.glyph) << "byte " << int(spot.byte);
    }
}

// The console font shipped with the system names, for each of its 256 VGA
// glyphs, the Unicode characters it can stand for: every glyph of the table
// must be one of them. (Its glyph 0 is a narrow space; ours is a plain one.)
TEST(Cp437, AgreesWithTheSystemConsoleFont) {
    const char* path = "/usr/share/consolefonts/default8x16.psf.gz";
    FILE* probe = std::fopen(path, "rb");
    if (probe == nullptr) {
        GTEST_SKIP() << path << " is missing (Debian package console-data)";
    }
    std::fclose(probe);
    FILE* pipe = popen((std::string("gzip -dc ") + path).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<uint8_t> font;
    int c;
    while ((c = std::fgetc(pipe)) != EOF) {
        font.push_back(static_cast<uint8_t>(c));
    }
    ASSERT_EQ(pclose(pipe), 0);
    // PSF1: 36h 04h, mode, glyph height; glyphs; then per glyph 16-bit
    // code points ending in FFFFh.
    ASSERT_GE(font.size(), 4u);
    ASSERT_EQ(font[0], 0x36);
    ASSERT_EQ(font[1], 0x04);
    const int glyphCount = (font[2] & 1) ? 512 : 256;
    size_t at = 4 + static_cast<size_t>(glyphCount) * font[3];
    ASSERT_TRUE(font[2] & 2) << "font without a Unicode table";
    for (int glyph = 0; glyph < 256; ++glyph) {
        std::vector<char32_t> names;
        while (at + 1 < font.size()) {
            const char32_t value = font[at] | (font[at + 1] << 8);
            at += 2;
            if (value == 0xFFFF) {
                break;
            }
            names.push_back(value);
        }
        if (glyph == 0) {
            continue;
        }
        bool found = false;
        for (char32_t name : names) {
            found = found || name == CP437_GLYPHS[glyph];
        }
        EXPECT_TRUE(found) << "byte " << glyph << " drawn as U+" << std::hex
                           << uint32_t(CP437_GLYPHS[glyph]);
    }
}

TEST(Cp437, EveryGlyphFindsItsByteAgain) {
    for (int byte = 0x01; byte < 0x100; ++byte) {
        EXPECT_EQ(text::cp437FromUnicode(CP437_GLYPHS[byte]), byte);
    }
    EXPECT_EQ(text::cp437FromUnicode(U'β'), 0xE1);
    EXPECT_EQ(text::cp437FromUnicode(U'€'), -1);
}

TEST(Cp437, Utf8RoundTrip) {
    const char32_t samples[] = {U'a', U'é', U'░', U'☺', U'\U0001F600', U'\u07FF', U'\u0800'};
    const size_t lengths[] = {1, 2, 3, 3, 4, 2, 3};
    for (size_t i = 0; i < sizeof samples / sizeof samples[0]; ++i) {
        char bytes[text::UTF8_MAX_BYTES];
        const size_t length = text::encodeUtf8(samples[i], bytes);
        EXPECT_EQ(length, lengths[i]);
        char32_t back = 0;
        EXPECT_EQ(text::decodeUtf8(reinterpret_cast<uint8_t*>(bytes), length, back),
                  static_cast<int>(length));
        EXPECT_EQ(back, samples[i]);
        if (length > 1) {
            EXPECT_EQ(text::decodeUtf8(reinterpret_cast<uint8_t*>(bytes), length - 1, back), 0)
                << "a cut character is not complete";
        }
    }
    const uint8_t surrogate[] = {0xED, 0xA0, 0x80};
    char32_t ignored = 0;
    EXPECT_EQ(text::decodeUtf8(surrogate, 3, ignored), -1);
}

}  // namespace

namespace {

// Console output on a terminal: the PC console's controls act, everything
// else shows as its glyph.
TEST(Cp437, ConsoleTextForATerminal) {
    struct Case {
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"Melyik zen\x82t v\xA0lasztod:\n\r", "Melyik zenét választod:\n\r"},
        {"bell\a, back\b, tab\t, CR LF\r\n", "bell\a, back\b, tab\t, CR LF\r\n"},
        {"\x1b[2J", "←[2J"},  // no sequence reaches the terminal
        {std::string("\x00\x01\x7f\xff", 4), " ☺⌂\u00A0"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string out = "kept:";
        text::appendConsoleText(out, reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                c.bytes.size());
        EXPECT_EQ(out, "kept:" + c.shown);
    }
}

}  // namespace
