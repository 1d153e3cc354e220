// A film of the emulated display: a front end placed between the machine and
// the front end it runs on (the scripted one, for the picture tools), which
// passes every call through and keeps, for each frame the display shows,
// the text memory and the two display registers that make its picture.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/hosted/frontend.h"
#include "platform/hosted/picture/vga_picture.h"

namespace picture {

struct FilmedFrame {
    uint64_t number;  // the vertical retrace that began it
    // The start address latched at that retrace and the preset row scan the
    // display latched at the start of the frame after it.
    DisplayState display;
    // Text memory as it stood at the retrace (or, for the frame shown while
    // the program waits for a key, at the wait); consecutive frames over
    // unchanged memory share one copy.
    std::shared_ptr<const std::vector<uint8_t>> textMemory;
};

class Camera final : public hosted::ForwardingFrontEnd {
public:
    explicit Camera(hosted::FrontEnd& inner) : ForwardingFrontEnd(inner) {}

    void present(const hosted::Frame& frame) override;
    [[noreturn]] void exitProgram(uint8_t code) override;

    // Every frame so far, in order, one record per frame number.
    const std::vector<FilmedFrame>& frames();

    Image picture(const FilmedFrame& frame, const Font& font = consoleFont()) const;

private:
    void settleLastPreset();

    std::vector<FilmedFrame> frames_;
    bool lastPresetSettled_ = true;
};

}  // namespace picture
