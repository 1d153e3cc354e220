// Key input from a terminal: the bytes a terminal (or a pipe) sends, turned
// into the key events of a PC keyboard, with the BIOS key word that int 16h
// would return for each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/hosted/frontend.h"

namespace terminal {

// How long a lone Esc byte waits for the rest of an escape sequence. A
// terminal sends a sequence in one burst; a person cannot type Esc and "["
// within this time.
constexpr int64_t ESCAPE_WAIT_NANOSECONDS = 40'000'000;

struct Decoded {
    enum Kind : uint8_t {
        INCOMPLETE,  // the bytes so far begin a sequence: wait for more
        KEY,         // `event` holds a key
        NOTHING,     // the bytes meant no key of a PC (a modifier alone, an unknown sequence)
        INTERRUPT,   // Ctrl+C sent as a key report (the terminal's own Ctrl+C is SIGINT)
        KEYBOARD_FLAGS_REPLY,     // CSI ? flags u: the terminal speaks the progressive keyboard
                                  // protocol
        DEVICE_ATTRIBUTES_REPLY,  // CSI ? ... c: the answer to DA1
        TOO_LONG,  // an escape sequence longer than any key's: the bytes so far are no key,
                   // and neither is the rest of it (decodeNextKey drops that too)
    };
    Kind kind;
    size_t consumed;  // bytes taken from the front (0 for INCOMPLETE)
    hosted::KeyEvent event;
};

// Decodes the first key of `bytes`. With `moreMayFollow` false (the escape
// wait ran out, or the input ended) nothing is INCOMPLETE: an unfinished
// sequence counts as a lone Esc and its remaining bytes as keys of their own.
Decoded decodeKey(const uint8_t* bytes, size_t count, bool moreMayFollow);

// What a stream of bytes, decoded key by key as it arrives, carries from one
// key to the next.
struct KeyStream {
    bool droppingSequence = false;  // the bytes go on with a TOO_LONG sequence
};

// As decodeKey, for the bytes that follow what `stream` has decoded so far:
// the rest of a TOO_LONG sequence is dropped however the bytes were split
// between reads, up to and with its final byte, and is NOTHING.
Decoded decodeNextKey(KeyStream& stream, const uint8_t* bytes, size_t count, bool moreMayFollow);

}  // namespace terminal
