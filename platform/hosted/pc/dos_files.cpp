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

// How often a create looks at the folder again when the file it found under
// the name went or changed before it could be opened: another run in the
// same folder making and deleting its own file of that name.
constexpr int CHANGED_NAME_TRIES = 8;

// FAT16 holds files up to 2 GB; DOS answers a write beyond as a full disk.
constexpr uint32_t LARGEST_FILE_POSITION = 0x7FFFFFFF;

// Every file call starts here: the machine takes its interrupts (and may
// end the run there, between two calls), and what the last close put in
// place is committed from now on.
void beginFileCall() {
    interruptiblePoint();
    commitPlacedCreates();
}

DosResult createFile(const char* name, uint16_t attributes) {
    beginFileCall();
    if (injectedFailure(FileCall::CREATE, name)) {
        return dosError(injectedError(FileCall::CREATE, false));
    }
    if (!validName(name)) {
        return dosError(DOS_ERROR_PATH_NOT_FOUND);
    }
    if ((attributes & (ATTRIBUTE_DIRECTORY | ATTRIBUTE_VOLUME_LABEL)) != 0) {
        return dosError(DOS_ERROR_ACCESS_DENIED);
    }
    std::vector<std::string> entries;
    std::string target;
    struct stat old {};
    int handle = -1;
    int descriptor = -1;
    for (int tries = 0; descriptor < 0; ++tries) {
        entries = entriesFor(name);
        if (uint16_t refused = createRefusal(entries, old)) {
            return dosError(refused);
        }
        handle = freeHandle();
        if (handle < 0) {
            return dosError(DOS_ERROR_TOO_MANY_OPEN_FILES);
        }
        // A new file takes the name as the program spells it; a replaced
        // one keeps the spelling it had.
        target = entries.empty() ? std::string(name) : entries.front();
        uint16_t error = 0;
        bool changed = false;
        descriptor = startCreation(handle, target, !entries.empty(), old, error, changed);
        if (descriptor < 0 && (!changed || tries + 1 >= CHANGED_NAME_TRIES)) {
            return dosError(error);
        }
    }
    struct stat created {};
    fstat(descriptor, &created);
    mode_t mode = created.st_mode & 07777;
    if (!entries.empty()) {
        // The replaced file's owner and permissions carry over, as they did
        // when DOS truncated it in place.
        [[maybe_unused]] int ignored = fchown(descriptor, old.st_uid, old.st_gid);
        mode = old.st_mode & 07777;
    }
    // A normal DOS file is writable whatever the umask says; the read-only
    // attribute applies from the next open on.
    mode = (attributes & ATTRIBUTE_READ_ONLY) != 0
               ? mode & static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH))
               : mode | S_IRUSR | S_IWUSR;
    fchmod(descriptor, mode);
    OpenFile& file = files.handles[handle];
    file = OpenFile{};
    file.used = true;
    file.descriptor = descriptor;
    file.access = DOS_ACCESS_READ_WRITE;
    file.written = true;
    file.created = true;
    file.replaces = !entries.empty();
    files.handleNames[handle] = target;
    return dosOk(static_cast<uint16_t>(handle));
}

DosResult openFile(const char* name, uint8_t accessMode) {
    beginFileCall();
    if (injectedFailure(FileCall::OPEN, name)) {
        return dosError(injectedError(FileCall::OPEN, false));
    }
    // Bits 4-6 are the sharing mode, which matters only to SHARE.
    uint8_t access = accessMode & ACCESS_MODE_BITS;
    if (access > DOS_ACCESS_READ_WRITE) {
        return dosError(DOS_ERROR_INVALID_ACCESS);
    }
    if (!validName(name)) {
        return dosError(DOS_ERROR_PATH_NOT_FOUND);
    }
    int flags = access == DOS_ACCESS_READ    ? O_RDONLY
                : access == DOS_ACCESS_WRITE ? O_WRONLY
                                             : O_RDWR;
    // On DOS a create has truncated the file at once: an open before its
    // close sees what has been written since.
    if (const Creation* creation = creationNamed(name)) {
        DosResult result = openHandle(writtenName(*creation), flags, access);
        if (!result.failed) {
            files.handleNames[result.value] = creation->target;
        }
        return result;
    }
    std::string hostName = lookUp(name);
    struct stat info;
    if (uint16_t refused = existingFileError(hostName, info)) {
        return dosError(refused);
    }
    return openHandle(hostName, flags, access);
}

DosResult closeFile(FileHandle handle) {
    beginFileCall();
    if (isDevice(handle)) {
        OpenFile& device = files.handles[handle];
        if (device.deviceClosed) {
            return dosError(DOS_ERROR_INVALID_HANDLE);
        }
        device.deviceClosed = true;
        return dosOk(0);
    }
    bool injected = injectedFailure(FileCall::CLOSE, handleName(handle));
    OpenFile* file = fileFor(handle);
    if (file == nullptr) {
        return dosError(DOS_ERROR_INVALID_HANDLE);
    }
    bool written = file->written;
    if (injected) {
        // The handle is gone all the same: the program cannot retry a close.
        closeHandle(handle, true);
        return dosError(injectedError(FileCall::CLOSE, written));
    }
    if (!closeHandle(handle)) {
        return dosError(DOS_ERROR_WRITE_FAULT);
    }
    return dosOk(0);
}

