// The emulated PC's DOS file services over the Linux current directory, with
// DOS semantics rather than POSIX ones: names match without regard to case,
// the read-only attribute is the owner's write bit and binds even root, a
// rename never replaces its target, a written file reaches the disk before
// its close reports success, and no call ever follows a symbolic link out of
// the folder or writes through a hard link into a file elsewhere. Errors are
// the codes a real DOS returns.
//
// A DOS program cannot write a file atomically, but the PC under it can: a
// create writes a new file beside the name and its close puts that file
// under the name in one rename, so that whatever ends the run (a signal, a
// crash, a power cut) leaves the old file or the new one, never a part.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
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

// A FAT directory entry keeps the size in 32 bits: no DOS disk holds a file
// of 4 GiB or more, and one in the folder must not pass for a smaller one.
constexpr uint64_t FIRST_SIZE_DOS_CANNOT_HOLD = uint64_t{1} << 32;

// Room for a DOS name (under 256 bytes) and the marks of a file written
// beside it.
constexpr size_t HOST_NAME_CAPACITY = 320;
constexpr size_t LONGEST_NAME_IN_TEMPORARY = 200;

enum class FileCall { CREATE, OPEN, CLOSE, READ, WRITE, SEEK, DELETE, RENAME };

struct OpenFile {
    bool used;
    bool deviceClosed;  // for handles 0-4: closed by the program
    int descriptor;
    uint8_t access;
    bool written;
    bool created;   // a create's new file, written beside its name
    bool replaces;  // ... over entries whose room a full disk may take back
};

struct Files {
    OpenFile handles[HANDLE_COUNT];
    int calls;
    int failCall;
    uint16_t failError;
};

Files files;

// The folder entry each handle was opened on (for a create, the name its
// file will take), and every counted call of the run, so that a test can
// tell which file a failing call meant.
std::string handleNames[HANDLE_COUNT];
std::vector<FileCallRecord> callLog;

const char* const CALL_NAMES[] = {"create", "open", "close",  "read",
                                  "write",  "seek", "delete", "rename"};
static_assert(sizeof CALL_NAMES / sizeof CALL_NAMES[0] == static_cast<int>(FileCall::RENAME) + 1,
              "a name for every file call");

// ---- creates in flight, as a signal handler can see them
//
// Plain arrays and a stage that is written last, so that a handler that
// interrupts the program anywhere finds every name it needs complete.

enum Stage : sig_atomic_t {
    NO_CREATION,
    NAMED,    // the file beside the name may exist; it holds nothing yet
    WRITING,  // the file beside the name is `inode` and holds the program's bytes
    // The close is putting `inode` under `target`: by exchange, after
    // which the name beside holds the old file, or, where there was none,
    // by a rename that leaves nothing beside.
    PLACING,
    // The same, done; it stands once the program makes another file call.
    PLACED,
    // A rename over the old file where the folder cannot exchange two
    // names: nothing to take back once done.
    PLACING_FOR_GOOD,
};

struct Creation {
    volatile sig_atomic_t stage;
    char target[HOST_NAME_CAPACITY];
    char beside[HOST_NAME_CAPACITY];
    dev_t device;
    ino_t inode;
};

Creation creations[HANDLE_COUNT];
unsigned creationCount = 0;

void setStage(Creation& creation, Stage stage) {
    // Names and inode first, stage last, even as a signal handler sees it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    creation.stage = stage;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool isInode(const char* name, const Creation& creation) {
    struct stat info;
    return lstat(name, &info) == 0 && info.st_ino == creation.inode &&
           info.st_dev == creation.device;
}

// Safe in a signal handler: lstat, unlink, rename only.
void takeBack(Creation& creation) {
    const sig_atomic_t stage = creation.stage;
    if (stage == NAMED || stage == WRITING) {
        unlink(creation.beside);
    } else if (stage == PLACING || stage == PLACED) {
        struct stat info;
        if (isInode(creation.beside, creation)) {
            unlink(creation.beside);  // not yet under the name
        } else if (lstat(creation.beside, &info) == 0) {
            rename(creation.beside, creation.target);  // the old file back under its name
        } else if (isInode(creation.target, creation)) {
            unlink(creation.target);  // there was none before
        }
    } else if (stage == PLACING_FOR_GOOD && isInode(creation.beside, creation)) {
        unlink(creation.beside);
    }
    creation.stage = NO_CREATION;
}

// The program has gone on after the close: the new file stands, and the old
// one that waited beside it goes.
void letStand(Creation& creation) {
    if (creation.stage != PLACED) {
        return;
    }
    creation.stage = NO_CREATION;
    struct stat info;
    if (lstat(creation.beside, &info) == 0 && !isInode(creation.beside, creation)) {
        unlink(creation.beside);
    }
}

