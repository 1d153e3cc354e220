// The emulated PC's DOS file services over the Linux current directory, with
// DOS semantics rather than POSIX ones: names match without regard to case,
// the read-only attribute is the owner's write bit and binds even root, a
// rename never replaces its target, a written file reaches the disk before
// its close reports success, and no call ever follows a symbolic link out of
// the folder. Errors are the codes a real DOS returns.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/hosted/pc/pc.h"
#include "platform/platform.h"

namespace hosted {
namespace {

constexpr uint16_t DOS_ERROR_INVALID_FUNCTION = 0x01;
constexpr uint16_t DOS_ERROR_INVALID_ACCESS = 0x0C;

constexpr uint16_t ATTRIBUTE_READ_ONLY = 0x01;
constexpr uint16_t ATTRIBUTE_VOLUME_LABEL = 0x08;
constexpr uint16_t ATTRIBUTE_DIRECTORY = 0x10;

constexpr uint8_t ACCESS_MODE_BITS = 0x07;

// Handles 0-4 are the devices every DOS program inherits: CON (stdin,
// stdout, stderr), AUX and PRN. Files get the lowest free one above.
constexpr FileHandle FIRST_FILE_HANDLE = 5;
constexpr int HANDLE_COUNT = 20;  // the PSP's job file table

// FAT16 holds files up to 2 GB; DOS answers a write beyond as a full disk.
constexpr uint32_t LARGEST_FILE_POSITION = 0x7FFFFFFF;

enum class FileCall { CREATE, OPEN, CLOSE, READ, WRITE, SEEK, DELETE, RENAME };

struct OpenFile {
    bool used;
    bool deviceClosed;  // for handles 0-4: closed by the program
    int descriptor;
    uint8_t access;
    bool written;
    bool created;
};

struct Files {
    OpenFile handles[HANDLE_COUNT];
    int calls;
    int failCall;
    uint16_t failError;
};

Files files;

// The folder entry each handle was opened on, and every counted
// call of the run, so that a test can tell which file a failing call meant.
std::string handleNames[HANDLE_COUNT];
std::vector<FileCallRecord> callLog;

const char* const CALL_NAMES[] = {"create", "open", "close",  "read",
                                  "write",  "seek", "delete", "rename"};

DosResult ok(uint16_t value) {
    return DosResult{false, value};
}
DosResult error(uint16_t code) {
    return DosResult{true, code};
}

// Counts the call and tells whether this is the one that is to fail.
bool injectedFailure(FileCall call, const char* name) {
    callLog.push_back(FileCallRecord{CALL_NAMES[static_cast<int>(call)], name ? name : ""});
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

uint16_t errorFromErrno(int code, uint16_t otherwise) {
    switch (code) {
        case ENOENT:
            return DOS_ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
        case ENAMETOOLONG:
            return DOS_ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE:
            return DOS_ERROR_TOO_MANY_OPEN_FILES;
        case EACCES:
        case EPERM:
        case EROFS:
        case EEXIST:
        case ELOOP:
        case EISDIR:
        case ETXTBSY:
        case ENXIO:
        case EBUSY:
        case ENOSPC:
        case EDQUOT:
            return DOS_ERROR_ACCESS_DENIED;
        default:
            return otherwise;
    }
}

// A DOS file name: one component, none of the characters DOS refuses.
bool validName(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        return false;
    }
    for (const char* p = name; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr) {
            return false;
        }
    }
    return std::strlen(name) < 256;
}

bool sameIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a);
        unsigned char y = static_cast<unsigned char>(*b);
        if (x >= 'a' && x <= 'z') {
            x = static_cast<unsigned char>(x - 'a' + 'A');
        }
        if (y >= 'a' && y <= 'z') {
            y = static_cast<unsigned char>(y - 'a' + 'A');
        }
        if (x != y) {
            return false;
        }
        if (x == 0) {
            return true;
        }
    }
}