DosResult readFile(FileHandle handle, void* buffer, uint16_t count) {
    interruptiblePoint();
    if (isDevice(handle)) {
        // The console's input is the keyboard, which the programs read
        // through the BIOS only; AUX and PRN give nothing.
        return files.handles[handle].deviceClosed ? dosError(DOS_ERROR_INVALID_HANDLE) : dosOk(0);
    }
    commitPlacedCreates();
    bool injected = injectedFailure(FileCall::READ, handleName(handle));
    OpenFile* file = fileFor(handle);
    if (file == nullptr) {
        return dosError(DOS_ERROR_INVALID_HANDLE);
    }
    if (file->access == DOS_ACCESS_WRITE) {
        return dosError(DOS_ERROR_ACCESS_DENIED);
    }
    if (injected) {
        return dosError(injectedError(FileCall::READ, file->written));
    }
    size_t total = 0;
    while (total < count) {
        ssize_t got = read(file->descriptor, static_cast<char*>(buffer) + total, count - total);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            if (total == 0) {
                return dosError(DOS_ERROR_READ_FAULT);
            }
            break;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<size_t>(got);
    }
    return dosOk(static_cast<uint16_t>(total));
}

DosResult writeFile(FileHandle handle, const void* buffer, uint16_t count) {
    interruptiblePoint();
    if (isDevice(handle)) {
        if (files.handles[handle].deviceClosed) {
            return dosError(DOS_ERROR_INVALID_HANDLE);
        }
        if (handle <= 2) {
            // CON: standard input, output and error are all the console.
            writeConsole(static_cast<const uint8_t*>(buffer), count);
            return dosOk(count);
        }
        return dosError(DOS_ERROR_WRITE_FAULT);  // no serial port or printer attached
    }
    commitPlacedCreates();
    bool injected = injectedFailure(FileCall::WRITE, handleName(handle));
    OpenFile* file = fileFor(handle);
    if (file == nullptr) {
        return dosError(DOS_ERROR_INVALID_HANDLE);
    }
    if (file->access == DOS_ACCESS_READ) {
        return dosError(DOS_ERROR_ACCESS_DENIED);
    }
    if (injected) {
        if (files.failError != 0) {
            return dosError(files.failError);
        }
        return dosOk(0);  // a full disk: nothing written, and no error
    }
    file->written = true;
    off_t position = lseek(file->descriptor, 0, SEEK_CUR);
    if (position < 0) {
        return dosError(DOS_ERROR_WRITE_FAULT);
    }
    if (count == 0) {
        // DOS: a write of 0 bytes sets the file's size to the position.
        if (ftruncate(file->descriptor, position) != 0) {
            return dosError(DOS_ERROR_ACCESS_DENIED);
        }
        return dosOk(0);
    }
    if (static_cast<uint64_t>(position) + count > LARGEST_FILE_POSITION) {
        return dosOk(0);
    }
    size_t total = 0;
    while (total < count) {
        ssize_t put =
            write(file->descriptor, static_cast<const char*>(buffer) + total, count - total);
        const int error = errno;  // the room given back below makes calls of its own
        if (put < 0 && error == EINTR) {
            continue;
        }
        if (put < 0 && (error == ENOSPC || error == EDQUOT) && giveBackReplacedRoom(handle)) {
            continue;
        }
        if (put < 0) {
            // DOS reports a full disk as a short count; anything else the
            // disk refused is a write fault.
            if (error == ENOSPC || error == EDQUOT || error == EFBIG || total > 0) {
                break;
            }
            return dosError(DOS_ERROR_WRITE_FAULT);
        }
        total += static_cast<size_t>(put);
    }
    return dosOk(static_cast<uint16_t>(total));
}

