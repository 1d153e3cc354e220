// The emulated DOS's creates in flight (dos_files.h says how a create is
// carried out): their temporary files, the rename that puts a new file
// under its name, the create in place where the folder takes no new file,
// and the rollback of the last closes when a run is ended from outside.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/hosted/pc/dos_files.h"

namespace hosted {
namespace {

// How much of the name a temporary file's name shows.
constexpr int LONGEST_NAME_IN_TEMPORARY = 200;
constexpr int TEMPORARY_NAME_TRIES = 8;
// How often a close tries again to put its file under a name that another
// run in the folder keeps making and deleting (its probe, say).
constexpr int PLACING_TRIES = 8;
// How long a create waits for the guard on the file it replaces, which only
// a clean-up that is about to find it in use holds against it.
constexpr long GUARD_WAIT_NANOSECONDS = 100'000'000;
// How long a create in place waits for another run's create in place of the
// same file, which holds it only while that create is in flight.
constexpr long IN_PLACE_WAIT_NANOSECONDS = 2'000'000'000;
constexpr long LOCK_POLL_NANOSECONDS = 1'000'000;

Creation creations[HANDLE_COUNT];  // one for each handle
unsigned temporaryCount = 0;       // mixed into the random part, should getrandom fail

bool holds(const char* name, dev_t device, ino_t inode) {
    struct stat info;
    return name[0] != '\0' && lstat(name, &info) == 0 && info.st_ino == inode &&
           info.st_dev == device;
}

bool holdsNew(const char* name, const Creation& creation) {
    return holds(name, creation.device, creation.inode);
}

bool holdsPrevious(const Creation& creation) {
    return holds(creation.previous, creation.device, creation.previousInode);
}

// The answers of a file system that lacks a rename's flags or hard links.
bool unsupported(int code) {
    return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == ENOTSUP;
}

void closeDescriptors(Creation& creation) {
    if (creation.newDescriptor >= 0) {
        close(creation.newDescriptor);
        creation.newDescriptor = -1;
    }
    if (creation.previousDescriptor >= 0) {
        close(creation.previousDescriptor);
        creation.previousDescriptor = -1;
    }
}

uint64_t randomBits() {
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) {
        return bits;
    }
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
           (static_cast<uint64_t>(getpid()) << 40) ^ ++temporaryCount;
}

long nanosecondsSince(const struct timespec& start) {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1'000'000'000L + (now.tv_nsec - start.tv_nsec);
}

// flock of `kind` (LOCK_SH, LOCK_EX) on the descriptor's file, waiting up to
// `nanoseconds` for another process's lock to go. False with errno
// EWOULDBLOCK when it did not, another errno where the file system has no
// locks.
bool lockWithin(int descriptor, int kind, long nanoseconds) {
    struct timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (flock(descriptor, kind | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        if (nanosecondsSince(start) >= nanoseconds) {
            errno = EWOULDBLOCK;
            return false;
        }
        struct timespec pause {
            0, LOCK_POLL_NANOSECONDS
        };
        nanosleep(&pause, nullptr);
    }
}

// Whether flock excludes anything here: the temporary file just made,
// guarded through one descriptor, must refuse the clean-up's lock through
// another. A file system whose flock always succeeds (some FUSE and network
// ones, an in-memory disk) would let a clean-up take any live run's file.
bool locksExclude(const char* temporary) {
    const int other = open(temporary, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (other < 0) {
        return false;
    }
    const bool excluded = flock(other, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(other);
    return excluded;
}

// A guard: the shared lock that every run keeping a file holds, which a
// clean-up's exclusive lock cannot take. Held by several runs at once where
// they keep the same file (one run's previous file is often another's new
// one). False when a clean-up holds the file all along (and deletes it).
bool guard(int descriptor) {
    return lockWithin(descriptor, LOCK_SH, GUARD_WAIT_NANOSECONDS) || errno != EWOULDBLOCK;
}

// Whether `entry` is a temporary file's name for `name`: ".NAME+..." with
// the name (as far as it shows) in any case.
bool isTemporaryNameFor(const char* entry, const char* name) {
    if (entry[0] != '.') {
        return false;
    }
    const char* plus = std::strrchr(entry, '+');
    if (plus == nullptr) {
        return false;
    }
    char shown[HOST_NAME_CAPACITY];
    std::snprintf(shown, sizeof shown, "%.*s", LONGEST_NAME_IN_TEMPORARY, name);
    const size_t length = static_cast<size_t>(plus - entry - 1);
    if (length != std::strlen(shown)) {
        return false;
    }
    char part[HOST_NAME_CAPACITY];
    std::snprintf(part, sizeof part, "%.*s", static_cast<int>(length), entry + 1);
    return sameIgnoringCase(part, shown);
}

// Whether `entry` is a temporary name one of this run's creates still uses
// (the new file, or the previous one kept for a rollback).
bool inUseHere(const char* entry) {
    for (const Creation& creation : creations) {
        if (creation.stage != NO_CREATION && !creation.inPlace &&
            (std::strcmp(entry, creation.temporary) == 0 ||
             std::strcmp(entry, creation.previous) == 0)) {
            return true;
        }
    }
    return false;
}

// Deletes the temporary files of `name` that runs now ended left behind:
// each is opened and locked first (exclusively, which every live run's
// guard refuses), and deleted only while the name still holds the locked
// file, so that a live run's file is never touched. This run's own (`made`
// just now, and those of its creates) are passed over by name as well.
void removeLeftovers(const char* name, const char* made) {
    DIR* directory = opendir(".");
    if (directory == nullptr) {
        return;  // a folder that cannot be listed shows none
    }
    while (struct dirent* entry = readdir(directory)) {
        if (!isTemporaryNameFor(entry->d_name, name) || std::strcmp(entry->d_name, made) == 0 ||
            inUseHere(entry->d_name)) {
            continue;
        }
        int descriptor =
            open(entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (descriptor < 0) {
            continue;  // a link, or nothing this user may read: not ours to judge
        }
        struct stat info;
        if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && takeLock(descriptor) &&
            holds(entry->d_name, info.st_dev, info.st_ino)) {
            unlink(entry->d_name);
        }
        close(descriptor);
    }
    closedir(directory);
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

// Keeps a copy of the previous file at a temporary name, for a file system
// that cannot exchange two names: the rollback renames it back. False when
// no copy could be made.
bool keepCopyOfPrevious(Creation& creation, const struct stat& old) {
    struct stat kept {};
    const int copy = copyToTemporaryFile(creation.target, old, creation.previous, kept);
    if (copy < 0) {
        creation.previous[0] = '\0';
        return false;
    }
    if (creation.previousDescriptor >= 0) {
        close(creation.previousDescriptor);
    }
    creation.previousDescriptor = copy;  // its lock now guards the copy
    creation.previousInode = kept.st_ino;
    return true;
}

// After an exchange the previous file is whatever stood under the name at
// that instant, which another run may have put there since the create
// opened (and guarded) the file it meant to replace: the file now at the
// temporary name is the one kept, and guarded, so that no clean-up takes it
// once the run that made it lets its own guard go.
void guardKeptPrevious(Creation& creation) {
    struct stat kept;
    if (lstat(creation.temporary, &kept) != 0) {
        return;
    }
    creation.previousInode = kept.st_ino;
    struct stat guarded;
    if (creation.previousDescriptor >= 0 && fstat(creation.previousDescriptor, &guarded) == 0 &&
        guarded.st_ino == kept.st_ino && guarded.st_dev == kept.st_dev) {
        return;
    }
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int descriptor = open(creation.temporary, O_RDONLY | flags);
    if (descriptor < 0 && errno == EACCES) {
        descriptor = open(creation.temporary, O_WRONLY | flags);  // writable, not readable
    }
    if (descriptor < 0) {
        return;
    }
    guard(descriptor);
    const int replaced = creation.previousDescriptor;
    creation.previousDescriptor = descriptor;
    if (replaced >= 0) {
        close(replaced);
    }
}

// Puts a create's file, complete on the disk, under its name. False when
// the folder did not take it. Another run in the folder may make and delete
// a file of the same name between any two of these steps: a name that came
// or went is looked at again.
bool place(Creation& creation) {
    for (int tries = 0; tries < PLACING_TRIES; ++tries) {
        struct stat old;
        if (lstat(creation.target, &old) != 0) {
            creation.previous[0] = '\0';
            setStage(creation, PLACING);
            if (renameWithoutReplacing(creation.temporary, creation.target) == 0) {
                return true;
            }
            if (errno != EEXIST) {
                return false;
            }
            continue;
        }
        // The previous file stays reachable until the create is committed:
        // exchanged with the new one, or copied where the file system
        // cannot exchange two names.
        std::snprintf(creation.previous, sizeof creation.previous, "%s", creation.temporary);
        creation.previousInode = old.st_ino;
        setStage(creation, PLACING);
        if (renameat2(AT_FDCWD, creation.temporary, AT_FDCWD, creation.target, RENAME_EXCHANGE) ==
            0) {
            guardKeptPrevious(creation);
            return true;
        }
        if (errno == ENOENT && holdsNew(creation.temporary, creation)) {
            continue;  // the name went in between
        }
        if (!unsupported(errno)) {
            return false;
        }
        creation.previous[0] = '\0';
        if (!keepCopyOfPrevious(creation, old)) {
            setStage(creation, PLACING_FOR_GOOD);
        }
        return rename(creation.temporary, creation.target) == 0;
    }
    errno = EBUSY;
    return false;
}

// Puts the previous file back under the name that holds this run's new
// file. Where the file system can exchange two names, the check that the
// name still holds ours is made after the swap, and a swap that caught
// another run's file is undone; elsewhere the check comes just before.
void restorePrevious(Creation& creation) {
    if (renameat2(AT_FDCWD, creation.previous, AT_FDCWD, creation.target, RENAME_EXCHANGE) == 0) {
        if (holdsNew(creation.previous, creation)) {
            unlink(creation.previous);
        } else {
            renameat2(AT_FDCWD, creation.previous, AT_FDCWD, creation.target, RENAME_EXCHANGE);
        }
    } else if (holdsNew(creation.target, creation)) {
        rename(creation.previous, creation.target);
    }
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Writes the saved bytes back into a file created in place: after the
// close, only while the file is as the close left it, since another program
// may have written it since (other runs of this one wait for its lock).
void restoreInPlace(Creation& creation) {
    const int descriptor = creation.previousDescriptor;
    if (descriptor < 0 || creation.savedBytes == nullptr) {
        return;
    }
    struct stat now;
    if (creation.stage == PLACED && creation.placedKnown &&
        (fstat(descriptor, &now) != 0 || now.st_size != creation.placed.st_size ||
         !sameTime(now.st_mtim, creation.placed.st_mtim) ||
         !sameTime(now.st_ctim, creation.placed.st_ctim))) {
        return;
    }
    size_t done = 0;
    while (done < creation.savedSize) {
        ssize_t put = pwrite(descriptor, creation.savedBytes + done, creation.savedSize - done,
                             static_cast<off_t>(done));
        if (put <= 0 && errno != EINTR) {
            break;
        }
        done += put > 0 ? static_cast<size_t>(put) : 0;
    }
    [[maybe_unused]] int ignored = ftruncate(descriptor, static_cast<off_t>(done));
    fsync(descriptor);
}

// The program has gone on after the close: the create is committed, and the
// previous one kept for a rollback goes.
void commit(Creation& creation) {
    if (creation.stage != PLACED) {
        return;
    }
    creation.stage = NO_CREATION;
    if (!creation.inPlace && holdsPrevious(creation)) {
        unlink(creation.previous);
    }
    closeDescriptors(creation);
}

// Opens the existing file for writing, as the create's check that this
// user may write it, and keeps it open for the rollback. `changed` when the
// name no longer holds the file `old` that the create found there.
int openPrevious(const std::string& target, const struct stat& old, bool& changed) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int descriptor = open(target.c_str(), O_RDWR | flags);
    if (descriptor < 0 && errno == EACCES) {
        descriptor = open(target.c_str(), O_WRONLY | flags);  // writable, not readable
    }
    changed = descriptor < 0 && errno == ENOENT;
    struct stat info;
    if (descriptor >= 0 && (fstat(descriptor, &info) != 0 || info.st_ino != old.st_ino ||
                            info.st_dev != old.st_dev || !S_ISREG(info.st_mode))) {
        changed = true;
        close(descriptor);
        return -1;
    }
    return descriptor;
}

// Whether a rename over the existing file is refused: a sticky folder
// lets only the file's owner, the folder's owner and root rename it.
bool renameRefusedBySticky(const struct stat& old) {
    struct stat folder;
    const uid_t user = geteuid();
    return stat(".", &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 && user != 0 &&
           old.st_uid != user && folder.st_uid != user;
}

// The errors of a folder that takes no new file where the existing one
// could still be written.
bool noRoomForANewFile(int code) {
    return code == EACCES || code == EPERM || code == ENOSPC || code == EDQUOT;
}

// Frees the previous bytes of a create that is over. Not in a signal
// handler: the program's own calls only.
void releaseSaved(Creation& creation) {
    if (creation.stage != NO_CREATION || creation.savedBytes == nullptr) {
        return;
    }
    char* bytes = creation.savedBytes;
    creation.savedBytes = nullptr;
    creation.savedSize = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::free(bytes);
}

// Whether another create of this run writes the file `info` in place.
bool writtenInPlaceHere(const Creation& self, const struct stat& info) {
    for (const Creation& creation : creations) {
        if (&creation != &self && creation.stage != NO_CREATION && creation.inPlace &&
            creation.inode == info.st_ino && creation.device == info.st_dev) {
            return true;
        }
    }
    return false;
}

// Reads all of the file's bytes into memory for a rollback; false when they
// could not all be read (a file this user may write but not read), or the
// file is too large to keep.
bool savePrevious(Creation& creation, int descriptor, const struct stat& info) {
    if (static_cast<uint64_t>(info.st_size) > LARGEST_FILE_IN_PLACE) {
        return false;
    }
    const size_t size = static_cast<size_t>(info.st_size);
    char* bytes = static_cast<char*>(std::malloc(size > 0 ? size : 1));
    if (bytes == nullptr) {
        return false;
    }
    size_t got = 0;
    while (got < size) {
        ssize_t read = pread(descriptor, bytes + got, size - got, static_cast<off_t>(got));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read <= 0) {
            std::free(bytes);
            return false;
        }
        got += static_cast<size_t>(read);
    }
    creation.savedBytes = bytes;
    creation.savedSize = size;
    return true;
}

// A create in place: the existing file, truncated, as DOS does it; all its
// previous bytes are kept for a rollback, read once no other run's create
// in place of it is in flight. Never a file with other names, nor one whose
// bytes could not be kept (access denied: a rollback could not put them
// back).
int startInPlace(Creation& creation, const struct stat& old, uint16_t& error) {
    const int descriptor = creation.previousDescriptor;
    error = DOS_ERROR_ACCESS_DENIED;
    if (old.st_nlink != 1 || writtenInPlaceHere(creation, old)) {
        return -1;
    }
    // The guard goes first: two runs' guards would keep each other from the
    // exclusive lock. A file system without locks leaves only the
    // rollback's check that the file is as its close left it.
    flock(descriptor, LOCK_UN);
    if (!lockWithin(descriptor, LOCK_EX, IN_PLACE_WAIT_NANOSECONDS) && errno == EWOULDBLOCK) {
        return -1;
    }
    struct stat now;
    if (fstat(descriptor, &now) != 0 || now.st_nlink != 1 ||
        !savePrevious(creation, descriptor, now)) {
        return -1;
    }
    const int written = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (written < 0 || ftruncate(written, 0) != 0) {
        if (written >= 0) {
            close(written);
        }
        return -1;
    }
    fcntl(written, F_SETFL, fcntl(written, F_GETFL) & ~O_NONBLOCK);
    std::snprintf(creation.temporary, sizeof creation.temporary, "%s", creation.target);
    creation.device = old.st_dev;
    creation.inode = old.st_ino;
    creation.inPlace = 1;
    setStage(creation, WRITING);
    return written;
}

}  // namespace

bool takeLock(int descriptor) {
    return flock(descriptor, LOCK_EX | LOCK_NB) == 0;
}

int makeTemporaryFile(const char* name, char (&temporary)[HOST_NAME_CAPACITY], int flags) {
    for (int tries = 0; tries < TEMPORARY_NAME_TRIES; ++tries) {
        std::snprintf(temporary, sizeof temporary, ".%.*s+%016llx", LONGEST_NAME_IN_TEMPORARY, name,
                      static_cast<unsigned long long>(randomBits()));
        int descriptor =
            open(temporary, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (descriptor < 0) {
            if (errno == EEXIST) {
                continue;
            }
            temporary[0] = '\0';
            return -1;
        }
        // Another run's clean-up may open the file between its create and
        // its guard: it then holds the file (its lock refuses the guard), or
        // has already deleted it, and the guard is taken on a file without
        // a name. Either way: a new name.
        struct stat made;
        if (flock(descriptor, LOCK_SH | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                close(descriptor);
                continue;
            }
            // A file system without locks keeps its temporary files from
            // every later run's clean-up too, which is the safe side.
            return descriptor;
        }
        if (fstat(descriptor, &made) != 0 || !holds(temporary, made.st_dev, made.st_ino)) {
            close(descriptor);
            continue;
        }
        // Where locks exclude nothing, no file could be told from a live
        // run's: nothing is cleaned up.
        if (locksExclude(temporary)) {
            removeLeftovers(name, temporary);
        }
        return descriptor;
    }
    temporary[0] = '\0';
    errno = EEXIST;
    return -1;
}

void removeOwnFile(const char* name, dev_t device, ino_t inode) {
    if (holds(name, device, inode)) {
        unlink(name);
    }
}

Creation& beginCreation(int handle, const std::string& target) {
    Creation& creation = creations[handle];
    closeDescriptors(creation);
    std::snprintf(creation.target, sizeof creation.target, "%s", target.c_str());
    creation.temporary[0] = '\0';
    creation.previous[0] = '\0';
    creation.inPlace = 0;
    creation.placedKnown = false;
    releaseSaved(creation);
    return creation;
}

void setStage(Creation& creation, Stage stage) {
    // Names and inode first, stage last, even as a signal handler sees it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    creation.stage = stage;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Safe in a signal handler: lstat, unlink, rename, pwrite, close only.
void rollBack(Creation& creation) {
    const sig_atomic_t stage = creation.stage;
    if (stage == NO_CREATION) {
        closeDescriptors(creation);
        return;
    }
    if (creation.inPlace) {
        restoreInPlace(creation);
    } else if (stage == PLACING || stage == PLACED) {
        if (holdsNew(creation.target, creation)) {
            if (creation.previous[0] == '\0') {
                unlink(creation.target);  // there was no file before
            } else if (holdsPrevious(creation)) {
                restorePrevious(creation);
            }
        }
        // Kept for nothing now: the create was not placed, or another
        // run's file has replaced it since.
        if (holdsPrevious(creation)) {
            unlink(creation.previous);
        }
    }
    if (!creation.inPlace) {
        removeOwnFile(creation.temporary, creation.device, creation.inode);
    }
    creation.stage = NO_CREATION;
    closeDescriptors(creation);
}

void commitPlacedCreates(const Creation* kept) {
    for (Creation& creation : creations) {
        if (&creation != kept) {
            commit(creation);
            releaseSaved(creation);
        }
    }
}

Creation* placedInPlace(const char* name) {
    for (Creation& creation : creations) {
        if (creation.stage == PLACED && creation.inPlace &&
            sameIgnoringCase(creation.target, name)) {
            return &creation;
        }
    }
    return nullptr;
}

void commitCreation(Creation& creation) {
    commit(creation);
    releaseSaved(creation);
}

void settleCreation(int handle) {
    commit(creations[handle]);
    rollBack(creations[handle]);
}

Creation* creationNamed(const char* name) {
    for (Creation& creation : creations) {
        if (creation.stage == WRITING && sameIgnoringCase(creation.target, name)) {
            return &creation;
        }
    }
    return nullptr;
}

const char* writtenName(const Creation& creation) {
    return creation.temporary;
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

int startCreation(int handle, const std::string& target, bool replacing, const struct stat& old,
                  uint16_t& error, bool& changed) {
    Creation& creation = beginCreation(handle, target);
    changed = false;
    if (replacing) {
        creation.previousDescriptor = openPrevious(target, old, changed);
        if (creation.previousDescriptor < 0) {
            error = DOS_ERROR_ACCESS_DENIED;  // this user may not write it
            return -1;
        }
        // Its guard keeps it from a clean-up while it sits at a temporary
        // name.
        guard(creation.previousDescriptor);
    }
    int descriptor = -1;
    int code = EPERM;
    if (!replacing || !renameRefusedBySticky(old)) {
        descriptor = makeTemporaryFile(target.c_str(), creation.temporary, O_RDWR);
        code = errno;
    }
    if (descriptor < 0 && replacing && noRoomForANewFile(code)) {
        descriptor = startInPlace(creation, old, error);
    } else if (descriptor < 0) {
        error = errorFromErrno(code, DOS_ERROR_ACCESS_DENIED);
    } else {
        struct stat created;
        if (fstat(descriptor, &created) != 0) {
            close(descriptor);
            error = DOS_ERROR_ACCESS_DENIED;
            return -1;
        }
        creation.device = created.st_dev;
        creation.inode = created.st_ino;
        // A descriptor of its own, so that the lock outlives the close.
        creation.newDescriptor = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        setStage(creation, WRITING);
        if (creation.newDescriptor < 0) {
            close(descriptor);
            rollBack(creation);
            error = DOS_ERROR_TOO_MANY_OPEN_FILES;
            return -1;
        }
    }
    if (descriptor < 0) {
        closeDescriptors(creation);
    }
    return descriptor;
}

bool placeCreation(int handle, bool good, bool keep) {
    Creation& creation = creations[handle];
    if (!good && !keep) {
        // Not known to be on the disk: the previous file stays as it was.
        rollBack(creation);
        return false;
    }
    if (creation.inPlace) {
        creation.placedKnown = fstat(creation.previousDescriptor, &creation.placed) == 0;
        setStage(creation, PLACED);
        removeOtherSpellings(creation.target);
        return good;
    }
    if (!place(creation)) {
        rollBack(creation);
        return false;
    }
    if (creation.stage == PLACING_FOR_GOOD) {
        setStage(creation, NO_CREATION);
        closeDescriptors(creation);
    } else {
        setStage(creation, PLACED);
    }
    removeOtherSpellings(creation.target);
    return syncDirectory() && good;
}

bool giveBackReplacedRoom(int handle) {
    OpenFile& file = files.handles[handle];
    Creation& creation = creations[handle];
    if (!file.replaces || creation.inPlace) {
        return false;  // in place, the create's truncation gave the room back
    }
    file.replaces = false;
    // The previous file's blocks are free only once nothing holds it open.
    if (creation.previousDescriptor >= 0) {
        close(creation.previousDescriptor);
        creation.previousDescriptor = -1;
    }
    bool freed = false;
    for (const std::string& entry : entriesFor(creation.target)) {
        struct stat info;
        if (kindOf(entry, info) == Kind::REGULAR && info.st_nlink == 1 &&
            unlink(entry.c_str()) == 0) {
            freed = true;
        }
    }
    return freed;
}

void abandonFiles() {
    bool changed = false;
    for (Creation& creation : creations) {
        if (creation.stage != NO_CREATION) {
            rollBack(creation);
            changed = true;
        }
    }
    if (changed) {
        syncDirectory();
    }
}

}  // namespace hosted
