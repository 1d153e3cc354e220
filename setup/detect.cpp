// Sound card settings from the environment: ULTRASND for the Gravis
// Ultrasound, BLASTER for the Sound Blaster family. Nothing is validated or
// reported; whatever the text gives shows on the status line for the user to
// correct.
#include "setup/detect.h"

#include "platform/platform.h"

namespace {

constexpr char ULTRASND_NAME[] = "ULTRASND";
constexpr char BLASTER_NAME[] = "BLASTER";

// A card not chosen yet that no variable describes gets the silent
// device's serial port.
constexpr SerialPort FALLBACK_PORT = COM1;
constexpr uint16_t FALLBACK_DMA = 1;

constexpr uint16_t BASE_10 = 10;
constexpr uint16_t BASE_16 = 16;

constexpr char ULTRASND_SEPARATOR = ',';
constexpr char BLASTER_SEPARATOR = ' ';
constexpr char BLASTER_PORT_LETTER = 'A';
constexpr char BLASTER_IRQ_LETTER = 'I';
constexpr char BLASTER_DMA_LETTER = 'D';

// ULTRASND's fields, counted from 1.
constexpr unsigned ULTRASND_PORT_FIELD = 1;
constexpr unsigned ULTRASND_DMA_FIELD = 2;
constexpr unsigned ULTRASND_IRQ_FIELD = 4;

Text255 environmentValue(const char* name) {
    Text255 value{};
    value.length = static_cast<uint8_t>(dosEnvironmentValue(name, value.chars, 255));
    return value;
}

// What one character is worth as a digit. Only the hexadecimal letters of a
// base-16 field get their proper worth; every other character counts its code
// minus 48, so "0" to "9" are right and anything else adds what it adds.
uint16_t digitWorth(uint8_t code, uint16_t base) {
    if (base == BASE_16) {
        if (code >= 'A' && code <= 'F') {
            return static_cast<uint16_t>(code - 'A' + 10);
        }
        if (code >= 'a' && code <= 'f') {
            return static_cast<uint16_t>(code - 'a' + 10);
        }
    }
    return static_cast<uint16_t>(code - '0');
}

// Accumulates characters [from, to) of `text` into `field` in the field's own
// 16 bits, wrapping as they do.
void accumulate(const Text255& text, unsigned from, unsigned to, uint16_t base, uint16_t& field) {
    for (unsigned i = from; i < to; ++i) {
        uint8_t code = static_cast<uint8_t>(text.chars[i]);
        field = static_cast<uint16_t>(field * base + digitWorth(code, base));
    }
}

}  // namespace

void readUltrasnd(const Text255& value, SoundSettings& record) {
    record.device = DEVICE_GUS;
    record.port = 0;
    record.irq = 0;
    record.dma = 0;
    unsigned field = 1;
    unsigned start = 0;
    while (start <= value.length && field <= ULTRASND_IRQ_FIELD) {
        unsigned end = start;
        while (end < value.length && value.chars[end] != ULTRASND_SEPARATOR) {
            ++end;
        }
        if (field == ULTRASND_PORT_FIELD) {
            accumulate(value, start, end, BASE_16, record.port);
        } else if (field == ULTRASND_DMA_FIELD) {
            accumulate(value, start, end, BASE_10, record.dma);
        } else if (field == ULTRASND_IRQ_FIELD) {
            accumulate(value, start, end, BASE_10, record.irq);
        }
        start = end + 1;  // past the comma, or past the end of the text
        ++field;
    }
}

void readBlaster(const Text255& value, SoundSettings& record) {
    record.port = 0;
    record.irq = 0;
    record.dma = 0;
    unsigned p = 0;
    while (p < value.length) {
        char letter = value.chars[p];
        ++p;
        unsigned end = p;
        while (end < value.length && value.chars[end] != BLASTER_SEPARATOR) {
            ++end;
        }
        // Exact letters: a lower-case "a220" names nothing, and a blank where
        // a letter belongs makes the field after it be passed over.
        if (letter == BLASTER_PORT_LETTER) {
            accumulate(value, p, end, BASE_16, record.port);
        } else if (letter == BLASTER_IRQ_LETTER) {
            accumulate(value, p, end, BASE_10, record.irq);
        } else if (letter == BLASTER_DMA_LETTER) {
            accumulate(value, p, end, BASE_10, record.dma);
        }
        p = end;
        if (p < value.length) {
            ++p;  // the blank that ended the field
        }
    }
}

void detectFromEnvironment(SoundSettings& record) {
    bool forGus = record.device == DEVICE_GUS || record.device == DEVICE_UNSET;
    Text255 ultrasnd = environmentValue(ULTRASND_NAME);
    if (ultrasnd.length > 0 && forGus) {
        readUltrasnd(ultrasnd, record);
        return;
    }
    Text255 blaster = environmentValue(BLASTER_NAME);
    if (blaster.length > 0 && !forGus) {
        readBlaster(blaster, record);
        return;
    }
    if (record.device == DEVICE_UNSET) {
        record.port = FALLBACK_PORT.port;
        record.irq = FALLBACK_PORT.irq;
        record.dma = FALLBACK_DMA;
    }
    // A chosen device with no variable of its own keeps the values that the
    // device menu has just given its kind: they are that card's usual
    // factory settings, a better guess than a serial port.
}