DosSeekResult seekFile(FileHandle handle, uint8_t origin, int32_t offset) {
    interruptiblePoint();
    if (isDevice(handle)) {
        return files.handles[handle].deviceClosed ? DosSeekResult{true, DOS_ERROR_INVALID_HANDLE, 0}
                                                  : DosSeekResult{false, 0, 0};
    }
    commitPlacedCreates();
    bool injected = injectedFailure(FileCall::SEEK, handleName(handle));
    OpenFile* file = fileFor(handle);
    if (file == nullptr) {
        return DosSeekResult{true, DOS_ERROR_INVALID_HANDLE, 0};
    }
    if (injected) {
        return DosSeekResult{true, injectedError(FileCall::SEEK, file->written), 0};
    }
    int whence = origin == DOS_SEEK_FROM_START     ? SEEK_SET
                 : origin == DOS_SEEK_FROM_CURRENT ? SEEK_CUR
                 : origin == DOS_SEEK_FROM_END     ? SEEK_END
                                                   : -1;
    if (whence < 0) {
        return DosSeekResult{true, DOS_ERROR_INVALID_FUNCTION, 0};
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

// Every spelling is the one DOS file: all go, or, when one may not, none.
// `refused`: the errno of an unlink the folder refused, else 0; `removed`:
// an entry went.
DosResult deleteEntries(const char* name, int& refused, bool& removed) {
    refused = 0;
    removed = false;
    if (injectedFailure(FileCall::DELETE, name)) {
        return dosError(injectedError(FileCall::DELETE, false));
    }
    if (!validName(name)) {
        return dosError(DOS_ERROR_PATH_NOT_FOUND);
    }
    // An open file is not deleted, as SHARE refuses it.
    if (creationNamed(name) != nullptr) {
        return dosError(DOS_ERROR_ACCESS_DENIED);
    }
    std::vector<std::string> entries = entriesFor(name);
    if (entries.empty()) {
        return dosError(DOS_ERROR_FILE_NOT_FOUND);
    }
    for (const std::string& entry : entries) {
        struct stat info;
        if (uint16_t refusal = existingFileError(entry, info)) {
            return dosError(refusal);
        }
        if (readOnly(info) || !writableByThisUser(entry)) {
            return dosError(DOS_ERROR_ACCESS_DENIED);
        }
    }
    for (const std::string& entry : entries) {
        if (unlink(entry.c_str()) != 0) {
            refused = errno;
            return dosError(errorFromErrno(errno, DOS_ERROR_ACCESS_DENIED));
        }
        removed = true;
    }
    if (!syncDirectory()) {
        return dosError(DOS_ERROR_WRITE_FAULT);
    }
    return dosOk(0);
}

// A file that the last close wrote in place, in a folder that takes no
// name changes, cannot be deleted: its create is rolled back instead, so
// that what the program meant to remove (setup's disk probe) does not stand
// in place of the previous file. The delete still fails, as it did.
DosResult deleteFile(const char* name) {
    interruptiblePoint();
    Creation* inPlace = placedInPlace(name);
    commitPlacedCreates(inPlace);
    int refused = 0;
    bool removed = false;
    DosResult result = deleteEntries(name, refused, removed);
    bool rolledBack = false;
    if (inPlace != nullptr) {
        if (refused == EACCES || refused == EPERM || refused == EROFS) {
            rollBack(*inPlace);
            rolledBack = true;
        } else {
            commitCreation(*inPlace);
        }
    }
    if (removed || rolledBack) {
        frontEnd().folderChanged();
    }
    return result;
}

DosResult renameFile(const char* from, const char* to) {
    beginFileCall();
    if (injectedFailure(FileCall::RENAME, from)) {
        return dosError(injectedError(FileCall::RENAME, false));
    }
    if (!validName(from) || !validName(to)) {
        return dosError(DOS_ERROR_PATH_NOT_FOUND);
    }
    if (creationNamed(from) != nullptr || creationNamed(to) != nullptr) {
        return dosError(DOS_ERROR_ACCESS_DENIED);
    }
    std::vector<std::string> sources = entriesFor(from);
    if (sources.empty()) {
        return dosError(DOS_ERROR_FILE_NOT_FOUND);
    }
    // A name spelled several ways is one DOS file; moving one of them would
    // leave the old name still in use, as no DOS rename can.
    if (sources.size() > 1) {
        return dosError(DOS_ERROR_ACCESS_DENIED);
    }
    const std::string& source = sources.front();
    struct stat info;
    if (uint16_t refused = existingFileError(source, info)) {
        return dosError(refused);
    }
    // DOS fails a rename onto an existing name (its own included, whatever
    // the case); a POSIX rename would silently destroy that file.
    if (!entriesFor(to).empty()) {
        return dosError(DOS_ERROR_ACCESS_DENIED);
    }
    // The test above is not enough on its own: a file of that name could
    // appear in between, which the rename refuses where the file system can.
    if (renameWithoutReplacing(source.c_str(), to) != 0) {
        return dosError(errorFromErrno(errno, DOS_ERROR_ACCESS_DENIED));
    }
    frontEnd().folderChanged();
    if (!syncDirectory()) {
        return dosError(DOS_ERROR_WRITE_FAULT);
    }
    return dosOk(0);
}

}  // namespace
}  // namespace hosted

// ---------------------------------------------------------------- platform.h: DOS files (int 21h)

DosResult dosCreate(const char* name, uint16_t attributes) {
    return hosted::createFile(name, attributes);
}

DosResult dosOpen(const char* name, uint8_t accessMode) {
    return hosted::openFile(name, accessMode);
}

DosResult dosClose(FileHandle handle) {
    return hosted::closeFile(handle);
}

DosResult dosRead(FileHandle handle, void* buffer, uint16_t count) {
    return hosted::readFile(handle, buffer, count);
}

DosResult dosWrite(FileHandle handle, const void* buffer, uint16_t count) {
    return hosted::writeFile(handle, buffer, count);
}

DosSeekResult dosSeek(FileHandle handle, uint8_t origin, int32_t offset) {
    return hosted::seekFile(handle, origin, offset);
}

DosResult dosDelete(const char* name) {
    return hosted::deleteFile(name);
}

DosResult dosRename(const char* from, const char* to) {
    return hosted::renameFile(from, to);
}
