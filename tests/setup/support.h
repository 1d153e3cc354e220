// Small helpers shared by the setup driver's tests.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/hosted/scripted/scripted.h"
#include "setup/settings.h"

namespace support {

// Takes ints so that values from 80h up can be listed as they are; each is cut to its low byte.
// Zero bytes are kept, since the string carries its own length.
inline std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        s.push_back(static_cast<char>(v));
    }
    return s;
}

// The device is narrowed to a signed byte, so only -128 to 127 come through unchanged.
inline SoundSettings record(int device, uint16_t rate, uint16_t port, uint16_t irq, uint16_t dma) {
    return SoundSettings{static_cast<int8_t>(device), rate, port, irq, dma};
}

// Compares field by field, so padding between the fields cannot matter. A field added to the
// settings has to be added here and in describe() too, or a difference in it goes unseen.
inline bool same(const SoundSettings& a, const SoundSettings& b) {
    return a.device == b.device && a.rate == b.rate && a.port == b.port && a.irq == b.irq &&
           a.dma == b.dma;
}

inline std::string describe(const SoundSettings& s) {
    return "device " + std::to_string(s.device) + " rate " + std::to_string(s.rate) + " port " +
           std::to_string(s.port) + " irq " + std::to_string(s.irq) + " dma " +
           std::to_string(s.dma);
}

// The DOS read-only attribute, as the emulated PC keeps it.
inline void makeReadOnly(const scripted::TempFolder& folder, const std::string& name) {
    // Takes the write permission from owner, group and others; the content stays readable.
    chmod((folder.path() + "/" + name).c_str(), 0444);
}

// Whatever is not passed in keeps the default of scripted::Machine, except that the environment
// and the command tail are always set, to empty if left out.
inline scripted::Machine machineWith(
    std::vector<std::pair<std::string, std::string>> environment = {},
    std::string commandTail = "") {
    scripted::Machine machine;
    machine.environment = std::move(environment);
    machine.commandTail = std::move(commandTail);
    return machine;
}

}  // namespace support
