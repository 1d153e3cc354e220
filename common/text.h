// Length-prefixed strings of code page 437 bytes, and the few conversions the
// program's texts need. Header only: no heap, no libc.
#pragma once

#include <stdint.h>

// One length byte, then up to Capacity characters; bytes past `length` are
// never read.
template <unsigned Capacity>
struct CountedString {
    static_assert(Capacity <= 255, "the length is one byte");
    uint8_t length;
    char chars[Capacity];
};

using Text255 = CountedString<255>;

// Zero-terminated literal to counted string, cut at Capacity. Usable in
// constant tables.
template <unsigned Capacity>
constexpr CountedString<Capacity> makeCounted(const char* text) {
    CountedString<Capacity> result{};
    unsigned n = 0;
    while (text[n] != 0 && n < Capacity) {
        result.chars[n] = text[n];
        ++n;
    }
    result.length = static_cast<uint8_t>(n);
    return result;
}

template <unsigned Capacity>
void appendChar(CountedString<Capacity>& to, char c) {
    if (to.length < Capacity) {
        to.chars[to.length++] = c;
    }
}

template <unsigned Capacity>
void appendChars(CountedString<Capacity>& to, const char* text) {
    for (unsigned i = 0; text[i] != 0; ++i) {
        appendChar(to, text[i]);
    }
}

template <unsigned Capacity, unsigned Other>
void appendCounted(CountedString<Capacity>& to, const CountedString<Other>& text) {
    for (unsigned i = 0; i < text.length; ++i) {
        appendChar(to, text.chars[i]);
    }
}

// Decimal, no sign, no leading zeros: 0 is "0".
template <unsigned Capacity>
void appendUnsigned(CountedString<Capacity>& to, uint32_t value) {
    char digits[10];
    unsigned n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) {
        appendChar(to, digits[--n]);
    }
}

template <unsigned Capacity>
void appendSigned(CountedString<Capacity>& to, int32_t value) {
    if (value < 0) {
        appendChar(to, '-');
        appendUnsigned(to, 0U - static_cast<uint32_t>(value));
    } else {
        appendUnsigned(to, static_cast<uint32_t>(value));
    }
}

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// The low 8 bits of `value` as two upper-case hexadecimal digits.
constexpr CountedString<2> hexByte(uint16_t value) {
    CountedString<2> result{};
    result.length = 2;
    result.chars[0] = HEX_DIGITS[(value >> 4) & 0xF];
    result.chars[1] = HEX_DIGITS[value & 0xF];
    return result;
}

// All 16 bits of `value` as four upper-case hexadecimal digits.
constexpr CountedString<4> hexWord(uint16_t value) {
    CountedString<4> result{};
    result.length = 4;
    for (unsigned i = 0; i < 4; ++i) {
        result.chars[i] = HEX_DIGITS[(value >> (12 - 4 * i)) & 0xF];
    }
    return result;
}

// Writes a counted string to standard output, and a zero-terminated one.
void writeText(const char* text, uint16_t length);
void writeText(const char* text);
template <unsigned Capacity>
void writeText(const CountedString<Capacity>& text) {
    writeText(text.chars, text.length);
}
