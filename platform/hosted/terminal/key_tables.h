// The key decoder's tables: the sequences terminals send for the PC keys
// without a character (pc_keys.h), and the progressive keyboard protocol's
// numbers for them. keys.cpp decodes a terminal's bytes with them.
#pragma once

#include <cstdint>

#include "platform/hosted/pc_keys.h"

namespace terminal {
namespace key_tables {

using namespace hosted::pc_keys;

// The sequences. Form: ESC, the introducer ('[' for CSI, 'O' for SS3, or
// "[[" for the Linux console's function keys), an optional number, an
// optional ";modifiers", the final byte. NO_NUMBER matches a sequence without
// a number and also one whose number is 1 (xterm writes Shift+Up as
// CSI 1;2A).
constexpr uint16_t NO_NUMBER = 0xFFFF;
constexpr char LINUX_CONSOLE = 'L';

struct TerminalSequence {
    char introducer;
    uint16_t number;
    char final;
    PcKeyId key;
};

// clang-format off
constexpr TerminalSequence SEQUENCES[] = {
    // cursor keys, normal and application cursor mode
    {'[', NO_NUMBER, 'A', UP},     {'O', NO_NUMBER, 'A', UP},
    {'[', NO_NUMBER, 'B', DOWN},   {'O', NO_NUMBER, 'B', DOWN},
    {'[', NO_NUMBER, 'C', RIGHT},  {'O', NO_NUMBER, 'C', RIGHT},
    {'[', NO_NUMBER, 'D', LEFT},   {'O', NO_NUMBER, 'D', LEFT},
    // Home and End in all four spellings
    {'[', NO_NUMBER, 'H', HOME},   {'O', NO_NUMBER, 'H', HOME},
    {'[', 1, '~', HOME},           {'[', 7, '~', HOME},
    {'[', NO_NUMBER, 'F', END},    {'O', NO_NUMBER, 'F', END},
    {'[', 4, '~', END},            {'[', 8, '~', END},
    {'[', 2, '~', INSERT},         {'[', 3, '~', DELETE_KEY},
    {'[', 5, '~', PGUP},           {'[', 6, '~', PGDN},
    // function keys: SS3 P-S (xterm), CSI P-S with modifiers, CSI n ~
    // (VT220, rxvt's 11-14 for F1-F4), the Linux console's CSI [ A-E
    {'O', NO_NUMBER, 'P', F1},     {'O', NO_NUMBER, 'Q', F2},
    {'O', NO_NUMBER, 'R', F3},     {'O', NO_NUMBER, 'S', F4},
    {'[', NO_NUMBER, 'P', F1},     {'[', NO_NUMBER, 'Q', F2},
    {'[', NO_NUMBER, 'R', F3},     {'[', NO_NUMBER, 'S', F4},
    {'[', 11, '~', F1},            {'[', 12, '~', F2},
    {'[', 13, '~', F3},            {'[', 14, '~', F4},
    {'[', 15, '~', F5},            {'[', 17, '~', F6},
    {'[', 18, '~', F7},            {'[', 19, '~', F8},
    {'[', 20, '~', F9},            {'[', 21, '~', F10},
    {'[', 23, '~', F11},           {'[', 24, '~', F12},
    {LINUX_CONSOLE, NO_NUMBER, 'A', F1}, {LINUX_CONSOLE, NO_NUMBER, 'B', F2},
    {LINUX_CONSOLE, NO_NUMBER, 'C', F3}, {LINUX_CONSOLE, NO_NUMBER, 'D', F4},
    {LINUX_CONSOLE, NO_NUMBER, 'E', F5},
    {'[', NO_NUMBER, 'Z', BACKTAB},
    // the numeric keypad in application keypad mode
    {'[', NO_NUMBER, 'E', KEYPAD_BEGIN}, {'O', NO_NUMBER, 'E', KEYPAD_BEGIN},
    {'[', NO_NUMBER, 'G', KEYPAD_BEGIN},
    {'O', NO_NUMBER, 'M', KEYPAD_ENTER},
    {'O', NO_NUMBER, 'p', KEYPAD_0}, {'O', NO_NUMBER, 'q', KEYPAD_1},
    {'O', NO_NUMBER, 'r', KEYPAD_2}, {'O', NO_NUMBER, 's', KEYPAD_3},
    {'O', NO_NUMBER, 't', KEYPAD_4}, {'O', NO_NUMBER, 'u', KEYPAD_5},
    {'O', NO_NUMBER, 'v', KEYPAD_6}, {'O', NO_NUMBER, 'w', KEYPAD_7},
    {'O', NO_NUMBER, 'x', KEYPAD_8}, {'O', NO_NUMBER, 'y', KEYPAD_9},
    {'O', NO_NUMBER, 'n', KEYPAD_POINT}, {'O', NO_NUMBER, 'j', KEYPAD_STAR},
    {'O', NO_NUMBER, 'k', KEYPAD_PLUS},  {'O', NO_NUMBER, 'm', KEYPAD_MINUS},
    {'O', NO_NUMBER, 'o', KEYPAD_SLASH},
};
// clang-format on

// The progressive keyboard protocol's numbers for keys without a character.
struct ProtocolKey {
    uint32_t code;
    PcKeyId key;
};

// clang-format off
constexpr ProtocolKey PROTOCOL_KEYS[] = {
    {57399, KEYPAD_0},     {57400, KEYPAD_1},      {57401, KEYPAD_2},     {57402, KEYPAD_3},
    {57403, KEYPAD_4},     {57404, KEYPAD_5},      {57405, KEYPAD_6},     {57406, KEYPAD_7},
    {57407, KEYPAD_8},     {57408, KEYPAD_9},      {57409, KEYPAD_POINT}, {57410, KEYPAD_SLASH},
    {57411, KEYPAD_STAR},  {57412, KEYPAD_MINUS},  {57413, KEYPAD_PLUS},  {57414, KEYPAD_ENTER},
    {57417, KEYPAD_LEFT},  {57418, KEYPAD_RIGHT},  {57419, KEYPAD_UP},    {57420, KEYPAD_DOWN},
    {57421, KEYPAD_PGUP},  {57422, KEYPAD_PGDN},   {57423, KEYPAD_HOME},  {57424, KEYPAD_END},
    {57425, KEYPAD_INSERT}, {57426, KEYPAD_DELETE}, {57427, KEYPAD_BEGIN},
};
// clang-format on

}  // namespace key_tables
}  // namespace terminal