// The directory entry that a DOS name means: the one spelled exactly so if
// there is one, else the first (in byte order) that matches without regard
// to case. Empty if none.
std::string lookUp(const char* name) {
    struct stat exact;
    if (lstat(name, &exact) == 0) {
        return name;
    }
    std::string best;
    DIR* directory = opendir(".");
    if (directory == nullptr) {
        return best;
    }
    while (struct dirent* entry = readdir(directory)) {
        if (sameIgnoringCase(entry->d_name, name) && (best.empty() || best > entry->d_name)) {
            best = entry->d_name;
        }
    }
    closedir(directory);
    return best;
}

enum class Kind { MISSING, REGULAR, LINK, OTHER };

Kind kindOf(const std::string& hostName, struct stat& info) {
    if (hostName.empty() || lstat(hostName.c_str(), &info) != 0) {
        return Kind::MISSING;
    }
    if (S_ISLNK(info.st_mode)) {
        return Kind::LINK;
    }
    return S_ISREG(info.st_mode) ? Kind::REGULAR : Kind::OTHER;
}

bool readOnly(const struct stat& info) {
    return (info.st_mode & S_IWUSR) == 0;
}

// The DOS error for a name that must be an existing plain file (open,
// delete, the source of a rename), or 0 when it is one. A link, a folder or a
// device in its place is refused as DOS refuses a folder.
uint16_t existingFileError(const std::string& hostName, struct stat& info) {
    Kind kind = kindOf(hostName, info);
    if (kind == Kind::MISSING) {
        return DOS_ERROR_FILE_NOT_FOUND;
    }
    return kind == Kind::REGULAR ? 0 : DOS_ERROR_ACCESS_DENIED;
}

// Makes directory changes (a new entry, a rename, a delete) durable, so that
// what the program was told happened is still so after a power cut.
void syncDirectory() {
    int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        fsync(directory);
        close(directory);
    }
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
    return handle < HANDLE_COUNT ? handleNames[handle].c_str() : "";
}

bool isDevice(FileHandle handle) {
    return handle < FIRST_FILE_HANDLE;
}

// Opens the descriptor as a DOS handle: never through a link, never a
// device, FIFO or directory (O_NONBLOCK keeps a FIFO from hanging the open).
DosResult openHandle(const std::string& hostName, int flags, mode_t mode, uint8_t access,
                     bool created) {
    int handle = freeHandle();
    if (handle < 0) {
        return error(DOS_ERROR_TOO_MANY_OPEN_FILES);
    }
    int descriptor =
        open(hostName.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    if (descriptor < 0) {
        return error(errorFromErrno(errno, DOS_ERROR_ACCESS_DENIED));
    }
    struct stat info;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) ||
        (access != DOS_ACCESS_READ && !created && readOnly(info))) {
        close(descriptor);
        return error(DOS_ERROR_ACCESS_DENIED);
    }
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    files.handles[handle] = OpenFile{true, false, descriptor, access, false, created};
    handleNames[handle] = hostName;
    return ok(static_cast<uint16_t>(handle));
}

// Ends a handle; a file that was written is first pushed to the disk, so
// that a full or failing disk shows here and not after the program has
// reported success.
bool closeHandle(OpenFile& file) {
    bool good = true;
    if (file.written && fsync(file.descriptor) != 0) {
        good = false;
    }
    if (close(file.descriptor) != 0) {
        good = false;
    }
    if (file.created) {
        syncDirectory();
    }
    file = OpenFile{};
    return good;
}

}  // namespace

void resetFiles(int failCall, uint16_t failError) {
    for (OpenFile& file : files.handles) {
        if (file.used) {
            close(file.descriptor);
        }
        file = OpenFile{};
    }
    files.calls = 0;
    callLog.clear();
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
    return callLog;
}

void closeAllFiles() {
    for (OpenFile& file : files.handles) {
        if (file.used) {
            closeHandle(file);
        }
    }
}

}  // namespace hosted

using hosted::files;

