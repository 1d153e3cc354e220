// Code page 437 as a VGA shows it, and back: the glyph of each character byte
// as a Unicode code point, and the UTF-8 around it. Every front end that
// meets text of the host's (a terminal's bytes, a window's typed characters,
// console text written to a terminal) goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace text {

// The VGA's character generator has a picture for every byte, the control
// range 00h-1Fh and 7Fh included (smileys, card suits, arrows, the house);
// 00h and FFh draw blank. A terminal needs the Unicode character that looks
// like each picture.
extern const char32_t CP437_GLYPHS[256];

// The code page 437 byte whose glyph is `codePoint`, or -1 when there is
// none. ASCII maps to itself; a few look-alikes a keyboard may send (U+00DF
// for the sharp s, U+03BC for the micro sign) map to the glyph they share.
int cp437FromUnicode(char32_t codePoint);

constexpr size_t UTF8_MAX_BYTES = 4;

// Writes the UTF-8 form of `codePoint` to `out`; returns its length (1-4).
size_t encodeUtf8(char32_t codePoint, char* out);

// Reads one UTF-8 character from the front of `bytes`. Returns its length
// with `codePoint` set; 0 when `count` bytes are not yet the whole
// character; -1 when the bytes are not UTF-8 (one byte should be skipped).
int decodeUtf8(const uint8_t* bytes, size_t count, char32_t& codePoint);

// Console output as a PC's screen shows it, for a terminal: bell,
// backspace, tab, line feed and carriage return act as on the PC's console;
// every other byte is its glyph (so an Esc byte shows as the VGA's arrow and
// never reaches the terminal as the start of a sequence).
void appendConsoleText(std::string& out, const uint8_t* bytes, size_t count);

}  // namespace text
