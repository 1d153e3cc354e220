// The emulated DOS's job file table: the handles of the run, opening and
// closing the descriptors under them, and the count of file calls with the
// failure a test may inject into one of them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

DosResult openDescriptor(const std::string& hostName, int flags, uint8_t access, bool mayCopy);

// Gives `hostName`, which shares its file with other names, a file of its
// own with the same bytes: the copy is written to a temporary file, synced,
// and renamed over the name in one step, so the other names keep the file as
// it was and an interrupted copy leaves the name as it was. False when any
// step failed; only the temporary file this made is ever removed.
bool ownCopy(const std::string& hostName, const struct stat& shared) {
    char temporary[HOST_NAME_CAPACITY] = "";
    struct stat made {};
    const int copy = copyToTemporaryFile(hostName, shared, temporary, made);
    if (copy < 0) {
        return false;
    }
    bool good = rename(temporary, hostName.c_str()) == 0;
    if (!good) {
        removeOwnFile(temporary, made.st_dev, made.st_ino);
    }
    good = close(copy) == 0 && good;  // the lock goes with it, once the name is the file's
    return good && syncDirectory();
}

}  // namespace

int copyToTemporaryFile(const std::string& hostName, const struct stat& expected,
                        char (&temporary)[HOST_NAME_CAPACITY], struct stat& made) {
    int from = open(hostName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (from < 0) {
        return -1;
    }
    struct stat info;
    int to = -1;
    bool good = fstat(from, &info) == 0 && info.st_ino == expected.st_ino &&
                info.st_dev == expected.st_dev && S_ISREG(info.st_mode);
    if (good) {
        to = makeTemporaryFile(hostName.c_str(), temporary, O_RDWR);
        good = to >= 0 && fstat(to, &made) == 0;
    }
    char buffer[65536];
    while (good) {
        ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            good = got == 0;
            break;
        }
        for (ssize_t done = 0; good && done < got;) {
            ssize_t put = write(to, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            good = put > 0;
            done += put > 0 ? put : 0;
        }
    }
    close(from);
    if (to < 0) {
        return -1;
    }
    if (fchown(to, info.st_uid, info.st_gid) != 0) {
        // Only root can give a file away: the copy is then the user's own,
        // as any file they write is; its permission bits still carry over.
    }
    // FAT keeps no permission bits: there the copy has what the file system
    // gives every file.
    const bool moded = fchmod(to, info.st_mode & 07777) == 0 || errno == ENOSYS ||
                       errno == EOPNOTSUPP || errno == ENOTSUP;
    good = good && moded && fsync(to) == 0;
    if (!good) {
        removeOwnFile(temporary, made.st_dev, made.st_ino);
        close(to);
        return -1;
    }
    return to;
}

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
// never a file too large for DOS. DOS has no hard links: a file with other
// names, inside the folder or out of it (a cp -al snapshot, a link from
// elsewhere), is never written in place, since that would change the other
// names' file too; an open for writing first gives the name a copy of its
// own, and fails as access denied when it cannot.
DosResult openHandle(const std::string& hostName, int flags, uint8_t access) {
    return openDescriptor(hostName, flags, access, true);
}

namespace {

DosResult openDescriptor(const std::string& hostName, int flags, uint8_t access, bool mayCopy) {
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
        (writing && readOnly(info))) {
        close(descriptor);
        return dosError(DOS_ERROR_ACCESS_DENIED);
    }
    if (writing && info.st_nlink > 1) {
        close(descriptor);
        if (!mayCopy || !ownCopy(hostName, info)) {
            return dosError(DOS_ERROR_ACCESS_DENIED);
        }
        return openDescriptor(hostName, flags, access, false);
    }
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    OpenFile& file = files.handles[handle];
    file = OpenFile{};
    file.used = true;
    file.descriptor = descriptor;
    file.access = access;
    files.handleNames[handle] = hostName;
    return dosOk(static_cast<uint16_t>(handle));
}

}  // namespace

// Ends a handle; a file that was written is first pushed to the disk, so
// that a full or failing disk shows here and not after the program has
// reported success. A create's file is then put under its name, and that
// change of the folder is pushed to the disk too. `keep` (an injected
// failure: the close went through, the disk's answer was lost) puts the
// file in place whatever the disk said. The front end hears of the change
// once the file is in place, or has stayed where it failed.
bool closeHandle(int handle, bool keep) {
    OpenFile& file = files.handles[handle];
    // A file only read leaves the folder as it was.
    const bool changes = file.written || file.created;
    bool good = true;
    if (file.written && fsync(file.descriptor) != 0) {
        good = false;
    }
    if (close(file.descriptor) != 0) {
        good = false;
    }
    const bool created = file.created;
    file = OpenFile{};
    if (created) {
        good = placeCreation(handle, good, keep);
    }
    if (changes) {
        frontEnd().folderChanged();
    }
    return good;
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
