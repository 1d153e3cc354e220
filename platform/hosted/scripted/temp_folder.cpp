// TempFolder: a fresh current directory for one test, removed with
// everything a test left in it, read-only files and folders included.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/hosted/scripted/scripted.h"

namespace scripted {
namespace {

// Works in two walks: the first goes top down and gives the owner back full access to folders, the
// second goes bottom up and deletes.
void removeTree(const std::string& path) {
    // Read-only files and folders a test made must not keep it from
    // cleaning up.
    nftw(
        path.c_str(),
        [](const char* entry, const struct stat* info, int type, struct FTW*) {
            // Deleting an entry takes write and search permission on the folder that holds it, not
            // on the entry, so only folders are changed: mode 0555 becomes 0755.
            if (type == FTW_D || type == FTW_DP) {
                chmod(entry, info->st_mode | S_IRWXU);
            }
            return 0;
        },
        16, FTW_PHYS);
    // FTW_DEPTH visits a folder after its contents, since rmdir takes only an empty one. FTW_PHYS
    // keeps the walk from following symbolic links, so a link is unlinked and its target stays.
    nftw(
        path.c_str(),
        [](const char* entry, const struct stat*, int type, struct FTW*) {
            return type == FTW_DP ? rmdir(entry) : unlink(entry);
        },
        16, FTW_PHYS | FTW_DEPTH);
}

}  // namespace

TempFolder::TempFolder() {
    // With a null buffer getcwd allocates the string itself, hence the free below.
    char* current = getcwd(nullptr, 0);
    if (current == nullptr) {
        throw std::runtime_error("TempFolder: getcwd failed");
    }
    previous_ = current;
    std::free(current);
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/skywhirl-test-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error(std::string("TempFolder: mkdtemp: ") + std::strerror(errno));
    }
    path_ = name.data();
    if (chdir(path_.c_str()) != 0) {
        throw std::runtime_error(std::string("TempFolder: chdir: ") + std::strerror(errno));
    }
}

// Steps out of the folder before deleting it. A failed return is only printed, because a
// destructor must not throw.
TempFolder::~TempFolder() {
    if (chdir(previous_.c_str()) != 0) {
        std::perror("TempFolder: chdir back");
    }
    removeTree(path_);
}

// Builds on path_, so it reaches the same folder even after the program under test changes
// directory. An existing file is replaced.
void TempFolder::write(const std::string& name, const std::string& bytes) const {
    std::string file = path_ + "/" + name;
    int descriptor = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        throw std::runtime_error("TempFolder::write " + name + ": " + std::strerror(errno));
    }
    size_t put = 0;
    while (put < bytes.size()) {
        // One call may take only part of the bytes, so the loop goes on from `put`. The :: is
        // needed because the member's name hides the system call.
        ssize_t n = ::write(descriptor, bytes.data() + put, bytes.size() - put);
        if (n <= 0) {
            close(descriptor);
            throw std::runtime_error("TempFolder::write " + name + ": " + std::strerror(errno));
        }
        put += static_cast<size_t>(n);
    }
    close(descriptor);
}

std::string TempFolder::read(const std::string& name) const {
    std::string file = path_ + "/" + name;
    int descriptor = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throw std::runtime_error("TempFolder::read " + name + ": " + std::strerror(errno));
    }
    std::string bytes;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(descriptor, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<size_t>(n));
    }
    close(descriptor);
    return bytes;
}

bool TempFolder::exists(const std::string& name) const {
    struct stat info;
    // lstat looks at a link itself, so a dangling one exists too.
    return lstat((path_ + "/" + name).c_str(), &info) == 0;
}

}  // namespace scripted
