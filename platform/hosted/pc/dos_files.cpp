// The emulated DOS's file calls (int 21h AH=3Ch-42h and 56h) over the Linux
// current directory: create, open, close, read, write, seek, delete and
// rename, each with DOS's rules and DOS's errors (dos_files.h says which).
#include "platform/hosted/pc/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace hosted {
namespace {

constexpr uint16_t DOS_ERROR_INVALID_FUNCTION = 0x01;
constexpr uint16_t DOS_ERROR_INVALID_ACCESS = 0x0C;

constexpr uint16_t ATTRIBUTE_READ_ONLY = 0x01;
constexpr uint16_t ATTRIBUTE_VOLUME_LABEL = 0x08;
constexpr uint16_t ATTRIBUTE_DIRECTORY = 0x10;

constexpr uint8_t ACCESS_MODE_BITS = 0x07;

// FAT16 holds files up to 2 GB; DOS answers a write beyond as a full disk.
constexpr uint32_t LARGEST_FILE_POSITION = 0x7FFFFFFF;

// Every file call starts here: the machine takes its interrupts (and may
// end the run there, between two calls), and what the last close put in
// place stands from now on.
void beginFileCall() {
    interruptiblePoint();
    letPlacedFilesStand();
}

}  // namespace
}  // namespace hosted

using hosted::files;

DosResult dosCreate(const char* name, uint16_t attributes) {
    hosted::beginFileCall();
    if (hosted::injectedFailure(hosted::FileCall::CREATE, name)) {
        return hosted::dosError(hosted::injectedError(hosted::FileCall::CREATE, false));
    }
    if (!hosted::validName(name)) {
        return hosted::dosError(DOS_ERROR_PATH_NOT_FOUND);
    }
    if ((attributes & (hosted::ATTRIBUTE_DIRECTORY | hosted::ATTRIBUTE_VOLUME_LABEL)) != 0) {
        return hosted::dosError(DOS_ERROR_ACCESS_DENIED);
    }
    std::vector<std::string> entries = hosted::entriesFor(name);
    struct stat old {};
    if (uint16_t refused = hosted::createRefusal(entries, old)) {
        return hosted::dosError(refused);
    }
    int handle = hosted::freeHandle();
    if (handle < 0) {
        return hosted::dosError(DOS_ERROR_TOO_MANY_OPEN_FILES);
    }
    // A new file takes the name as the program spells it; a replaced one
    // keeps the spelling it had.
    std::string target = entries.empty() ? std::string(name) : entries.front();
    hosted::Creation& creation = hosted::nameCreation(handle, target);
    int descriptor =
        open(creation.beside, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (descriptor < 0) {
        int code = errno;
        creation.stage = hosted::NO_CREATION;
        return hosted::dosError(hosted::errorFromErrno(code, DOS_ERROR_ACCESS_DENIED));
    }
    struct stat created;
    if (fstat(descriptor, &created) != 0) {
        close(descriptor);
        hosted::takeBack(creation);
        return hosted::dosError(DOS_ERROR_ACCESS_DENIED);
    }
    creation.device = created.st_dev;
    creation.inode = created.st_ino;
    hosted::setStage(creation, hosted::WRITING);
    mode_t mode = created.st_mode & 07777;
    if (!entries.empty()) {
        // The replaced file's owner and permissions carry over, as they did
        // when DOS truncated it in place.
        [[maybe_unused]] int ignored = fchown(descriptor, old.st_uid, old.st_gid);
        mode = old.st_mode & 07777;
    }
    // A normal DOS file is writable whatever the umask says; the read-only
    // attribute applies from the next open on.
    mode = (attributes & hosted::ATTRIBUTE_READ_ONLY) != 0
               ? mode & static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH))
               : mode | S_IRUSR | S_IWUSR;
    fchmod(descriptor, mode);
    files.handles[handle] = hosted::OpenFile{true, false, descriptor,      DOS_ACCESS_READ_WRITE,
                                             true, true,  !entries.empty()};
    hosted::files.handleNames[handle] = target;
    return hosted::dosOk(static_cast<uint16_t>(handle));
}