void letPlacedFilesStand() {
    for (Creation& creation : creations) {
        letStand(creation);
    }
}

// ---- results and injected failures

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

// Every file call starts here: the machine takes its interrupts (and may
// end the run there, between two calls), and what the last close put in
// place stands from now on.
void beginFileCall() {
    interruptiblePoint();
    letPlacedFilesStand();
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

// ---- names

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

// Every entry of the folder that a DOS name matches without regard to case,
// the one spelled exactly so first, then the others in byte order. Linux
// can hold several, which on DOS would be one file.
std::vector<std::string> entriesFor(const char* name) {
    std::vector<std::string> found;
    DIR* directory = opendir(".");
    if (directory == nullptr) {
        return found;
    }
    while (struct dirent* entry = readdir(directory)) {
        if (sameIgnoringCase(entry->d_name, name)) {
            found.emplace_back(entry->d_name);
        }
    }
    closedir(directory);
    std::sort(found.begin(), found.end(), [name](const std::string& a, const std::string& b) {
        bool aExact = a == name;
        bool bExact = b == name;
        return aExact != bExact ? aExact : a < b;
    });
    return found;
}

// The entry an open means: the one spelled exactly so if there is one, else
// the first (in byte order) that matches without regard to case. Empty if
// none.
std::string lookUp(const char* name) {
    struct stat exact;
    if (lstat(name, &exact) == 0) {
        return name;
    }
    std::vector<std::string> found = entriesFor(name);
    return found.empty() ? std::string() : found.front();
}

// The create in flight (not yet closed) whose name this is, if any.
Creation* creationNamed(const char* name) {
    for (Creation& creation : creations) {
        if ((creation.stage == NAMED || creation.stage == WRITING) &&
            sameIgnoringCase(creation.target, name)) {
            return &creation;
        }
    }
    return nullptr;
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
// what the program was told happened is still so after a power cut. False
// when the disk did not take them.
bool syncDirectory() {
    int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return false;
    }
    bool synced = fsync(directory) == 0;
    return close(directory) == 0 && synced;
}

// ---- handles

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
// device, FIFO or directory (O_NONBLOCK keeps a FIFO from hanging the open),
// never a file too large for DOS, and for writing never a file that has
// other names, inside the folder or out of it: DOS has no hard links, and a
// write there would change that other file too.
DosResult openHandle(const std::string& hostName, int flags, uint8_t access) {
    int handle = freeHandle();
    if (handle < 0) {
        return error(DOS_ERROR_TOO_MANY_OPEN_FILES);
    }
    int descriptor = open(hostName.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        return error(errorFromErrno(errno, DOS_ERROR_ACCESS_DENIED));
    }
    struct stat info;
    bool writing = access != DOS_ACCESS_READ;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) >= FIRST_SIZE_DOS_CANNOT_HOLD ||
        (writing && (readOnly(info) || info.st_nlink > 1))) {
        close(descriptor);
        return error(DOS_ERROR_ACCESS_DENIED);
    }
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    files.handles[handle] = OpenFile{true, false, descriptor, access, false, false, false};
    handleNames[handle] = hostName;
    return ok(static_cast<uint16_t>(handle));
}

// Removes the entries of `target`'s other spellings, which on DOS were the
// same file as the one the create has just replaced.
void removeOtherSpellings(const char* target) {
    for (const std::string& entry : entriesFor(target)) {
        struct stat info;
        if (entry != target && kindOf(entry, info) == Kind::REGULAR && !readOnly(info)) {
            unlink(entry.c_str());
        }
    }
}

