// A test program for both builds: it writes the command tail it was given to
// standard output as it lies in the PSP, its length byte first, and exits 0,
// so that a test can put the hosted build's tail beside DOS's byte for byte.
#include <stdint.h>

#include "platform/platform.h"

namespace {

constexpr uint8_t TAIL_CAPACITY = 127;

uint8_t tail[1 + TAIL_CAPACITY];

}  // namespace

void programMain() {
    const uint8_t length = dosCommandTail(reinterpret_cast<char*>(tail + 1), TAIL_CAPACITY);
    tail[0] = length;
    dosWrite(STDOUT_HANDLE, tail, static_cast<uint16_t>(1 + length));
    dosExit(0);
}
