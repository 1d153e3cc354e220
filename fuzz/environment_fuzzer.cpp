// The BLASTER and ULTRASND readers over any value DOS can hold (up to 255
// bytes of anything), and the status line drawn from what they leave: no
// read outside the value, no undefined arithmetic, the fields each reader
// may not touch untouched, and the status line kept to its own row.
#include <cstring>

#include "fuzz_support.h"
#include "setup/detect.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::folder();
    scripted::reset(scripted::Machine{});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the record's starting device, the next eight its
    // other fields; the rest is the variable's value, as much as DOS keeps.
    if (size < 9) {
        return 0;
    }
    SoundSettings start{};
    start.device = static_cast<int8_t>(data[0] % DEVICE_CODE_COUNT);
    start.rate = static_cast<uint16_t>(data[1] | data[2] << 8);
    start.port = static_cast<uint16_t>(data[3] | data[4] << 8);
    start.irq = static_cast<uint16_t>(data[5] | data[6] << 8);
    start.dma = static_cast<uint16_t>(data[7] | data[8] << 8);
    data += 9;
    size -= 9;
    if (size > 255) {
        return 0;
    }
    // Only `length` bytes are the value; the rest of the buffer is poisoned
    // by being filled with what a reader must never take for part of it.
    Text255 value;
    std::memset(value.chars, ',', sizeof value.chars);
    std::memcpy(value.chars, data, size);
    value.length = static_cast<uint8_t>(size);

    SoundSettings gus = start;
    readUltrasnd(value, gus);
    FUZZ_CHECK(gus.device == DEVICE_GUS, "ULTRASND made device %d", gus.device);
    FUZZ_CHECK(gus.rate == start.rate, "ULTRASND changed the rate");
    if (std::memchr(data, ',', size) == nullptr) {
        FUZZ_CHECK(gus.dma == 0 && gus.irq == 0, "DMA or IRQ without a second field");
    }

    SoundSettings blaster = start;
    readBlaster(value, blaster);
    FUZZ_CHECK(blaster.device == start.device, "BLASTER changed the device");
    FUZZ_CHECK(blaster.rate == start.rate, "BLASTER changed the rate");
    bool letters[3] = {false, false, false};  // A, I, D where a letter is expected
    for (size_t p = 0; p < size;) {
        const char letter = static_cast<char>(data[p]);
        letters[0] = letters[0] || letter == 'A';
        letters[1] = letters[1] || letter == 'I';
        letters[2] = letters[2] || letter == 'D';
        ++p;
        while (p < size && data[p] != ' ') {
            ++p;
        }
        p += p < size ? 1 : 0;
    }
    FUZZ_CHECK(letters[0] || blaster.port == 0, "a port without an A field");
    FUZZ_CHECK(letters[1] || blaster.irq == 0, "an IRQ without an I field");
    FUZZ_CHECK(letters[2] || blaster.dma == 0, "a DMA channel without a D field");

    fuzz::checkStatusLine(gus);
    fuzz::checkStatusLine(blaster);
    return 0;
}
