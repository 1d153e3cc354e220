// The key decoder against what terminals really send: one table of byte
// sequences and the PC key each must give.
#include "platform/hosted/terminal/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hosted::KeyEvent;
using terminal::Decoded;
using terminal::decodeKey;
using terminal::decodeNextKey;

// One-letter names keep the rows of KEY_CASES narrow enough to line up in columns.
constexpr KeyEvent::Kind P = KeyEvent::PRESS;
constexpr KeyEvent::Kind R = KeyEvent::RELEASE;
constexpr KeyEvent::Kind T = KeyEvent::REPEAT;

struct KeyCase {
    const char* name;
    // A string with a length, not a char pointer, because the ctrl+2 row is a single zero byte
    // that a C string would lose.
    std::string bytes;
    // The key word as the PC's BIOS gives it. For the letter a it is 1E61h: scan code 1Eh in the
    // high byte, character 61h in the low one. With a modifier the high byte can differ from the
    // scan code: ctrl+up is 8D00h, though the key itself is 48h.
    uint16_t biosKey;
    // Names the physical key whatever the modifiers: F1 and shift+F1 both have 3Bh here while
    // their key words are 3B00h and 5400h. It is 0 for characters beyond ASCII, which arrive
    // without a key of their own.
    uint8_t scanCode;
    // Tells apart keys that share a key word and a scan code: the cursor key up and the keypad's
    // up are both 4800h with 48h, and only the first has the E0 prefix. The two Enter keys differ
    // in the same way.
    bool extended;
    // Repeats and releases come in the table from the progressive protocol alone, as the number
    // after the colon: 1;1:2A is up repeating, 1;1:3A is up released. A sequence without that
    // number is a press.
    KeyEvent::Kind kind;
};

