// Keys in the window for the PC: by position (the scan code of the key in
// that place on a US keyboard), with the character the user's layout
// types, and with real releases. What this part keeps: which keys the PC
// holds down, and which presses the window took for itself.
#include <cstdio>
#include <cstring>

#include "platform/hosted/key_positions.h"
#include "platform/hosted/text/cp437.h"
#include "platform/hosted/window/parts.h"

namespace window {
namespace {

constexpr int USAGES = 256;

struct Keys {
    bool held[USAGES] = {};
    // Presses the window kept from the PC (Alt+Enter): their releases are
    // the window's too.
    bool swallowed[USAGES] = {};
};

Keys keys;

void release(uint8_t slot, const hosted::KeyPosition& position) {
    keys.held[slot] = false;
    if (frameLog().on()) {
        std::fprintf(frameLog().file(), "release %u %lld\n",
                     static_cast<unsigned>(position.makeCode), static_cast<long long>(clockNow()));
    }
    pacer().keyArrived(hosted::keyEventFor(position, hosted::KeyEvent::RELEASE, 0), clockNow());
}

// The character the user's layout gives: the text SDL reports right after
// the key, else the key's own symbol.
char32_t typedCharacter() {
    SDL_Event next;
    if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1 ||
        next.type != SDL_TEXTINPUT) {
        return 0;
    }
    SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
    char32_t codePoint = 0;
    const size_t length = std::strlen(next.text.text);
    if (text::decodeUtf8(reinterpret_cast<const uint8_t*>(next.text.text), length, codePoint) > 0) {
        return codePoint;
    }
    return 0;
}

}  // namespace

bool togglesFullscreen(const SDL_KeyboardEvent& key) {
    const uint16_t mod = key.keysym.mod;
    return (key.keysym.scancode == SDL_SCANCODE_RETURN ||
            key.keysym.scancode == SDL_SCANCODE_KP_ENTER) &&
           (mod & KMOD_ALT) != 0 && (mod & KMOD_CTRL) == 0;
}

bool isModifier(const SDL_KeyboardEvent& key) {
    switch (key.keysym.scancode) {
        case SDL_SCANCODE_LCTRL:
        case SDL_SCANCODE_RCTRL:
        case SDL_SCANCODE_LSHIFT:
        case SDL_SCANCODE_RSHIFT:
        case SDL_SCANCODE_LALT:
        case SDL_SCANCODE_RALT:
        case SDL_SCANCODE_LGUI:
        case SDL_SCANCODE_RGUI:
        case SDL_SCANCODE_MODE:
        case SDL_SCANCODE_CAPSLOCK:
        case SDL_SCANCODE_NUMLOCKCLEAR:
        case SDL_SCANCODE_SCROLLLOCK:
            return true;
        default:
            return false;
    }
}

void keyEvent(const SDL_KeyboardEvent& key) {
    const uint16_t usage = static_cast<uint16_t>(key.keysym.scancode);
    const hosted::KeyPosition* position = hosted::keyAtUsage(usage);
    if (position == nullptr) {
        return;
    }
    const uint8_t slot = static_cast<uint8_t>(usage);
    const uint16_t mod = key.keysym.mod;
    if (key.type == SDL_KEYUP) {
        if (keys.swallowed[slot]) {
            keys.swallowed[slot] = false;
        } else if (keys.held[slot]) {
            release(slot, *position);
        }
        return;
    }
    if (togglesFullscreen(key)) {
        keys.swallowed[slot] = true;
        if (key.repeat == 0) {
            toggleFullscreen();
        }
        return;
    }
    const char32_t typed = typedCharacter();
    const SDL_Keycode symbol = key.keysym.sym;
    const char32_t character =
        symbol >= 0x20 && symbol != 0x7F && (symbol & SDLK_SCANCODE_MASK) == 0
            ? static_cast<char32_t>(symbol)
            : 0;
    hosted::KeyModifiers modifiers;
    modifiers.shift = (mod & KMOD_SHIFT) != 0;
    modifiers.ctrl = (mod & KMOD_CTRL) != 0;
    // AltGr typing a character is the layout's third level, not Alt.
    modifiers.alt = (mod & KMOD_LALT) != 0 || ((mod & KMOD_RALT) != 0 && typed == 0);
    modifiers.capsLock = (mod & KMOD_CAPS) != 0;
    modifiers.numLock = (mod & KMOD_NUM) != 0;
    const hosted::BiosKey bios = hosted::biosKeyFor(*position, character, typed, modifiers);
    if (bios.interrupt) {
        quit();  // Ctrl+C, as DOS's break ends the program
    }
    keys.held[slot] = true;
    if (frameLog().on() && key.repeat == 0) {
        std::fprintf(frameLog().file(), "key %u %lld\n", static_cast<unsigned>(position->makeCode),
                     static_cast<long long>(clockNow()));
    }
    pacer().keyArrived(
        hosted::keyEventFor(*position,
                            key.repeat != 0 ? hosted::KeyEvent::REPEAT : hosted::KeyEvent::PRESS,
                            bios.word),
        clockNow());
}

// A window that loses the keyboard hears no more releases: every key held
// is released, so that none sticks on the PC.
void releaseAllKeys() {
    for (int usage = 0; usage < USAGES; ++usage) {
        keys.swallowed[usage] = false;
        if (!keys.held[usage]) {
            continue;
        }
        keys.held[usage] = false;
        if (const hosted::KeyPosition* position =
                hosted::keyAtUsage(static_cast<uint16_t>(usage))) {
            release(static_cast<uint8_t>(usage), *position);
        }
    }
}

}  // namespace window
