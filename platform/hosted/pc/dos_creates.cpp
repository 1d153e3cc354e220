// The emulated DOS's creates in flight. A create writes its file beside the
// name, under a name no DOS call can reach; the close syncs it and renames
// it over the name (exchanging it with the old file, which waits beside
// until the program's next file call), so that a run that ends anywhere
// leaves the old file or the new one. A run that the front end ends from
// outside takes back what the last close put in place when no file call
// followed it, and drops unfinished creates.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/hosted/pc/dos_files.h"

namespace hosted {
namespace {

// How much of the name the file written beside it shows.
constexpr size_t LONGEST_NAME_IN_TEMPORARY = 200;

Creation creations[HANDLE_COUNT];  // one for each handle
unsigned creationCount = 0;        // of the run, so that every name beside is new

bool isInode(const char* name, const Creation& creation) {
    struct stat info;
    return lstat(name, &info) == 0 && info.st_ino == creation.inode &&
           info.st_dev == creation.device;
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

}  // namespace

Creation& nameCreation(int handle, const std::string& target) {
    Creation& creation = creations[handle];
    std::snprintf(creation.target, sizeof creation.target, "%s", target.c_str());
    // Beside it: a name no DOS call can reach ('+' is not allowed in one),
    // unique to this process.
    std::snprintf(creation.beside, sizeof creation.beside, ".%.*s+%ld-%u",
                  static_cast<int>(LONGEST_NAME_IN_TEMPORARY), target.c_str(),
                  static_cast<long>(getpid()), ++creationCount);
    setStage(creation, NAMED);
    return creation;
}

void setStage(Creation& creation, Stage stage) {
    // Names and inode first, stage last, even as a signal handler sees it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    creation.stage = stage;
    std::atomic_signal_fence(std::memory_order_seq_cst);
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

void letPlacedFilesStand() {
    for (Creation& creation : creations) {
        letStand(creation);
    }
}

void settleCreation(int handle) {
    letStand(creations[handle]);
    takeBack(creations[handle]);
}

Creation* creationNamed(const char* name) {
    for (Creation& creation : creations) {
        if ((creation.stage == NAMED || creation.stage == WRITING) &&
            sameIgnoringCase(creation.target, name)) {
            return &creation;
        }
    }
    return nullptr;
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

bool placeCreation(int handle, bool good, bool keep) {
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