DosResult dosOpen(const char* name, uint8_t accessMode) {
    hosted::beginFileCall();
    if (hosted::injectedFailure(hosted::FileCall::OPEN, name)) {
        return hosted::dosError(hosted::injectedError(hosted::FileCall::OPEN, false));
    }
    // Bits 4-6 are the sharing mode, which matters only to SHARE.
    uint8_t access = accessMode & hosted::ACCESS_MODE_BITS;
    if (access > DOS_ACCESS_READ_WRITE) {
        return hosted::dosError(hosted::DOS_ERROR_INVALID_ACCESS);
    }
    if (!hosted::validName(name)) {
        return hosted::dosError(DOS_ERROR_PATH_NOT_FOUND);
    }
    int flags = access == DOS_ACCESS_READ    ? O_RDONLY
                : access == DOS_ACCESS_WRITE ? O_WRONLY
                                             : O_RDWR;
    // On DOS a create has truncated the file at once: an open before its
    // close sees what has been written since.
    if (const hosted::Creation* creation = hosted::creationNamed(name)) {
        DosResult result = hosted::openHandle(creation->beside, flags, access);
        if (!result.failed) {
            hosted::files.handleNames[result.value] = creation->target;
        }
        return result;
    }
    std::string hostName = hosted::lookUp(name);
    struct stat info;
    if (uint16_t refused = hosted::existingFileError(hostName, info)) {
        return hosted::dosError(refused);
    }
    return hosted::openHandle(hostName, flags, access);
}

DosResult dosClose(FileHandle handle) {
    hosted::beginFileCall();
    if (hosted::isDevice(handle)) {
        hosted::OpenFile& device = files.handles[handle];
        if (device.deviceClosed) {
            return hosted::dosError(DOS_ERROR_INVALID_HANDLE);
        }
        device.deviceClosed = true;
        return hosted::dosOk(0);
    }
    bool injected = hosted::injectedFailure(hosted::FileCall::CLOSE, hosted::handleName(handle));
    hosted::OpenFile* file = hosted::fileFor(handle);
    if (file == nullptr) {
        return hosted::dosError(DOS_ERROR_INVALID_HANDLE);
    }
    bool written = file->written;
    if (injected) {
        // The handle is gone all the same: the program cannot retry a close.
        hosted::closeHandle(handle, true);
        return hosted::dosError(hosted::injectedError(hosted::FileCall::CLOSE, written));
    }
    if (!hosted::closeHandle(handle)) {
        return hosted::dosError(DOS_ERROR_WRITE_FAULT);
    }
    return hosted::dosOk(0);
}

DosResult dosRead(FileHandle handle, void* buffer, uint16_t count) {
    hosted::interruptiblePoint();
    if (hosted::isDevice(handle)) {
        // The console's input is the keyboard, which the programs read
        // through the BIOS only; AUX and PRN give nothing.
        return files.handles[handle].deviceClosed ? hosted::dosError(DOS_ERROR_INVALID_HANDLE)
                                                  : hosted::dosOk(0);
    }
    hosted::letPlacedFilesStand();
    bool injected = hosted::injectedFailure(hosted::FileCall::READ, hosted::handleName(handle));
    hosted::OpenFile* file = hosted::fileFor(handle);
    if (file == nullptr) {
        return hosted::dosError(DOS_ERROR_INVALID_HANDLE);
    }
    if (file->access == DOS_ACCESS_WRITE) {
        return hosted::dosError(DOS_ERROR_ACCESS_DENIED);
    }
    if (injected) {
        return hosted::dosError(hosted::injectedError(hosted::FileCall::READ, file->written));
    }
    size_t total = 0;
    while (total < count) {
        ssize_t got = read(file->descriptor, static_cast<char*>(buffer) + total, count - total);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            if (total == 0) {
                return hosted::dosError(DOS_ERROR_READ_FAULT);
            }
            break;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<size_t>(got);
    }
    return hosted::dosOk(static_cast<uint16_t>(total));
}

DosResult dosWrite(FileHandle handle, const void* buffer, uint16_t count) {
    hosted::interruptiblePoint();
    if (hosted::isDevice(handle)) {
        if (files.handles[handle].deviceClosed) {
            return hosted::dosError(DOS_ERROR_INVALID_HANDLE);
        }
        if (handle <= 2) {
            // CON: standard input, output and error are all the console.
            hosted::frontEnd().writeStandardOutput(static_cast<const uint8_t*>(buffer), count);
            return hosted::dosOk(count);
        }
        return hosted::dosError(DOS_ERROR_WRITE_FAULT);  // no serial port or printer attached
    }
    hosted::letPlacedFilesStand();
    bool injected = hosted::injectedFailure(hosted::FileCall::WRITE, hosted::handleName(handle));
    hosted::OpenFile* file = hosted::fileFor(handle);
    if (file == nullptr) {
        return hosted::dosError(DOS_ERROR_INVALID_HANDLE);
    }
    if (file->access == DOS_ACCESS_READ) {
        return hosted::dosError(DOS_ERROR_ACCESS_DENIED);
    }
    if (injected) {
        if (files.failError != 0) {
            return hosted::dosError(files.failError);
        }
        return hosted::dosOk(0);  // a full disk: nothing written, and no error
    }
    file->written = true;
    off_t position = lseek(file->descriptor, 0, SEEK_CUR);
    if (position < 0) {
        return hosted::dosError(DOS_ERROR_WRITE_FAULT);
    }
    if (count == 0) {
        // DOS: a write of 0 bytes sets the file's size to the position.
        if (ftruncate(file->descriptor, position) != 0) {
            return hosted::dosError(DOS_ERROR_ACCESS_DENIED);
        }
        return hosted::dosOk(0);
    }
    if (static_cast<uint64_t>(position) + count > hosted::LARGEST_FILE_POSITION) {
        return hosted::dosOk(0);
    }
    size_t total = 0;
    while (total < count) {
        ssize_t put =
            write(file->descriptor, static_cast<const char*>(buffer) + total, count - total);
        const int error = errno;  // the room given back below makes calls of its own
        if (put < 0 && error == EINTR) {
            continue;
        }
        if (put < 0 && (error == ENOSPC || error == EDQUOT) &&
            hosted::giveBackReplacedRoom(handle)) {
            continue;
        }
        if (put < 0) {
            // DOS reports a full disk as a short count; anything else the
            // disk refused is a write fault.
            if (error == ENOSPC || error == EDQUOT || error == EFBIG || total > 0) {
                break;
            }
            return hosted::dosError(DOS_ERROR_WRITE_FAULT);
        }
        total += static_cast<size_t>(put);
    }
    return hosted::dosOk(static_cast<uint16_t>(total));
}

