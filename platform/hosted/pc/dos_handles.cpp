// The emulated DOS's job file table: the handles of the run, opening and
// closing the descriptors under them, and the count of file calls with the
// failure a test may inject into one of them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/hosted/pc/dos_files.h"

namespace hosted {

Files files;

namespace {

// A FAT directory entry keeps the size in 32 bits: no DOS disk holds a file
// of 4 GiB or more, and one in the folder must not pass for a smaller one.
constexpr uint64_t FIRST_SIZE_DOS_CANNOT_HOLD = uint64_t{1} << 32;

const char* const CALL_NAMES[] = {"create", "open", "close",  "read",
                                  "write",  "seek", "delete", "rename"};
static_assert(sizeof CALL_NAMES / sizeof CALL_NAMES[0] == static_cast<int>(FileCall::RENAME) + 1,
              "a name for every file call");

}  // namespace

int freeHandle() {
    for (int handle = FIRST_FILE_HANDLE; handle < HANDLE_COUNT; ++handle) {
        if (!files.handles[handle].used) {
            return handle;
        }
    }
    return -1;
}

OpenFile* fileFor(FileHandle handle) {
    if (handle < FIRST_FILE_HANDLE || handle >= HANDLE_COUNT || !files.handles[handle].used) {
        return nullptr;
    }
    return &files.handles[handle];
}

const char* handleName(FileHandle handle) {
    return handle < HANDLE_COUNT ? files.handleNames[handle].c_str() : "";
}

bool isDevice(FileHandle handle) {
    return handle < FIRST_FILE_HANDLE;
}

// Opens the descriptor as a DOS handle: never through a link, never a
// device, FIFO or directory (O_NONBLOCK keeps a FIFO from hanging the open),
// never a file too large for DOS, and for writing never a file that has
// other names, inside the folder or out of it: DOS has no hard links, and a
// write there would change that other file too.
DosResult openHandle(const std::string& hostName, int flags, uint8_t access) {
    int handle = freeHandle();
    if (handle < 0) {
        return dosError(DOS_ERROR_TOO_MANY_OPEN_FILES);
    }
    int descriptor = open(hostName.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        return dosError(errorFromErrno(errno, DOS_ERROR_ACCESS_DENIED));
    }
    struct stat info;
    bool writing = access != DOS_ACCESS_READ;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) >= FIRST_SIZE_DOS_CANNOT_HOLD ||
        (writing && (readOnly(info) || info.st_nlink > 1))) {
        close(descriptor);
        return dosError(DOS_ERROR_ACCESS_DENIED);
    }
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    files.handles[handle] = OpenFile{true, false, descriptor, access, false, false, false};
    files.handleNames[handle] = hostName;
    return dosOk(static_cast<uint16_t>(handle));
}

// Ends a handle; a file that was written is first pushed to the disk, so
// that a full or failing disk shows here and not after the program has
// reported success. A create's file is then put under its name, and that
// change of the folder is pushed to the disk too. `keep` (an injected
// failure: the close went through, the disk's answer was lost) puts the
// file in place whatever the disk said.
bool closeHandle(int handle, bool keep) {
    OpenFile& file = files.handles[handle];
    bool good = true;
    if (file.written && fsync(file.descriptor) != 0) {
        good = false;
    }
    if (close(file.descriptor) != 0) {
        good = false;
    }
    bool created = file.created;
    file = OpenFile{};
    if (!created) {
        return good;
    }
    return placeCreation(handle, good, keep);
}

bool injectedFailure(FileCall call, const char* name) {
    files.callLog.push_back(FileCallRecord{CALL_NAMES[static_cast<int>(call)], name ? name : ""});
    ++files.calls;
    return files.failCall != 0 && files.calls == files.failCall;
}

uint16_t injectedError(FileCall call, bool written) {
    if (files.failError != 0) {
        return files.failError;
    }
    switch (call) {
        case FileCall::READ:
            return DOS_ERROR_READ_FAULT;
        case FileCall::SEEK:
            return DOS_ERROR_INVALID_HANDLE;
        case FileCall::CLOSE:
            return written ? DOS_ERROR_WRITE_FAULT : DOS_ERROR_INVALID_HANDLE;
        default:
            return DOS_ERROR_ACCESS_DENIED;
    }
}

void resetFiles(int failCall, uint16_t failError) {
    for (int handle = 0; handle < HANDLE_COUNT; ++handle) {
        OpenFile& file = files.handles[handle];
        if (file.used) {
            close(file.descriptor);
        }
        file = OpenFile{};
        settleCreation(handle);
    }
    files.calls = 0;
    files.callLog.clear();
    files.failCall = failCall;
    files.failError = failError;
}

void setFileCallFailure(int callNumber, uint16_t error) {
    files.failCall = callNumber;
    files.failError = error;
}

int fileCallCount() {
    return files.calls;
}

const std::vector<FileCallRecord>& fileCallLog() {
    return files.callLog;
}

void closeAllFiles() {
    for (int handle = FIRST_FILE_HANDLE; handle < HANDLE_COUNT; ++handle) {
        if (files.handles[handle].used) {
            closeHandle(handle);
        }
    }
}

void finishFiles() {
    for (int handle = FIRST_FILE_HANDLE; handle < HANDLE_COUNT; ++handle) {
        OpenFile& file = files.handles[handle];
        if (file.used && file.created) {
            close(file.descriptor);
            file = OpenFile{};
        }
        settleCreation(handle);
    }
}

}  // namespace hosted
