// The info text: SKYWHIRL.NFO read once at start-up into infoText, its entry
// count infoLineCount, and the viewer's resting position infoScrollLine.
//
// The file is read the way a DOS text file is: through a buffer, line by line,
// a CR (with an LF right after it) ending a line and a 1Ah byte ending the
// text. A failed operation is not acted on where it happens: it stays pending,
// makes every later read a no-op, and is reported once at the end, so that a
// half-read file never shows.
#include "viewer/infotext.h"

#include <stdint.h>

#include "common/exitcodes.h"
#include "common/text.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t LINE_CAPACITY = 80;
constexpr uint8_t CHAR_CR = 0x0D;
constexpr uint8_t CHAR_LF = 0x0A;
constexpr uint8_t CHAR_END_MARK = 0x1A;

constexpr CountedString<80> HEADER_LINE = makeCounted<80>(
    " Browse the text with the cursor keys, PgUp & PgDn. Press ESC or RETURN to exit");
static_assert(HEADER_LINE.length == 79, "the header line is 79 characters");
constexpr CountedString<80> BLANK_LINE = makeCounted<80>(" ");

constexpr char NOT_FOUND_MESSAGE[] = "SKYWHIRL.NFO not found, aborting...\r\n";

// Large enough that a DOS read brings a good part of the text at once (a
// floppy is slow per call), small enough for a .COM program's one segment.
constexpr uint16_t READ_BUFFER_SIZE = 512;

struct TextFile {
    FileHandle handle;
    bool opened;
    bool failed;  // the pending error: set by any failed operation, never cleared
    bool atFileEnd;
    uint16_t position;
    uint16_t filled;
    uint8_t buffer[READ_BUFFER_SIZE];
};

TextFile infoFile = {};

// Entries past the last stored one are read into this and dropped, so that
// the whole file is read however long it is.
CountedString<80> droppedLine = {};

// True with `byte` set when a byte is there; false at the end of the file or
// with an error pending.
bool peekByte(TextFile& file, uint8_t& byte) {
    if (file.failed || file.atFileEnd) {
        return false;
    }
    if (file.position == file.filled) {
        const DosResult read = dosRead(file.handle, file.buffer, READ_BUFFER_SIZE);
        if (read.failed) {
            file.failed = true;
            return false;
        }
        if (read.value == 0) {
            file.atFileEnd = true;
            return false;
        }
        file.position = 0;
        file.filled = read.value < READ_BUFFER_SIZE ? read.value : READ_BUFFER_SIZE;
    }
    byte = file.buffer[file.position];
    return true;
}

void takeByte(TextFile& file) {
    ++file.position;
}

// The end of the text: the end of the file, or the end mark next. A pending
// error counts as the end.
bool atTextEnd(TextFile& file) {
    uint8_t byte = 0;
    return !peekByte(file, byte) || byte == CHAR_END_MARK;
}

// The characters up to the line end or the end mark, at most 80 of them.
void readLine(TextFile& file, CountedString<80>& line) {
    line.length = 0;
    uint8_t byte = 0;
    while (line.length < LINE_CAPACITY && peekByte(file, byte) && byte != CHAR_CR &&
           byte != CHAR_END_MARK) {
        line.chars[line.length++] = static_cast<char>(byte);
        takeByte(file);
    }
}

// Past the rest of the line and its CR, and an LF directly after the CR; an
// end mark stays where it is.
void skipLine(TextFile& file) {
    uint8_t byte = 0;
    while (peekByte(file, byte) && byte != CHAR_CR && byte != CHAR_END_MARK) {
        takeByte(file);
    }
    if (peekByte(file, byte) && byte == CHAR_CR) {
        takeByte(file);
        if (peekByte(file, byte) && byte == CHAR_LF) {
            takeByte(file);
        }
    }
}

}  // namespace

CountedString<80> infoText[INFO_TEXT_CAPACITY + 1] = {};
int16_t infoLineCount = 0;
uint16_t infoScrollLine = 0;

void loadInfoText() {
    infoFile = TextFile{};
    const DosResult open = dosOpen(INFO_FILE_NAME, DOS_ACCESS_READ);
    infoFile.failed = open.failed;
    infoFile.opened = !open.failed;
    infoFile.handle = open.value;

    infoText[1] = HEADER_LINE;
    infoText[2] = BLANK_LINE;

    // A file of more than 198 lines is still read to its end, and counts as
    // read; only what fits is kept.
    infoLineCount = 2;
    do {
        CountedString<80>* entry = &droppedLine;
        if (infoLineCount < INFO_TEXT_CAPACITY) {
            ++infoLineCount;
            entry = &infoText[infoLineCount];
        }
        readLine(infoFile, *entry);
        skipLine(infoFile);
    } while (!atTextEnd(infoFile));

    // Only a file that was opened is closed: the handle of a failed open is a
    // DOS error code, and closing that number could close standard output.
    if (infoFile.opened && dosClose(infoFile.handle).failed) {
        infoFile.failed = true;
    }

    if (infoFile.failed) {
        writeText(NOT_FOUND_MESSAGE);
        dosExit(EXIT_DO_NOT_RUN);
    }
    infoScrollLine = INFO_TOP_SCAN_LINE;
}
