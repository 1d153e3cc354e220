// Raw keyboard bytes at any frames into the info viewer, over texts of any
// length and any resting position: the viewer must never show a line past
// the end of the drawn text, never rest outside its limits, end at the Esc
// that follows the bytes (or at an Esc or Enter among them), and give back
// vector 9, the usual repeat rate and the display at line 0.
//
// Input: byte 0 the number of entries (3 to 200), bytes 1-2 the resting
// position the run starts from (little-endian, any value), then pairs of
// (frames to wait, keyboard byte).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"
#include "viewer/infotext.h"
#include "viewer/viewer.h"

namespace {

constexpr uint8_t MAKE_ESC = 0x01;
constexpr int DRAWABLE_ENTRIES = 154;
constexpr size_t MAX_EVENTS = 300;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "viewer fuzzer: %s\n", what.c_str());
    std::abort();
}

int scanLineOf(const scripted::FrameRecord& record) {
    return record.startAddress / 80 * 16 + record.presetRowScan;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    const int count = 3 + data[0] % 198;
    const uint16_t rest = static_cast<uint16_t>(data[1] | data[2] << 8);
    for (int i = 1; i <= INFO_TEXT_CAPACITY; ++i) {
        infoText[i] =
            i <= count ? makeCounted<80>("         Heading: and text") : CountedString<80>{};
    }
    infoLineCount = static_cast<int16_t>(count);
    infoScrollLine = rest;
    pendingScanCode = 0;
    const int drawn = count < DRAWABLE_ENTRIES ? count : DRAWABLE_ENTRIES;
    const int upper = (drawn + 24) * 16 > 800 ? (drawn + 24) * 16 : 800;

    scripted::Machine machine;
    machine.frameLimit = 400000;
    scripted::reset(machine);
    uint64_t frame = 0;
    size_t events = 0;
    for (size_t at = 3; at + 1 < size && events < MAX_EVENTS; at += 2, ++events) {
        frame += data[at] % 8;
        scripted::sendScanCodesAtFrame(frame, {data[at + 1]});
    }
    // An Esc on its own, held: if the bytes did not end the viewer, this does.
    scripted::sendScanCodesAtFrame(frame + 400, {MAKE_ESC});

    InterruptVector before{};
    InterruptVector after{};
    const scripted::Outcome out = scripted::run([&] {
        before = dosGetVector(9);
        runInfoViewer();
        after = dosGetVector(9);
    });
    if (out.exitCode != scripted::RETURNED) {
        fail("the viewer ended with " + std::to_string(out.exitCode));
    }
    for (const scripted::FrameRecord& record : scripted::frameLog()) {
        if (scanLineOf(record) > upper) {
            fail("line " + std::to_string(scanLineOf(record)) + " shown past the limit " +
                 std::to_string(upper));
        }
    }
    if (infoScrollLine < 800 || infoScrollLine > upper) {
        fail("resting position " + std::to_string(infoScrollLine) + " outside 800.." +
             std::to_string(upper));
    }
    if (scanLineOf(scripted::frameLog().back()) != 0) {
        fail("the display was not brought back to line 0");
    }
    if (before.segment != after.segment || before.offset != after.offset) {
        fail("vector 9 was not given back");
    }
    const auto& typematic = scripted::typematicCalls();
    if (typematic.size() != 2 || typematic[1].delayCode != 1 || typematic[1].rateCode != 12) {
        fail("the repeat rate was not set back to delay 1, rate 12");
    }
    return 0;
}
