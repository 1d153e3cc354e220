// The film of the emulated display.
#include "platform/hosted/picture/camera.h"

#include <cstring>

#include "platform/hosted/machine.h"

namespace picture {

void Camera::present(const hosted::Frame& frame) {
    const uint8_t* memory = hosted::videoMemoryBytes();
    std::shared_ptr<const std::vector<uint8_t>> copy;
    if (!frames_.empty() &&
        std::memcmp(frames_.back().textMemory->data(), memory, TEXT_MEMORY_SIZE) == 0) {
        copy = frames_.back().textMemory;
    } else {
        copy = std::make_shared<const std::vector<uint8_t>>(memory, memory + TEXT_MEMORY_SIZE);
    }
    const FilmedFrame filmed{frame.number, DisplayState{frame.startAddress, frame.presetRowScan},
                             copy};
    // The display hands over a frame only when it differs from the one
    // before (or ends a long sleep): those it went through without handing
    // them over showed what the last one handed over did. Before the first,
    // the screen showed what the first shows.
    const FilmedFrame before = frames_.empty() ? filmed : frames_.back();
    for (uint64_t number = frames_.empty() ? 1 : frames_.back().number + 1; number < frame.number;
         ++number) {
        frames_.push_back(FilmedFrame{number, before.display, before.textMemory});
    }
    frames_.push_back(filmed);
    inner.present(frame);
}

Image Camera::picture(const FilmedFrame& frame, const Font& font) const {
    return renderDisplay(frame.textMemory->data(), frame.display, font);
}

}  // namespace picture
