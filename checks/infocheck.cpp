// The check that every file the demo needs is there with the size it was
// shipped with, and the prompt that lets the user try the demo anyway.
#include "checks/infocheck.h"

#include "build_settings.h"
#include "checks/prompt.h"
#include "common/exitcodes.h"
#include "platform/platform.h"

namespace {

// Negative, so that an empty file's size of 0 stays a real answer; checkInfoFile takes a value
// below 0 as "can't see it".
constexpr int32_t NO_SIZE = -1;

constexpr char LINE_END[] = "\r\n";
constexpr char TRY_ANYWAY_PROMPT[] = " Do you still want to try the demo? (y/N)";

}  // namespace

constexpr int REQUIRED_FILE_COUNT = 1;
const RequiredFile requiredFiles[] = {
    {makeCounted<80>("SKYWHIRL.NFO"), SHIPPED_INFO_FILE_SIZE},
};
// A row added to the table without raising the constant stops the build here.
static_assert(sizeof(requiredFiles) / sizeof(requiredFiles[0]) == REQUIRED_FILE_COUNT,
              "requiredFileCount counts the table");
const int requiredFileCount = REQUIRED_FILE_COUNT;

int32_t fileSize(const CountedString<80>& name) {
    // One byte more than the longest name, for the closing zero: the 12 characters of SKYWHIRL.NFO
    // fill path[0] to path[11] and the zero goes to path[12].
    char path[80 + 1];
    for (unsigned i = 0; i < name.length; ++i) {
        path[i] = name.chars[i];
    }
    path[name.length] = 0;

    DosResult open = dosOpen(path, DOS_ACCESS_READ);
    if (open.failed) {
        return NO_SIZE;
    }
    // The size is where a move by 0 from the end lands; the position is put
    // back where it was.
    int32_t size = NO_SIZE;
    DosSeekResult here = dosSeek(open.value, DOS_SEEK_FROM_CURRENT, 0);
    if (!here.failed) {
        DosSeekResult end = dosSeek(open.value, DOS_SEEK_FROM_END, 0);
        if (!end.failed) {
            DosSeekResult back =
                dosSeek(open.value, DOS_SEEK_FROM_START, static_cast<int32_t>(here.position));
            if (!back.failed) {
                size = static_cast<int32_t>(end.position);
            }
        }
    }
    // Reached after a failed seek too, so the handle is given back on every path once the open has
    // worked.
    dosClose(open.value);
    return size;
}

// Stops at each file that is absent or of the wrong size and asks; a yes moves on to the next
// file, any other answer ends the program.
void checkInfoFile() {
    for (const RequiredFile& file : requiredFiles) {
        int32_t size = fileSize(file.name);
        // Empty anew for each file: a length still 0 after the tests below means that the file
        // passed.
        Text255 complaint{};
        // Covers a failed open or seek as well as a missing file.
        if (size < 0) {
            appendChars(complaint, "The file ");
            appendCounted(complaint, file.name);
            appendChars(complaint, " is required for the demo, but I can't see it.\r\n");
        } else if (size != file.expectedSize) {
            appendChars(complaint, "The file ");
            appendCounted(complaint, file.name);
            appendChars(complaint, " should be ");
            appendSigned(complaint, file.expectedSize);
            appendChars(complaint, " bytes, but is ");
            appendSigned(complaint, size);
            appendChars(complaint, " bytes.\r\n");
        }
        if (complaint.length == 0) {
            continue;
        }
        writeText(complaint);
        writeText(TRY_ANYWAY_PROMPT);
        if (answeredYes()) {
            wipePromptLine();
            continue;
        }
        writeText(LINE_END);
        writeText("Get a clean copy of the demo from ");
        writeText(DISTRIBUTION_POINT);
        writeText(".\r\n");
        dosExit(EXIT_DO_NOT_RUN);
    }
    // Written even when no file raised a complaint.
    writeText(LINE_END);
}