DosResult dosCreate(const char* name, uint16_t attributes) {
    hosted::interruptiblePoint();
    if (hosted::injectedFailure(hosted::FileCall::CREATE, name)) {
        return hosted::error(hosted::injectedError(hosted::FileCall::CREATE, false));
    }
    if (!hosted::validName(name)) {
        return hosted::error(DOS_ERROR_PATH_NOT_FOUND);
    }
    if ((attributes & (hosted::ATTRIBUTE_DIRECTORY | hosted::ATTRIBUTE_VOLUME_LABEL)) != 0) {
        return hosted::error(DOS_ERROR_ACCESS_DENIED);
    }
    std::string hostName = hosted::lookUp(name);
    struct stat info;
    hosted::Kind kind = hosted::kindOf(hostName, info);
    if (kind == hosted::Kind::LINK || kind == hosted::Kind::OTHER ||
        (kind == hosted::Kind::REGULAR && hosted::readOnly(info))) {
        return hosted::error(DOS_ERROR_ACCESS_DENIED);
    }
    if (kind == hosted::Kind::MISSING) {
        // A new file takes the name as the program spells it.
        DosResult result =
            hosted::openHandle(name, O_RDWR | O_CREAT | O_EXCL, 0666, DOS_ACCESS_READ_WRITE, true);
        if (result.failed) {
            return result;
        }
        int descriptor = files.handles[result.value].descriptor;
        struct stat created;
        if (fstat(descriptor, &created) == 0) {
            mode_t mode = created.st_mode & 07777;
            // A normal DOS file is writable whatever the umask says; the
            // read-only attribute applies from the next open on.
            mode = (attributes & hosted::ATTRIBUTE_READ_ONLY) != 0
                       ? mode & static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH))
                       : mode | S_IRUSR | S_IWUSR;
            fchmod(descriptor, mode);
        }
        return result;
    }
    // An existing file is truncated and keeps its name.
    DosResult result = hosted::openHandle(hostName, O_RDWR, 0, DOS_ACCESS_READ_WRITE, false);
    if (result.failed) {
        return result;
    }
    if (ftruncate(files.handles[result.value].descriptor, 0) != 0) {
        hosted::closeHandle(files.handles[result.value]);
        return hosted::error(DOS_ERROR_ACCESS_DENIED);
    }
    files.handles[result.value].written = true;
    return result;
}

DosResult dosOpen(const char* name, uint8_t accessMode) {
    hosted::interruptiblePoint();
    if (hosted::injectedFailure(hosted::FileCall::OPEN, name)) {
        return hosted::error(hosted::injectedError(hosted::FileCall::OPEN, false));
    }
    // Bits 4-6 are the sharing mode, which matters only to SHARE.
    uint8_t access = accessMode & hosted::ACCESS_MODE_BITS;
    if (access > DOS_ACCESS_READ_WRITE) {
        return hosted::error(hosted::DOS_ERROR_INVALID_ACCESS);
    }
    if (!hosted::validName(name)) {
        return hosted::error(DOS_ERROR_PATH_NOT_FOUND);
    }
    std::string hostName = hosted::lookUp(name);
    struct stat info;
    if (uint16_t refused = hosted::existingFileError(hostName, info)) {
        return hosted::error(refused);
    }
    int flags = access == DOS_ACCESS_READ    ? O_RDONLY
                : access == DOS_ACCESS_WRITE ? O_WRONLY
                                             : O_RDWR;
    return hosted::openHandle(hostName, flags, 0, access, false);
}

DosResult dosClose(FileHandle handle) {
    hosted::interruptiblePoint();
    if (hosted::isDevice(handle)) {
        hosted::OpenFile& device = files.handles[handle];
        if (device.deviceClosed) {
            return hosted::error(DOS_ERROR_INVALID_HANDLE);
        }
        device.deviceClosed = true;
        return hosted::ok(0);
    }
    bool injected = hosted::injectedFailure(hosted::FileCall::CLOSE, hosted::handleName(handle));
    hosted::OpenFile* file = hosted::fileFor(handle);
    if (file == nullptr) {
        return hosted::error(DOS_ERROR_INVALID_HANDLE);
    }
    bool written = file->written;
    if (injected) {
        // The handle is gone all the same: the program cannot retry a close.
        hosted::closeHandle(*file);
        return hosted::error(hosted::injectedError(hosted::FileCall::CLOSE, written));
    }
    if (!hosted::closeHandle(*file)) {
        return hosted::error(DOS_ERROR_WRITE_FAULT);
    }
    return hosted::ok(0);
}