// Puts a create's file, complete on the disk, under its name. False when
// the folder did not take it.
bool place(Creation& creation) {
    struct stat old;
    if (lstat(creation.target, &old) != 0) {
        setStage(creation, PLACING);
        if (renameat2(AT_FDCWD, creation.beside, AT_FDCWD, creation.target, RENAME_NOREPLACE) ==
            0) {
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EEXIST) {
            return false;
        }
    }
    setStage(creation, PLACING);
    if (renameat2(AT_FDCWD, creation.beside, AT_FDCWD, creation.target, RENAME_EXCHANGE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOENT) {
        return false;
    }
    setStage(creation, PLACING_FOR_GOOD);
    return rename(creation.beside, creation.target) == 0;
}

// Ends a handle; a file that was written is first pushed to the disk, so
// that a full or failing disk shows here and not after the program has
// reported success. A create's file is then put under its name, and that
// change of the folder is pushed to the disk too. `keep` (an injected
// failure: the close went through, the disk's answer was lost) puts the
// file in place whatever the disk said.
bool closeHandle(int handle, bool keep = false) {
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
    Creation& creation = creations[handle];
    if (!good && !keep) {
        // Not known to be on the disk: the old file stays as it was.
        takeBack(creation);
        return false;
    }
    if (!place(creation)) {
        takeBack(creation);
        return false;
    }
    setStage(creation, creation.stage == PLACING_FOR_GOOD ? NO_CREATION : PLACED);
    removeOtherSpellings(creation.target);
    return syncDirectory() && good;
}

// The DOS error for a create of `name`, or 0; `entries` are the folder's
// entries for it, which the new file will replace. One that may not be
// replaced (read-only, a link, a folder) refuses the create.
uint16_t createRefusal(const std::vector<std::string>& entries, struct stat& chosen) {
    for (size_t i = 0; i < entries.size(); ++i) {
        struct stat info;
        Kind kind = kindOf(entries[i], info);
        if (kind == Kind::LINK || kind == Kind::OTHER ||
            (kind == Kind::REGULAR && readOnly(info))) {
            return DOS_ERROR_ACCESS_DENIED;
        }
        if (i == 0) {
            chosen = info;
        }
    }
    return 0;
}

// A full disk during a create's first write that finds no room: on DOS the
// create had already given back the old file's clusters, so its room is the
// new file's now. Gives it back and tells whether there was any to give.
bool giveBackReplacedRoom(int handle) {
    OpenFile& file = files.handles[handle];
    if (!file.replaces) {
        return false;
    }
    file.replaces = false;
    bool freed = false;
    for (const std::string& entry : entriesFor(creations[handle].target)) {
        struct stat info;
        if (kindOf(entry, info) == Kind::REGULAR && info.st_nlink == 1 &&
            unlink(entry.c_str()) == 0) {
            freed = true;
        }
    }
    return freed;
}

}  // namespace

void resetFiles(int failCall, uint16_t failError) {
    for (int handle = 0; handle < HANDLE_COUNT; ++handle) {
        OpenFile& file = files.handles[handle];
        if (file.used) {
            close(file.descriptor);
        }
        file = OpenFile{};
        letStand(creations[handle]);
        takeBack(creations[handle]);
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
        letStand(creations[handle]);
        takeBack(creations[handle]);
    }
}

void abandonFiles() {
    bool changed = false;
    for (Creation& creation : creations) {
        if (creation.stage != NO_CREATION) {
            takeBack(creation);
            changed = true;
        }
    }
    if (changed) {
        int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory >= 0) {
            fsync(directory);
            close(directory);
        }
    }
}

}  // namespace hosted

using hosted::files;