// clang-format off
const KeyCase KEY_CASES[] = {
    // name                  bytes                       key     scan  E0     kind
    {"letter",               "a",                        0x1E61, 0x1E, false, P},
    {"capital",              "Y",                        0x1559, 0x15, false, P},
    {"small y",              "y",                        0x1579, 0x15, false, P},
    {"digit 1",              "1",                        0x0231, 0x02, false, P},
    {"digit 0",              "0",                        0x0B30, 0x0B, false, P},
    {"digit 4",              "4",                        0x0534, 0x05, false, P},
    {"shifted symbol",       "?",                        0x353F, 0x35, false, P},
    {"space",                " ",                        0x3920, 0x39, false, P},
    {"enter (CR)",           "\r",                       0x1C0D, 0x1C, false, P},
    {"ctrl+enter (LF)",      "\n",                       0x1C0A, 0x1C, false, P},
    {"backspace (DEL)",      "\x7f",                     0x0E08, 0x0E, false, P},
    {"backspace (BS)",       "\x08",                     0x0E08, 0x0E, false, P},
    {"tab",                  "\t",                       0x0F09, 0x0F, false, P},
    {"shift+tab",            "\x1b[Z",                   0x0F00, 0x0F, false, P},
    {"ctrl+a",               "\x01",                     0x1E01, 0x1E, false, P},
    {"ctrl+z",               "\x1a",                     0x2C1A, 0x2C, false, P},
    {"ctrl+2 (NUL)",         std::string(1, '\0'),       0x0300, 0x03, false, P},
    {"ctrl+backslash",       "\x1c",                     0x2B1C, 0x2B, false, P},
    {"up (CSI)",             "\x1b[A",                   0x4800, 0x48, true,  P},
    {"up (SS3)",             "\x1bOA",                   0x4800, 0x48, true,  P},
    {"down",                 "\x1b[B",                   0x5000, 0x50, true,  P},
    {"right",                "\x1bOC",                   0x4D00, 0x4D, true,  P},
    {"left",                 "\x1b[D",                   0x4B00, 0x4B, true,  P},
    {"shift+up",             "\x1b[1;2A",                0x4800, 0x48, true,  P},
    {"ctrl+up",              "\x1b[1;5A",                0x8D00, 0x48, true,  P},
    {"ctrl+left",            "\x1b[1;5D",                0x7300, 0x4B, true,  P},
    {"alt+down",             "\x1b[1;3B",                0xA000, 0x50, true,  P},
    {"home CSI H",           "\x1b[H",                   0x4700, 0x47, true,  P},
    {"home SS3 H",           "\x1bOH",                   0x4700, 0x47, true,  P},
    {"home CSI 1~",          "\x1b[1~",                  0x4700, 0x47, true,  P},
    {"home CSI 7~",          "\x1b[7~",                  0x4700, 0x47, true,  P},
    {"end CSI F",            "\x1b[F",                   0x4F00, 0x4F, true,  P},
    {"end SS3 F",            "\x1bOF",                   0x4F00, 0x4F, true,  P},
    {"end CSI 4~",           "\x1b[4~",                  0x4F00, 0x4F, true,  P},
    {"end CSI 8~",           "\x1b[8~",                  0x4F00, 0x4F, true,  P},
    {"ctrl+home",            "\x1b[1;5H",                0x7700, 0x47, true,  P},
    {"ctrl+end (tilde)",     "\x1b[4;5~",                0x7500, 0x4F, true,  P},
    {"page up",              "\x1b[5~",                  0x4900, 0x49, true,  P},
    {"page down",            "\x1b[6~",                  0x5100, 0x51, true,  P},
    {"ctrl+page down",       "\x1b[6;5~",                0x7600, 0x51, true,  P},
    {"insert",               "\x1b[2~",                  0x5200, 0x52, true,  P},
    {"delete",               "\x1b[3~",                  0x5300, 0x53, true,  P},
    {"F1 SS3",               "\x1bOP",                   0x3B00, 0x3B, false, P},
    {"F2 SS3",               "\x1bOQ",                   0x3C00, 0x3C, false, P},
    {"F3 SS3",               "\x1bOR",                   0x3D00, 0x3D, false, P},
    {"F4 SS3",               "\x1bOS",                   0x3E00, 0x3E, false, P},
    {"F1 rxvt",              "\x1b[11~",                 0x3B00, 0x3B, false, P},
    {"F4 rxvt",              "\x1b[14~",                 0x3E00, 0x3E, false, P},
    {"F1 linux console",     "\x1b[[A",                  0x3B00, 0x3B, false, P},
    {"F5 linux console",     "\x1b[[E",                  0x3F00, 0x3F, false, P},
    {"F5",                   "\x1b[15~",                 0x3F00, 0x3F, false, P},
    {"F6",                   "\x1b[17~",                 0x4000, 0x40, false, P},
    {"F10",                  "\x1b[21~",                 0x4400, 0x44, false, P},
    {"F11",                  "\x1b[23~",                 0x8500, 0x57, false, P},
    {"F12",                  "\x1b[24~",                 0x8600, 0x58, false, P},
    {"shift+F1",             "\x1b[1;2P",                0x5400, 0x3B, false, P},
    {"ctrl+F3 (CSI R)",      "\x1b[1;5R",                0x6000, 0x3D, false, P},
    {"alt+F10",              "\x1b[21;3~",               0x7100, 0x44, false, P},
    {"keypad enter",         "\x1bOM",                   0x1C0D, 0x1C, true,  P},
    {"keypad 7",             "\x1bOw",                   0x4737, 0x47, false, P},
    {"keypad 0",             "\x1bOp",                   0x5230, 0x52, false, P},
    {"keypad 3",             "\x1bOs",                   0x5133, 0x51, false, P},
    {"keypad minus",         "\x1bOm",                   0x4A2D, 0x4A, false, P},
    {"keypad 5 (begin)",     "\x1b[E",                   0x4C00, 0x4C, false, P},
    // characters beyond ASCII: UTF-8 from a terminal, raw bytes from a pipe
    {"e acute UTF-8",        "\xc3\xa9",                 0x0082, 0x00, false, P},
    {"o circumflex UTF-8",   "\xc3\xb4",                 0x0093, 0x00, false, P},
    {"cp437 byte from pipe", "\x82",                     0x0082, 0x00, false, P},
    // the progressive keyboard protocol (press, repeat, release)
    {"kitty esc",            "\x1b[27u",                 0x011B, 0x01, false, P},
    {"kitty enter",          "\x1b[13u",                 0x1C0D, 0x1C, false, P},
    {"kitty enter release",  "\x1b[13;1:3u",             0x1C0D, 0x1C, false, R},
    {"kitty ctrl+enter",     "\x1b[13;5u",               0x1C0A, 0x1C, false, P},
    {"kitty letter",         "\x1b[97u",                 0x1E61, 0x1E, false, P},
    {"kitty shift letter",   "\x1b[97;2u",               0x1E41, 0x1E, false, P},
    {"kitty caps lock",      "\x1b[97;65u",              0x1E41, 0x1E, false, P},
    {"kitty shifted alt",    "\x1b[49:33;2u",            0x0221, 0x02, false, P},
    {"kitty text wins",      "\x1b[121;1;121u",          0x1579, 0x15, false, P},
    {"kitty layout base",    "\x1b[122::121;1;122u",     0x157A, 0x15, false, P},
    {"kitty digit release",  "\x1b[52;1:3u",             0x0534, 0x05, false, R},
    {"kitty up repeat",      "\x1b[1;1:2A",              0x4800, 0x48, true,  T},
    {"kitty up release",     "\x1b[1;1:3A",              0x4800, 0x48, true,  R},
    {"kitty pgdn release",   "\x1b[6;1:3~",              0x5100, 0x51, true,  R},
    {"kitty F3",             "\x1b[13~",                 0x3D00, 0x3D, false, P},
    {"kitty keypad 0",       "\x1b[57399u",              0x5230, 0x52, false, P},
    {"kitty keypad enter",   "\x1b[57414u",              0x1C0D, 0x1C, true,  P},
    {"kitty keypad up",      "\x1b[57419u",              0x4800, 0x48, false, P},
    {"kitty ctrl+letter",    "\x1b[97;5u",               0x1E01, 0x1E, false, P},
    {"kitty alt+digit",      "\x1b[49;3u",               0x7800, 0x02, false, P},
    {"kitty alt+space",      "\x1b[32;3u",               0x3920, 0x39, false, P},
    {"kitty shift+begin: 5", "\x1b[57427;2u",            0x4C35, 0x4C, false, P},
    {"shift+begin: 5",       "\x1b[1;2E",                0x4C35, 0x4C, false, P},
    {"modifyOtherKeys",      "\x1b[27;5;13~",            0x1C0A, 0x1C, false, P},
};
// clang-format on