DosResult dosRead(FileHandle handle, void* buffer, uint16_t count) {
    hosted::interruptiblePoint();
    if (hosted::isDevice(handle)) {
        // The console's input is the keyboard, which the programs read
        // through the BIOS only; AUX and PRN give nothing.
        return files.handles[handle].deviceClosed ? hosted::error(DOS_ERROR_INVALID_HANDLE)
                                                  : hosted::ok(0);
    }
    bool injected = hosted::injectedFailure(hosted::FileCall::READ, hosted::handleName(handle));
    hosted::OpenFile* file = hosted::fileFor(handle);
    if (file == nullptr) {
        return hosted::error(DOS_ERROR_INVALID_HANDLE);
    }
    if (file->access == DOS_ACCESS_WRITE) {
        return hosted::error(DOS_ERROR_ACCESS_DENIED);
    }
    if (injected) {
        return hosted::error(hosted::injectedError(hosted::FileCall::READ, file->written));
    }
    size_t total = 0;
    while (total < count) {
        ssize_t got = read(file->descriptor, static_cast<char*>(buffer) + total, count - total);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            if (total == 0) {
                return hosted::error(DOS_ERROR_READ_FAULT);
            }
            break;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<size_t>(got);
    }
    return hosted::ok(static_cast<uint16_t>(total));
}

DosResult dosWrite(FileHandle handle, const void* buffer, uint16_t count) {
    hosted::interruptiblePoint();
    if (hosted::isDevice(handle)) {
        if (files.handles[handle].deviceClosed) {
            return hosted::error(DOS_ERROR_INVALID_HANDLE);
        }
        if (handle <= 2) {
            // CON: standard input, output and error are all the console.
            hosted::frontEnd().writeStandardOutput(static_cast<const uint8_t*>(buffer), count);
            return hosted::ok(count);
        }
        return hosted::error(DOS_ERROR_WRITE_FAULT);  // no serial port or printer attached
    }
    bool injected = hosted::injectedFailure(hosted::FileCall::WRITE, hosted::handleName(handle));
    hosted::OpenFile* file = hosted::fileFor(handle);
    if (file == nullptr) {
        return hosted::error(DOS_ERROR_INVALID_HANDLE);
    }
    if (file->access == DOS_ACCESS_READ) {
        return hosted::error(DOS_ERROR_ACCESS_DENIED);
    }
    if (injected) {
        if (files.failError != 0) {
            return hosted::error(files.failError);
        }
        return hosted::ok(0);  // a full disk: nothing written, and no error
    }
    file->written = true;
    off_t position = lseek(file->descriptor, 0, SEEK_CUR);
    if (position < 0) {
        return hosted::error(DOS_ERROR_WRITE_FAULT);
    }
    if (count == 0) {
        // DOS: a write of 0 bytes sets the file's size to the position.
        if (ftruncate(file->descriptor, position) != 0) {
            return hosted::error(DOS_ERROR_ACCESS_DENIED);
        }
        return hosted::ok(0);
    }
    if (static_cast<uint64_t>(position) + count > hosted::LARGEST_FILE_POSITION) {
        return hosted::ok(0);
    }
    size_t total = 0;
    while (total < count) {
        ssize_t put =
            write(file->descriptor, static_cast<const char*>(buffer) + total, count - total);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            // DOS reports a full disk as a short count; anything else the
            // disk refused is a write fault.
            if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG || total > 0) {
                break;
            }
            return hosted::error(DOS_ERROR_WRITE_FAULT);
        }
        total += static_cast<size_t>(put);
    }
    return hosted::ok(static_cast<uint16_t>(total));
}

