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
    uint64_t number;  // the vertical retrace before it
    // The start address latched at that retrace and the preset row scan
    // latched at the frame's start.
    DisplayState display;
    // Text memory as it stood at the frame's start; consecutive frames over
    // unchanged memory share one copy.
    std::shared_ptr<const std::vector<uint8_t>> textMemory;
};

class Camera final : public hosted::ForwardingFrontEnd {
public:
    explicit Camera(hosted::FrontEnd& inner) : ForwardingFrontEnd(inner) {}

    void present(const hosted::Frame& frame) override;

    // Every frame so far, in order, one record per frame number.
    const std::vector<FilmedFrame>& frames() const { return frames_; }

    Image picture(const FilmedFrame& frame, const Font& font = consoleFont()) const;

private:
    std::vector<FilmedFrame> frames_;
};

}  // namespace picture