std::string printable(const std::string& bytes) {
    // Makes the bytes fit for a test's trace: written raw, an escape sequence would act on the
    // terminal showing the failure. Up (CSI) comes out as \x1b[A in plain characters.
    std::string out;
    // Unsigned on purpose: where char is signed, 82h would be negative and widen to ffffff82 when
    // formatted.
    for (unsigned char c : bytes) {
        if (c < 0x20 || c >= 0x7F) {
            // Four characters and the closing zero are needed, as in \x1b, so eight bytes are
            // enough.
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Points into the string itself, without a copy, so the string must outlive the pointer and stay
// unchanged while it is used. Callers therefore pass table entries or named strings, not
// temporaries.
const uint8_t* data(const std::string& bytes) {
    return reinterpret_cast<const uint8_t*>(bytes.data());
}

TEST(KeyDecoder, EverySequenceGivesItsPcKey) {
    for (const KeyCase& c : KEY_CASES) {
        SCOPED_TRACE(std::string(c.name) + " " + printable(c.bytes));
        // The last argument says more bytes may follow. A complete sequence has to be recognised
        // even so, or a key press would be held back until the next one.
        const Decoded d = decodeKey(data(c.bytes), c.bytes.size(), true);
        // The event's fields are compared only for a KEY. A row that fails here ends the whole
        // test, so the rows after it are not tried.
        ASSERT_EQ(d.kind, Decoded::KEY);
        // Anything left over would be decoded again as keys of its own. For ctrl+up, ESC [ 1 ; 5
        // A, all six bytes have to go.
        EXPECT_EQ(d.consumed, c.bytes.size());
        EXPECT_EQ(d.event.biosKey, c.biosKey);
        EXPECT_EQ(d.event.scanCode, c.scanCode);
        EXPECT_EQ(d.event.extended, c.extended);
        EXPECT_EQ(d.event.kind, c.kind);
    }
}

// A sequence may arrive split over reads: no prefix of one may be taken for
// a key of its own while more may follow.
TEST(KeyDecoder, EveryPrefixOfASequenceWaitsForTheRest) {
    for (const KeyCase& c : KEY_CASES) {
        // Runs from one byte to one short of the whole, so ctrl+up is cut in five places and
        // one-byte rows are passed over. The first cut of an escape sequence is a bare ESC, which
        // must not yet count as the Esc key.
        for (size_t length = 1; length < c.bytes.size(); ++length) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(length));
            // The bytes behind the cut are still in memory, but the decoder is told only the
            // shortened length and must go by that.
            EXPECT_EQ(decodeKey(data(c.bytes), length, true).kind, Decoded::INCOMPLETE);
        }
    }
}

// What a stream of bytes decodes to when it arrives `piece` bytes at a time,
// decoded as it arrives, with the escape wait over at its end.
std::vector<uint16_t> decodeInPieces(const std::string& bytes, size_t piece) {
    std::vector<uint16_t> keys;
    // One KeyStream serves the whole run. It stands outside the loops so that what it records in
    // one call is there for the next, even after the bytes concerned have left held.
    terminal::KeyStream stream;
    // Bytes that have arrived but are not consumed yet; the start of a cut sequence waits here for
    // its rest.
    std::string held;
    size_t fed = 0;
    for (;;) {
        // Settled before decoding, so the bytes of the last read are decoded knowing that nothing
        // follows. Take y and ESC read one at a time: y is decoded while more may come, ESC when
        // the input is over, and so it becomes the Esc key. Empty input returns at once with no
        // keys.
        const bool moreMayFollow = fed < bytes.size();
        while (!held.empty()) {
            const Decoded d = decodeNextKey(stream, reinterpret_cast<const uint8_t*>(held.data()),
                                            held.size(), moreMayFollow);
            // Keeps the bytes in held and goes for the next piece. At the end of the input there
            // is none, and the function returns without them.
            if (d.kind == Decoded::INCOMPLETE) {
                break;
            }
            EXPECT_GT(d.consumed, 0u);
            // With nothing consumed the erase below would remove nothing and the loop would never
            // end, so the run stops here after the failure is recorded.
            if (d.consumed == 0) {
                return keys;
            }
            // Replies, dropped sequences and the like add no key, but their bytes are still
            // removed below.
            if (d.kind == Decoded::KEY) {
                keys.push_back(d.event.biosKey);
            }
            held.erase(0, d.consumed);
        }
        if (!moreMayFollow) {
            return keys;
        }
        held += bytes.substr(fed, piece);
        // Counts the last, shorter piece by what is really left: ten bytes in pieces of seven
        // advance by 7 and then 3. The piece must be at least 1 unless the input is empty, or fed
        // would stand still.
        fed += piece < bytes.size() - fed ? piece : bytes.size() - fed;
    }
}

// Feeds everything in one read, so all decoding happens with nothing more to follow. That is what
// makes a lone ESC or a cut sequence resolve instead of waiting.
std::vector<uint16_t> decodeStream(const std::string& bytes) {
    return decodeInPieces(bytes, bytes.size());
}

TEST(KeyDecoder, StreamsOfKeys) {
    struct StreamCase {
        const char* name;
        std::string bytes;
        // An empty list means that the bytes must be consumed without giving a key.
        std::vector<uint16_t> keys;
    };
    // An unfinished sequence has two fates. Cut off by the end of the input, ESC [ 1 falls apart
    // into Esc, [ and 1; cut off by another ESC, it is dropped and just the next sequence counts.
    // Several rows end in an ordinary character to show that decoding picks up again at the right
    // byte. The euro sign's literal is split before the a, which would otherwise be read as one
    // more hex digit of the escape.
    const StreamCase cases[] = {
        {"keys back to back", "\x1b[A\x1bOBq\r\x1b[6~", {0x4800, 0x5000, 0x1071, 0x1C0D, 0x5100}},
        {"lone esc at the end", "y\x1b", {0x1579, 0x011B}},
        {"two escs", "\x1b\x1b", {0x011B, 0x011B}},
        {"esc then letter is not alt", "\x1by", {0x011B, 0x1579}},
        {"esc esc sequence", "\x1b\x1b[A", {0x011B, 0x4800}},
        {"cut sequence, then a key", "\x1b[1;\x1b[B", {0x5000}},
        {"unfinished CSI at the end", "\x1b[1", {0x011B, 0x1A5B, 0x0231}},
        {"unfinished SS3 at the end", "\x1bO", {0x011B, 0x184F}},
        {"unknown sequence dropped", "\x1b[99~\x1b[200~a", {0x1E61}},
        {"modifier key alone dropped", "\x1b[57441u\x1b[57441;2:3u", {}},
        {"probe replies are no keys", "\x1b[?0u\x1b[?62;22c1", {0x0231}},
        {"cut UTF-8 at the end", "\xc3", {0x00C3}},
        {"no cp437 glyph dropped",
         "\xe2\x82\xac"
         "a",
         {0x1E61}},
        {"overlong UTF-8 taken bytewise", "\xc0\xaf", {0x00C0, 0x00AF}},
        {"CR LF from a pipe", "y\r\n", {0x1579, 0x1C0D, 0x1C0A}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + printable(c.bytes));
        // Comparing whole lists also catches surplus keys and a wrong order.
        EXPECT_EQ(decodeStream(c.bytes), c.keys);
    }
}

TEST(KeyDecoder, RepliesAndInterrupt) {
    // Ends in u like a key of the progressive protocol; the question mark after the bracket is
    // what marks it as a reply.
    const std::string flags = "\x1b[?15u";
    EXPECT_EQ(decodeKey(data(flags), flags.size(), true).kind, Decoded::KEYBOARD_FLAGS_REPLY);
    const std::string attributes = "\x1b[?62;4c";
    EXPECT_EQ(decodeKey(data(attributes), attributes.size(), true).kind,
              Decoded::DEVICE_ATTRIBUTES_REPLY);
    // Ctrl+C reported as a key is the user's interrupt; its release is nothing.
    const std::string ctrlC = "\x1b[99;5u";
    EXPECT_EQ(decodeKey(data(ctrlC), ctrlC.size(), true).kind, Decoded::INTERRUPT);
    const std::string ctrlCRelease = "\x1b[99;5:3u";
    EXPECT_EQ(decodeKey(data(ctrlCRelease), ctrlCRelease.size(), true).kind, Decoded::NOTHING);
    // From a pipe the byte 03h is just Ctrl+C's key word.
    EXPECT_EQ(decodeStream("\x03"), std::vector<uint16_t>{0x2E03});
}

// A sequence longer than any key's is no key, however long it grows and
// however it arrives: it is dropped to its end without being waited for,
// and nothing of it becomes keys of its own (three thousand digits piped in
// would otherwise be three thousand key presses).
TEST(KeyDecoder, OverLongSequencesAreDroppedWhole) {
    const std::string digits(3000, '1');
    // 202 bytes, well past the limit, while the 56 bytes of the "long but valid" row below are
    // still read as a key. A changed limit has to stay between the two for both checks to hold.
    const std::string endless = "\x1b[" + std::string(200, '1');
    // Although more may follow, the answer must not be INCOMPLETE: a caller that waits would go on
    // collecting bytes for as long as they come.
    const Decoded d = decodeKey(data(endless), endless.size(), true);
    EXPECT_EQ(d.kind, Decoded::TOO_LONG);
    // Some bytes must go with each such answer, or a loop like the one in decodeInPieces would
    // make no progress.
    EXPECT_GT(d.consumed, 0u);

    struct LongCase {
        const char* name;
        std::string bytes;
        std::vector<uint16_t> keys;
    };
    // Each row tells where the dropping stops. A final byte goes with its sequence, so of "ay"
    // just the y is left; an ESC or a carriage return ends the dropping but is kept and decoded
    // itself. Digits running to the end of the input give nothing, unlike the short unfinished
    // sequence in StreamsOfKeys, which falls apart into keys.
    const LongCase cases[] = {
        {"a letter is a final byte too", "\x1b[" + digits + "ay", {0x1579}},
        {"digits at the end of the input", "\x1b[" + digits, {}},
        {"its final byte goes with it", "\x1b[" + digits + "~a", {0x1E61}},
        {"parameters and intermediates", "\x1b[" + std::string(500, ';') + "  !Ay", {0x1579}},
        {"cut off by the next sequence", "\x1b[" + digits + "\x1b[B", {0x5000}},
        {"cut off by a control byte", "\x1b[" + digits + "\r", {0x1C0D}},
        {"two in a row", "\x1b[" + digits + "A\x1b[" + digits + "Bq", {0x1071}},
        // Within the limit a sequence is still read for its key.
        {"long but valid", "\x1b[" + std::string(50, '0') + "1;5A", {0x8D00}},
    };
    for (const LongCase& c : cases) {
        // Single bytes put a read boundary at each possible place, 7 and 100 let it fall in the
        // middle of the digits, and 4096 takes all rows but "two in a row" in one read.
        for (const size_t piece : {size_t{1}, size_t{7}, size_t{100}, size_t{4096}}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(piece) + " bytes a read");
            // The same keys are expected for each size, since how the input is split must not show
            // in the result.
            EXPECT_EQ(decodeInPieces(c.bytes, piece), c.keys);
        }
    }
}

}  // namespace