DosSeekResult dosSeek(FileHandle handle, uint8_t origin, int32_t offset) {
    hosted::interruptiblePoint();
    if (hosted::isDevice(handle)) {
        return files.handles[handle].deviceClosed ? DosSeekResult{true, DOS_ERROR_INVALID_HANDLE, 0}
                                                  : DosSeekResult{false, 0, 0};
    }
    bool injected = hosted::injectedFailure(hosted::FileCall::SEEK, hosted::handleName(handle));
    hosted::OpenFile* file = hosted::fileFor(handle);
    if (file == nullptr) {
        return DosSeekResult{true, DOS_ERROR_INVALID_HANDLE, 0};
    }
    if (injected) {
        return DosSeekResult{true, hosted::injectedError(hosted::FileCall::SEEK, file->written), 0};
    }
    int whence = origin == DOS_SEEK_FROM_START     ? SEEK_SET
                 : origin == DOS_SEEK_FROM_CURRENT ? SEEK_CUR
                 : origin == DOS_SEEK_FROM_END     ? SEEK_END
                                                   : -1;
    if (whence < 0) {
        return DosSeekResult{true, hosted::DOS_ERROR_INVALID_FUNCTION, 0};
    }
    off_t base = 0;
    if (whence == SEEK_CUR) {
        base = lseek(file->descriptor, 0, SEEK_CUR);
    } else if (whence == SEEK_END) {
        struct stat info;
        base = fstat(file->descriptor, &info) == 0 ? info.st_size : -1;
    }
    if (base < 0) {
        return DosSeekResult{true, DOS_ERROR_INVALID_HANDLE, 0};
    }
    // DOS keeps the position in 32 bits and lets it wrap: a move before the
    // start succeeds and leaves a position far beyond the end.
    uint32_t position = static_cast<uint32_t>(static_cast<uint64_t>(base) +
                                              static_cast<uint64_t>(static_cast<int64_t>(offset)));
    if (lseek(file->descriptor, static_cast<off_t>(position), SEEK_SET) < 0) {
        return DosSeekResult{true, DOS_ERROR_INVALID_HANDLE, 0};
    }
    return DosSeekResult{false, 0, position};
}

DosResult dosDelete(const char* name) {
    hosted::interruptiblePoint();
    if (hosted::injectedFailure(hosted::FileCall::DELETE, name)) {
        return hosted::error(hosted::injectedError(hosted::FileCall::DELETE, false));
    }
    if (!hosted::validName(name)) {
        return hosted::error(DOS_ERROR_PATH_NOT_FOUND);
    }
    std::string hostName = hosted::lookUp(name);
    struct stat info;
    if (uint16_t refused = hosted::existingFileError(hostName, info)) {
        return hosted::error(refused);
    }
    if (hosted::readOnly(info)) {
        return hosted::error(DOS_ERROR_ACCESS_DENIED);
    }
    if (unlink(hostName.c_str()) != 0) {
        return hosted::error(hosted::errorFromErrno(errno, DOS_ERROR_ACCESS_DENIED));
    }
    hosted::syncDirectory();
    return hosted::ok(0);
}

DosResult dosRename(const char* from, const char* to) {
    hosted::interruptiblePoint();
    if (hosted::injectedFailure(hosted::FileCall::RENAME, from)) {
        return hosted::error(hosted::injectedError(hosted::FileCall::RENAME, false));
    }
    if (!hosted::validName(from) || !hosted::validName(to)) {
        return hosted::error(DOS_ERROR_PATH_NOT_FOUND);
    }
    std::string source = hosted::lookUp(from);
    struct stat info;
    if (uint16_t refused = hosted::existingFileError(source, info)) {
        return hosted::error(refused);
    }
    // DOS fails a rename onto an existing name (its own included, whatever
    // the case); a POSIX rename would silently destroy that file.
    if (!hosted::lookUp(to).empty()) {
        return hosted::error(DOS_ERROR_ACCESS_DENIED);
    }
    // The test above is not enough on its own: a file of that name could
    // appear in between. Both ways below refuse atomically to replace.
    int result = renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, to, RENAME_NOREPLACE);
    int code = errno;
    if (result != 0 && (code == ENOSYS || code == EINVAL)) {
        // A file system without the no-replace rename: a hard link fails on
        // an existing name, and only then is the old name removed.
        result = link(source.c_str(), to);
        code = errno;
        if (result == 0 && unlink(source.c_str()) != 0) {
            code = errno;
            unlink(to);
            result = -1;
        }
    }
    if (result != 0) {
        return hosted::error(hosted::errorFromErrno(code, DOS_ERROR_ACCESS_DENIED));
    }
    hosted::syncDirectory();
    return hosted::ok(0);
}