DosResult dosCreate(const char* name, uint16_t attributes) {
    hosted::beginFileCall();
    if (hosted::injectedFailure(hosted::FileCall::CREATE, name)) {
        return hosted::error(hosted::injectedError(hosted::FileCall::CREATE, false));
    }
    if (!hosted::validName(name)) {
        return hosted::error(DOS_ERROR_PATH_NOT_FOUND);
    }
    if ((attributes & (hosted::ATTRIBUTE_DIRECTORY | hosted::ATTRIBUTE_VOLUME_LABEL)) != 0) {
        return hosted::error(DOS_ERROR_ACCESS_DENIED);
    }
    std::vector<std::string> entries = hosted::entriesFor(name);
    struct stat old {};
    if (uint16_t refused = hosted::createRefusal(entries, old)) {
        return hosted::error(refused);
    }
    int handle = hosted::freeHandle();
    if (handle < 0) {
        return hosted::error(DOS_ERROR_TOO_MANY_OPEN_FILES);
    }
    // A new file takes the name as the program spells it; a replaced one
    // keeps the spelling it had.
    std::string target = entries.empty() ? std::string(name) : entries.front();
    hosted::Creation& creation = hosted::creations[handle];
    std::snprintf(creation.target, sizeof creation.target, "%s", target.c_str());
    // Beside it: a name no DOS call can reach ('+' is not allowed in one),
    // unique to this process.
    std::snprintf(creation.beside, sizeof creation.beside, ".%.*s+%ld-%u",
                  static_cast<int>(hosted::LONGEST_NAME_IN_TEMPORARY), target.c_str(),
                  static_cast<long>(getpid()), ++hosted::creationCount);
    hosted::setStage(creation, hosted::NAMED);
    int descriptor =
        open(creation.beside, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (descriptor < 0) {
        int code = errno;
        creation.stage = hosted::NO_CREATION;
        return hosted::error(hosted::errorFromErrno(code, DOS_ERROR_ACCESS_DENIED));
    }
    struct stat created;
    if (fstat(descriptor, &created) != 0) {
        close(descriptor);
        hosted::takeBack(creation);
        return hosted::error(DOS_ERROR_ACCESS_DENIED);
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
    hosted::handleNames[handle] = target;
    return hosted::ok(static_cast<uint16_t>(handle));
}

DosResult dosOpen(const char* name, uint8_t accessMode) {
    hosted::beginFileCall();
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
    int flags = access == DOS_ACCESS_READ    ? O_RDONLY
                : access == DOS_ACCESS_WRITE ? O_WRONLY
                                             : O_RDWR;
    // On DOS a create has truncated the file at once: an open before its
    // close sees what has been written since.
    if (const hosted::Creation* creation = hosted::creationNamed(name)) {
        DosResult result = hosted::openHandle(creation->beside, flags, access);
        if (!result.failed) {
            hosted::handleNames[result.value] = creation->target;
        }
        return result;
    }
    std::string hostName = hosted::lookUp(name);
    struct stat info;
    if (uint16_t refused = hosted::existingFileError(hostName, info)) {
        return hosted::error(refused);
    }
    return hosted::openHandle(hostName, flags, access);
}

DosResult dosClose(FileHandle handle) {
    hosted::beginFileCall();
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
        hosted::closeHandle(handle, true);
        return hosted::error(hosted::injectedError(hosted::FileCall::CLOSE, written));
    }
    if (!hosted::closeHandle(handle)) {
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
    hosted::letPlacedFilesStand();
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
    hosted::letPlacedFilesStand();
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
        if (put < 0 && (errno == ENOSPC || errno == EDQUOT) &&
            hosted::giveBackReplacedRoom(handle)) {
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
        return hosted::error(hosted::injectedError(hosted::FileCall::DELETE, false));
    }
    if (!hosted::validName(name)) {
        return hosted::error(DOS_ERROR_PATH_NOT_FOUND);
    }
    // An open file is not deleted, as SHARE refuses it.
    if (hosted::creationNamed(name) != nullptr) {
        return hosted::error(DOS_ERROR_ACCESS_DENIED);
    }
    // Every spelling is the one DOS file: all go, or, when one may not, none.
    std::vector<std::string> entries = hosted::entriesFor(name);
    if (entries.empty()) {
        return hosted::error(DOS_ERROR_FILE_NOT_FOUND);
    }
    for (const std::string& entry : entries) {
        struct stat info;
        if (uint16_t refused = hosted::existingFileError(entry, info)) {
            return hosted::error(refused);
        }
        if (hosted::readOnly(info)) {
            return hosted::error(DOS_ERROR_ACCESS_DENIED);
        }
    }
    for (const std::string& entry : entries) {
        if (unlink(entry.c_str()) != 0) {
            return hosted::error(hosted::errorFromErrno(errno, DOS_ERROR_ACCESS_DENIED));
        }
    }
    if (!hosted::syncDirectory()) {
        return hosted::error(DOS_ERROR_WRITE_FAULT);
    }
    return hosted::ok(0);
}

DosResult dosRename(const char* from, const char* to) {
    hosted::beginFileCall();
    if (hosted::injectedFailure(hosted::FileCall::RENAME, from)) {
        return hosted::error(hosted::injectedError(hosted::FileCall::RENAME, false));
    }
    if (!hosted::validName(from) || !hosted::validName(to)) {
        return hosted::error(DOS_ERROR_PATH_NOT_FOUND);
    }
    if (hosted::creationNamed(from) != nullptr || hosted::creationNamed(to) != nullptr) {
        return hosted::error(DOS_ERROR_ACCESS_DENIED);
    }
    std::vector<std::string> sources = hosted::entriesFor(from);
    if (sources.empty()) {
        return hosted::error(DOS_ERROR_FILE_NOT_FOUND);
    }
    // A name spelled several ways is one DOS file; moving one of them would
    // leave the old name still in use, as no DOS rename can.
    if (sources.size() > 1) {
        return hosted::error(DOS_ERROR_ACCESS_DENIED);
    }
    const std::string& source = sources.front();
    struct stat info;
    if (uint16_t refused = hosted::existingFileError(source, info)) {
        return hosted::error(refused);
    }
    // DOS fails a rename onto an existing name (its own included, whatever
    // the case); a POSIX rename would silently destroy that file.
    if (!hosted::entriesFor(to).empty()) {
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
    if (!hosted::syncDirectory()) {
        return hosted::error(DOS_ERROR_WRITE_FAULT);
    }
    return hosted::ok(0);
}
