// The emulated DOS's names over the Linux current directory: which names DOS
// allows, matching without regard to case (Linux may hold several spellings
// of what on DOS is one file), what kind of entry stands under a name, and
// pushing the folder's changes to the disk.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/hosted/pc/dos_files.h"

namespace hosted {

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

std::vector<std::string> entriesFor(const char* name) {
    std::vector<std::string> found;
    DIR* directory = opendir(".");
    if (directory == nullptr) {
        // A folder this user may not list: only the name as spelled can be
        // found.
        struct stat info;
        if (lstat(name, &info) == 0) {
            found.emplace_back(name);
        }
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

std::string lookUp(const char* name) {
    struct stat exact;
    if (lstat(name, &exact) == 0) {
        return name;
    }
    std::vector<std::string> found = entriesFor(name);
    return found.empty() ? std::string() : found.front();
}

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

bool writableByThisUser(const std::string& hostName) {
    // A C library without AT_EACCESS leaves the owner write bit as the rule.
    return faccessat(AT_FDCWD, hostName.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOSYS ||
           errno == EINVAL;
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
// when the disk did not take them. A folder this user may write but not read
// cannot be opened to sync, and some file systems (FUSE ones, network ones)
// answer a folder's sync with EINVAL or EBADF, as careful databases know:
// neither can be done better, so both count as done; an I/O error does not.
// Safe in a signal handler.
bool syncDirectory() {
    int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return errno == EACCES || errno == EPERM;
    }
    bool synced = fsync(directory) == 0 || errno == EINVAL || errno == EBADF || errno == ENOTSUP ||
                  errno == EOPNOTSUPP || errno == ENOSYS;
    return close(directory) == 0 && synced;
}

namespace {

// The answers of a file system that lacks a rename's flags or hard links.
bool unsupported(int code) {
    return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == ENOTSUP ||
           code == EPERM;
}

}  // namespace

// The kernel's rename that refuses to replace, else a hard link (which
// refuses an existing name) and the removal of the old name. Where the file
// system offers neither (FAT and exFAT through FUSE, a web build's in-memory
// disk), the name is looked for under DOS's case rule and the file renamed
// when it is absent: a file of that name made by another process in between
// is replaced, which the README says.
int renameWithoutReplacing(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno == EPERM || !unsupported(errno)) {
        return -1;
    }
    if (link(from, to) == 0) {
        if (unlink(from) == 0) {
            return 0;
        }
        const int code = errno;
        unlink(to);
        errno = code;
        return -1;
    }
    // EMLINK for a file of one name is a file system that makes no second
    // name for a file at all (some FUSE ones; a web build's in-memory one).
    if (!unsupported(errno) && errno != EMLINK) {
        return -1;
    }
    if (!entriesFor(to).empty()) {
        errno = EEXIST;
        return -1;
    }
    return rename(from, to);
}

}  // namespace hosted
