/*
 * Writes text to standard output, measuring zero-terminated strings first.
 */
#include "common/text.h"

#include "platform/platform.h"

void writeText(const char* text, uint16_t length) {
    // Empty text makes no call: a zero-byte DOS write truncates files.
    if (length > 0) {
        dosWrite(STDOUT_HANDLE, text, length);
    }
}

void writeText(const char* text) {
    uint16_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    writeText(text, length);
}
