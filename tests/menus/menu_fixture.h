// What the menu tests share: a scripted PC with a given environment and
// keys, the settings record set up front, and a backdrop on page 0 that
// looks like the menu screen around the menus (a logo band in rows 0-8,
// blanks elsewhere) without depending on the shipped logo picture.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"
#include "setup/settings.h"

// For EXPECT_EQ on whole records (found by argument-dependent lookup, so at
// global scope like the record itself).
inline bool operator==(const SoundSettings& a, const SoundSettings& b) {
    return a.device == b.device && a.rate == b.rate && a.port == b.port && a.irq == b.irq &&
           a.dma == b.dma;
}

inline std::ostream& operator<<(std::ostream& out, const SoundSettings& s) {
    return out << "{device " << int(s.device) << ", rate " << s.rate << ", port " << std::hex
               << s.port << "h" << std::dec << ", irq " << s.irq << ", dma " << s.dma << "}";
}

namespace menutest {

using Environment = std::vector<std::pair<std::string, std::string>>;
using Keys = std::vector<uint16_t>;

// Home, then Down to the position, then Enter: every menu the program
// builds has all items enabled, so this lands on exactly that item.
inline std::vector<uint16_t> pick(int position) {
    std::vector<uint16_t> keys = {scripted::KEY_HOME};
    for (int i = 1; i < position; ++i) {
        keys.push_back(scripted::KEY_DOWN);
    }
    keys.push_back(scripted::KEY_ENTER);
    return keys;
}

inline std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr uint8_t BACKDROP_BAND_ATTRIBUTE = 0x04;

inline void paintBackdrop() {
    VideoByte* memory = videoMemory();
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 80; ++column) {
            const int offset = (row * 80 + column) * 2;
            if (row < 9) {
                memory[offset] = static_cast<uint8_t>(0xB0 + (row + column) % 3);
                memory[offset + 1] = BACKDROP_BAND_ATTRIBUTE;
            } else {
                memory[offset] = ' ';
                memory[offset + 1] = 0x0F;
            }
        }
    }
}

struct MenuRun {
    scripted::Outcome outcome;
    SoundSettings after;
};

// Powers on a PC with `environment`, types `keys`, sets the settings record
// to `before` and paints the backdrop, then runs `body`.
inline MenuRun runMenus(const SoundSettings& before, const Environment& environment,
                        const std::vector<uint16_t>& keys, const std::function<void()>& body) {
    scripted::Machine machine;
    machine.environment = environment;
    scripted::reset(machine);
    scripted::typeKeys(keys);
    MenuRun result;
    result.outcome = scripted::run([&] {
        settings = before;
        paintBackdrop();
        body();
    });
    result.after = settings;
    return result;
}

}  // namespace menutest
