// A test program for the real-mode build only: it points two spare
// interrupt vectors at itself and ends without putting them back, which the
// DOS backend must then do on its way out. The command tail picks the case:
// "set" leaves both hooked; "back" restores one of them itself first. It
// writes vector A as DOS gives it back while hooked (offset, then segment,
// little-endian), so that the test sees the hook took place.
#include <stdint.h>

#include "platform/platform.h"

namespace {

constexpr uint8_t SPARE_VECTOR_A = 0x60;
constexpr uint8_t SPARE_VECTOR_B = 0x61;

void nothing() {}

}  // namespace

void programMain() {
    char tail[8];
    const uint8_t length = dosCommandTail(tail, sizeof tail);
    const InterruptVector originalB = dosGetVector(SPARE_VECTOR_B);
    const InterruptVector ours = interruptEntryFor(nothing);
    dosSetVector(SPARE_VECTOR_A, ours);
    dosSetVector(SPARE_VECTOR_B, ours);
    const InterruptVector hooked = dosGetVector(SPARE_VECTOR_A);
    dosWrite(STDOUT_HANDLE, &hooked, sizeof hooked);
    if (length >= 5 && tail[1] == 'b') {
        dosSetVector(SPARE_VECTOR_B, originalB);
    }
    dosExit(0);
}
