// The player options file skywhirl.LUO: the one thing setup hands on to the
// demo, written from the settings record as the run's last act.
#include "setup/options.h"

#include "platform/platform.h"
#include "setup/settings.h"
#include "setup/startup.h"

namespace {

constexpr char LINE_END[] = "\r\n";

// Exit code 0 tells the caller that the demo may start with these options, so
// a line that did not reach the file (a short write is how DOS reports a full
// disk) must not be passed over.
bool writeLine(FileHandle handle, Text255 line) {
    appendChars(line, LINE_END);
    DosResult written = dosWrite(handle, line.chars, line.length);
    return !written.failed && written.value == line.length;
}

Text255 numberLine(const char* key, uint16_t value) {
    Text255 line = makeCounted<255>(key);
    appendUnsigned(line, value);
    return line;
}

bool writeAllLines(FileHandle handle) {
    // Line 1 and the empty line 2, as the disk-space probe wrote them.
    DosResult header = dosWrite(handle, OPTIONS_FILE_HEADER, sizeof(OPTIONS_FILE_HEADER) - 1);
    if (header.failed || header.value != sizeof(OPTIONS_FILE_HEADER) - 1) {
        return false;
    }
    // loadSettings and the menus only ever leave codes 0 to 8; the check keeps
    // the table read inside its bounds whatever happens to the record.
    const int8_t device = knownDevice(settings.device);
    Text255 driver = makeCounted<255>("/d:");
    appendCounted(driver, driverNames[device]);
    if (!writeLine(handle, driver) || !writeLine(handle, numberLine("/port:", settings.port)) ||
        !writeLine(handle, numberLine("/irq:", settings.irq))) {
        return false;
    }
    if (usesRateAndDma(device)) {
        if (!writeLine(handle, numberLine("/dma:", settings.dma)) ||
            !writeLine(handle, numberLine("/f:", settings.rate))) {
            return false;
        }
    }
    return writeLine(handle, makeCounted<255>("")) &&
           writeLine(handle, makeCounted<255>("/nobf")) &&
           writeLine(handle, makeCounted<255>("/v:80")) &&
           writeLine(handle, makeCounted<255>("  skywhirl.mod /sh:skywhirl.exe"));
}

}  // namespace

void writeOptionsFile() {
    DosResult create = dosCreate(OPTIONS_FILE_NAME, DOS_ATTRIBUTE_NORMAL);
    if (create.failed) {
        failForDiskSpace();
    }
    bool complete = writeAllLines(create.value);
    // The close writes DOS's buffers out: only after it has succeeded is the
    // file really on the disk.
    DosResult close = dosClose(create.value);
    if (!complete || close.failed) {
        failForDiskSpace();
    }
}