DosSeekResult dosSeek(FileHandle handle, uint8_t origin, int32_t offset) {
    hosted::interruptiblePoint();
    if (hosted::isDevice(handle)) {
        return files.handles[handle].deviceClosed ? DosSeekResult{true, DOS_ERROR_INVALID_HANDLE, 0}
                                                  : DosSeekResult{false, 0, 0};
    }
    hosted::letPlacedFilesStand();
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
    hosted::beginFileCall();
    if (hosted::injectedFailure(hosted::FileCall::DELETE, name)) {
        return hosted::dosError(hosted::injectedError(hosted::FileCall::DELETE, false));
    }
    if (!hosted::validName(name)) {
        return hosted::dosError(DOS_ERROR_PATH_NOT_FOUND);
    }
    // An open file is not deleted, as SHARE refuses it.
    if (hosted::creationNamed(name) != nullptr) {
        return hosted::dosError(DOS_ERROR_ACCESS_DENIED);
    }
    // Every spelling is the one DOS file: all go, or, when one may not, none.
    std::vector<std::string> entries = hosted::entriesFor(name);
    if (entries.empty()) {
        return hosted::dosError(DOS_ERROR_FILE_NOT_FOUND);
    }
    for (const std::string& entry : entries) {
        struct stat info;
        if (uint16_t refused = hosted::existingFileError(entry, info)) {
            return hosted::dosError(refused);
        }
        if (hosted::readOnly(info)) {
            return hosted::dosError(DOS_ERROR_ACCESS_DENIED);
        }
    }
    for (const std::string& entry : entries) {
        if (unlink(entry.c_str()) != 0) {
            return hosted::dosError(hosted::errorFromErrno(errno, DOS_ERROR_ACCESS_DENIED));
        }
    }
    if (!hosted::syncDirectory()) {
        return hosted::dosError(DOS_ERROR_WRITE_FAULT);
    }
    return hosted::dosOk(0);
}

DosResult dosRename(const char* from, const char* to) {
    hosted::beginFileCall();
    if (hosted::injectedFailure(hosted::FileCall::RENAME, from)) {
        return hosted::dosError(hosted::injectedError(hosted::FileCall::RENAME, false));
    }
    if (!hosted::validName(from) || !hosted::validName(to)) {
        return hosted::dosError(DOS_ERROR_PATH_NOT_FOUND);
    }
    if (hosted::creationNamed(from) != nullptr || hosted::creationNamed(to) != nullptr) {
        return hosted::dosError(DOS_ERROR_ACCESS_DENIED);
    }
    std::vector<std::string> sources = hosted::entriesFor(from);
    if (sources.empty()) {
        return hosted::dosError(DOS_ERROR_FILE_NOT_FOUND);
    }
    // A name spelled several ways is one DOS file; moving one of them would
    // leave the old name still in use, as no DOS rename can.
    if (sources.size() > 1) {
        return hosted::dosError(DOS_ERROR_ACCESS_DENIED);
    }
    const std::string& source = sources.front();
    struct stat info;
    if (uint16_t refused = hosted::existingFileError(source, info)) {
        return hosted::dosError(refused);
    }
    // DOS fails a rename onto an existing name (its own included, whatever
    // the case); a POSIX rename would silently destroy that file.
    if (!hosted::entriesFor(to).empty()) {
        return hosted::dosError(DOS_ERROR_ACCESS_DENIED);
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
        return hosted::dosError(hosted::errorFromErrno(code, DOS_ERROR_ACCESS_DENIED));
    }
    if (!hosted::syncDirectory()) {
        return hosted::dosError(DOS_ERROR_WRITE_FAULT);
    }
    return hosted::dosOk(0);
}
