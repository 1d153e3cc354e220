// renameat2 for the page's in-memory disk, and getrandom, which
// Emscripten's libc declares without giving it: the browser's random source
// through getentropy.
//
// The page runs the machine on the browser's one thread, and nothing but the
// machine touches the disk: between a look at a name and the rename after
// it nothing else can run, so the check and the rename together are one step,
// which is what RENAME_NOREPLACE promises. An exchange is three renames in
// that same step.
#include "platform/hosted/web/posix_extras.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

bool exists(int directory, const char* path) {
    struct stat info;
    return fstatat(directory, path, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// A name beside `path` that no entry has: the exchange's parking place.
bool parkingName(const char* path, char* out, size_t size) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (std::snprintf(out, size, "%s.exchange%d", path, attempt) >= static_cast<int>(size)) {
            return false;
        }
        if (!exists(AT_FDCWD, out)) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int renameat2(int oldDirectory, const char* oldPath, int newDirectory,
                         const char* newPath, unsigned int flags) {
    if (flags == 0) {
        return renameat(oldDirectory, oldPath, newDirectory, newPath);
    }
    if (flags == RENAME_NOREPLACE) {
        if (!exists(oldDirectory, oldPath)) {
            errno = ENOENT;
            return -1;
        }
        if (exists(newDirectory, newPath)) {
            errno = EEXIST;
            return -1;
        }
        return renameat(oldDirectory, oldPath, newDirectory, newPath);
    }
    if (flags == RENAME_EXCHANGE) {
        // Only within the current folder, which is all the machine asks.
        if (oldDirectory != AT_FDCWD || newDirectory != AT_FDCWD) {
            errno = EINVAL;
            return -1;
        }
        if (!exists(AT_FDCWD, oldPath) || !exists(AT_FDCWD, newPath)) {
            errno = ENOENT;
            return -1;
        }
        char parked[512];
        if (!parkingName(newPath, parked, sizeof parked)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        if (rename(newPath, parked) != 0) {
            return -1;
        }
        if (rename(oldPath, newPath) != 0) {
            const int code = errno;
            rename(parked, newPath);
            errno = code;
            return -1;
        }
        if (rename(parked, oldPath) != 0) {
            const int code = errno;
            rename(newPath, oldPath);
            rename(parked, newPath);
            errno = code;
            return -1;
        }
        return 0;
    }
    errno = EINVAL;
    return -1;
}

extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int) {
    // getentropy hands out at most 256 bytes at a time.
    constexpr size_t MOST_AT_ONCE = 256;
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (size_t done = 0; done < length;) {
        const size_t part = length - done < MOST_AT_ONCE ? length - done : MOST_AT_ONCE;
        if (getentropy(bytes + done, part) != 0) {
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        done += part;
    }
    return static_cast<ssize_t>(length);
}
