// The film of the emulated display.
#include "platform/hosted/picture/camera.h"

#include <cstring>

#include "platform/hosted/machine.h"

namespace picture {
namespace {

constexpr uint8_t CRTC_PRESET_ROW_SCAN = 0x08;
constexpr uint8_t PRESET_ROW_SCAN_BITS = 0x1F;

uint8_t presetRegister() {
    return hosted::crtcRegister(CRTC_PRESET_ROW_SCAN) & PRESET_ROW_SCAN_BITS;
}

}  // namespace

// The machine presents a frame at the start of its vertical retrace, when
// the start address has just been latched but the preset row scan has not:
// the display takes that at the start of the next frame, and a program that
// scrolls by scan lines writes it during the retrace. So a frame's preset is
// the register's value when the next retrace comes, or when the film is
// looked at.
void Camera::settleLastPreset() {
    if (!lastPresetSettled_ && !frames_.empty()) {
        frames_.back().display.presetRowScan = presetRegister();
        lastPresetSettled_ = true;
    }
}

void Camera::present(const hosted::Frame& frame) {
    const uint8_t* memory = hosted::videoMemoryBytes();
    const bool again = !frames_.empty() && frames_.back().number == frame.number;
    if (!again) {
        settleLastPreset();
    }
    std::shared_ptr<const std::vector<uint8_t>> copy;
    const FilmedFrame* previous =
        again ? (frames_.size() > 1 ? &frames_[frames_.size() - 2] : nullptr)
              : (frames_.empty() ? nullptr : &frames_.back());
    if (previous != nullptr &&
        std::memcmp(previous->textMemory->data(), memory, TEXT_MEMORY_SIZE) == 0) {
        copy = previous->textMemory;
    } else {
        copy = std::make_shared<const std::vector<uint8_t>>(memory, memory + TEXT_MEMORY_SIZE);
    }
    FilmedFrame filmed{frame.number, DisplayState{frame.startAddress, frame.presetRowScan}, copy};
    if (again) {
        // The program drew and now waits for a key: this is what stays on
        // the screen until it moves on.
        frames_.back() = filmed;
    } else {
        // After a long sleep the machine hands over only the last of the
        // frames it went through; those before it showed the same picture.
        for (uint64_t number = frames_.empty() ? 1 : frames_.back().number + 1;
             number < frame.number; ++number) {
            frames_.push_back(FilmedFrame{number, filmed.display, copy});
        }
        frames_.push_back(filmed);
    }
    lastPresetSettled_ = false;
    inner.present(frame);
}

void Camera::exitProgram(uint8_t code) {
    settleLastPreset();
    inner.exitProgram(code);
}

const std::vector<FilmedFrame>& Camera::frames() {
    settleLastPreset();
    return frames_;
}

Image Camera::picture(const FilmedFrame& frame, const Font& font) const {
    return renderDisplay(frame.textMemory->data(), frame.display, font);
}

}  // namespace picture
