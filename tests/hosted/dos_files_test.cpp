// The emulated PC's DOS file calls over a real folder: DOS semantics where
// they differ from POSIX (case, read-only, replacing renames, links), the
// error codes a DOS program sees, and the handle table.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"

// Stand-ins for the two calls that some file systems refuse: each passes to
// the kernel unless a test has set the answer of a file system without them.
namespace {
int renameFlagsRefusal = 0;        // errno of a renameat2 with flags; 0: the kernel's answer
int linkRefusal = 0;               // errno of link; 0: the kernel's answer
bool locksExcludeNothing = false;  // flock always succeeds, as on an in-memory disk
}  // namespace

extern "C" int flock(int descriptor, int operation) noexcept {
    if (locksExcludeNothing) {
        return 0;
    }
    return static_cast<int>(syscall(SYS_flock, descriptor, operation));
}

extern "C" int renameat2(int oldDirectory, const char* oldPath, int newDirectory,
                         const char* newPath, unsigned int flags) noexcept {
    if (flags != 0 && renameFlagsRefusal != 0) {
        errno = renameFlagsRefusal;
        return -1;
    }
    return static_cast<int>(
        syscall(SYS_renameat2, oldDirectory, oldPath, newDirectory, newPath, flags));
}

extern "C" int link(const char* from, const char* to) noexcept {
    if (linkRefusal != 0) {
        errno = linkRefusal;
        return -1;
    }
    return static_cast<int>(syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

namespace {

// The answers of a file system without rename flags and hard links, while
// it lives.
class FileSystemAnswers {
public:
    FileSystemAnswers(int renameFlags, int link, bool lockless = false) {
        renameFlagsRefusal = renameFlags;
        linkRefusal = link;
        locksExcludeNothing = lockless;
    }
    ~FileSystemAnswers() {
        renameFlagsRefusal = 0;
        linkRefusal = 0;
        locksExcludeNothing = false;
    }
    FileSystemAnswers(const FileSystemAnswers&) = delete;
    FileSystemAnswers& operator=(const FileSystemAnswers&) = delete;
};

struct Entry {
    std::string content;
    bool readOnly = false;
};
using FolderState = std::map<std::string, Entry>;

void makeFolder(const scripted::TempFolder& folder, const FolderState& state) {
    for (const auto& [name, entry] : state) {
        folder.write(name, entry.content);
        if (entry.readOnly) {
            chmod((folder.path() + "/" + name).c_str(), 0444);
        }
    }
}

// Every regular file of the folder with its bytes and read-only state.
FolderState folderState(const scripted::TempFolder& folder) {
    FolderState state;
    DIR* directory = opendir(folder.path().c_str());
    while (struct dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        struct stat info;
        if (lstat((folder.path() + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        state[name] = Entry{folder.read(name), (info.st_mode & S_IWUSR) == 0};
    }
    closedir(directory);
    return state;
}

std::string describe(const FolderState& state) {
    std::string text;
    for (const auto& [name, entry] : state) {
        text += name + "=\"" + entry.content + "\"" + (entry.readOnly ? " (read-only)" : "") + " ";
    }
    return text;
}

// Runs `call` on a freshly powered-on PC and gives its DOS result.
DosResult onFreshPc(const std::function<DosResult()>& call) {
    scripted::reset(scripted::Machine{});
    DosResult result{};
    scripted::run([&] { result = call(); });
    return result;
}

std::string readAll(FileHandle handle) {
    std::string bytes;
    char buffer[256];
    for (;;) {
        DosResult got = dosRead(handle, buffer, sizeof buffer);
        if (got.failed || got.value == 0) {
            return bytes;
        }
        bytes.append(buffer, got.value);
    }
}

// What a call must give: failed with this error, or success (`value`
// ignored when `anyValue`).
struct Expected {
    bool failed;
    uint16_t value;
};
constexpr Expected SUCCEEDS{false, 0};
constexpr Expected FAILS_NOT_FOUND{true, DOS_ERROR_FILE_NOT_FOUND};
constexpr Expected FAILS_PATH{true, DOS_ERROR_PATH_NOT_FOUND};
constexpr Expected FAILS_DENIED{true, DOS_ERROR_ACCESS_DENIED};
constexpr Expected FAILS_ACCESS_CODE{true, 0x0C};

struct FileCase {
    const char* what;
    FolderState before;
    std::function<DosResult()> call;
    Expected expected;
    FolderState after;
};

// Opens, reads everything, closes; fails like the open.
DosResult openAndRead(const char* name, uint8_t mode, std::string& content) {
    DosResult open = dosOpen(name, mode);
    if (!open.failed) {
        content = readAll(open.value);
        dosClose(open.value);
        return DosResult{false, 0};
    }
    return open;
}

// Opens for writing, writes `text` over the start, closes; fails like the
// open.
DosResult openAndWrite(const char* name, const char* text) {
    DosResult open = dosOpen(name, DOS_ACCESS_WRITE);
    if (open.failed) {
        return open;
    }
    DosResult put = dosWrite(open.value, text, static_cast<uint16_t>(std::strlen(text)));
    EXPECT_FALSE(put.failed);
    EXPECT_FALSE(dosClose(open.value).failed);
    return DosResult{false, 0};
}

DosResult createAndWrite(const char* name, const char* text, uint16_t attributes = 0) {
    DosResult create = dosCreate(name, attributes);
    if (create.failed) {
        return create;
    }
    DosResult put = dosWrite(create.value, text, static_cast<uint16_t>(std::strlen(text)));
    EXPECT_FALSE(put.failed);
    DosResult close = dosClose(create.value);
    EXPECT_FALSE(close.failed);
    return DosResult{false, 0};
}

const Entry RO(const char* content) {
    return Entry{content, true};
}

// Every case of the DOS semantics, on the folder as the file system at hand
// answers.
void checkSemanticsTable() {
    std::string content;
    // clang-format off
    const FileCase cases[] = {
        {"open of a missing file", {},
         [] { return dosOpen("skywhirl.cfg", DOS_ACCESS_READ_WRITE); }, FAILS_NOT_FOUND, {}},
        {"open matches a name without regard to case", {{"skywhirl.cfg", {"abc"}}},
         [&] { return openAndRead("SKYWHIRL.CFG", DOS_ACCESS_READ, content); }, SUCCEEDS,
         {{"skywhirl.cfg", {"abc"}}}},
        {"a new file takes the name as spelled", {},
         [] { return createAndWrite("SkyWhirl.LUO", "x"); }, SUCCEEDS, {{"SkyWhirl.LUO", {"x"}}}},
        {"create truncates an existing file and keeps its name", {{"skywhirl.cfg", {"0123456789"}}},
         [] { return createAndWrite("SKYWHIRL.CFG", "ab"); }, SUCCEEDS, {{"skywhirl.cfg", {"ab"}}}},
        {"create over a read-only file", {{"skywhirl.cfg", RO("keep")}},
         [] { return dosCreate("skywhirl.cfg", DOS_ATTRIBUTE_NORMAL); }, FAILS_DENIED,
         {{"skywhirl.cfg", RO("keep")}}},
        {"open read-only file for reading and writing", {{"skywhirl.cfg", RO("keep")}},
         [] { return dosOpen("skywhirl.cfg", DOS_ACCESS_READ_WRITE); }, FAILS_DENIED,
         {{"skywhirl.cfg", RO("keep")}}},
        {"open read-only file for writing", {{"skywhirl.cfg", RO("keep")}},
         [] { return dosOpen("skywhirl.cfg", DOS_ACCESS_WRITE); }, FAILS_DENIED,
         {{"skywhirl.cfg", RO("keep")}}},
        {"open read-only file for reading", {{"skywhirl.cfg", RO("keep")}},
         [&] { return openAndRead("skywhirl.cfg", DOS_ACCESS_READ, content); }, SUCCEEDS,
         {{"skywhirl.cfg", RO("keep")}}},
        {"sharing bits of the open mode are ignored", {{"a.txt", {"1"}}},
         [&] { return openAndRead("a.txt", 0x40 | DOS_ACCESS_READ_WRITE, content); }, SUCCEEDS,
         {{"a.txt", {"1"}}}},
        {"access code 3 is invalid", {{"a.txt", {"1"}}},
         [] { return dosOpen("a.txt", 3); }, FAILS_ACCESS_CODE, {{"a.txt", {"1"}}}},
        {"delete of a read-only file", {{"skywhirl.LUO", RO("keep")}},
         [] { return dosDelete("skywhirl.LUO"); }, FAILS_DENIED, {{"skywhirl.LUO", RO("keep")}}},
        {"delete of a missing file", {}, [] { return dosDelete("skywhirl.LUO"); }, FAILS_NOT_FOUND, {}},
        {"delete matches without regard to case", {{"skywhirl.LUO", {"x"}}, {"other", {"y"}}},
         [] { return dosDelete("SKYWHIRL.luo"); }, SUCCEEDS, {{"other", {"y"}}}},
        {"rename never replaces an existing file", {{"skywhirl.mod", {"two"}}, {"sw7_1.mod", {"one"}}},
         [] { return dosRename("skywhirl.mod", "sw7_1.mod"); }, FAILS_DENIED,
         {{"skywhirl.mod", {"two"}}, {"sw7_1.mod", {"one"}}}},
        {"rename never replaces a file spelled in another case",
         {{"skywhirl.mod", {"two"}}, {"SW7_1.MOD", {"one"}}},
         [] { return dosRename("skywhirl.mod", "sw7_1.mod"); }, FAILS_DENIED,
         {{"skywhirl.mod", {"two"}}, {"SW7_1.MOD", {"one"}}}},
        {"rename onto its own name in another case", {{"sw7_1.mod", {"one"}}},
         [] { return dosRename("sw7_1.mod", "SW7_1.MOD"); }, FAILS_DENIED, {{"sw7_1.mod", {"one"}}}},
        {"rename of a missing file", {{"sw7_1.mod", {"one"}}},
         [] { return dosRename("skywhirl.mod", "sw7_2.mod"); }, FAILS_NOT_FOUND,
         {{"sw7_1.mod", {"one"}}}},
        {"rename to a free name keeps the content", {{"SKYWHIRL.MOD", {"two"}}},
         [] { return dosRename("skywhirl.mod", "sw7_2.mod"); }, SUCCEEDS, {{"sw7_2.mod", {"two"}}}},
        {"rename of a read-only file", {{"a.mod", RO("ro")}},
         [] { return dosRename("a.mod", "b.mod"); }, SUCCEEDS, {{"b.mod", RO("ro")}}},
        {"a name with a path is refused", {{"a.txt", {"1"}}},
         [] { return dosOpen("./a.txt", DOS_ACCESS_READ); }, FAILS_PATH, {{"a.txt", {"1"}}}},
        {"a name with a DOS path is refused", {},
         [] { return dosCreate("..\\x.txt", DOS_ATTRIBUTE_NORMAL); }, FAILS_PATH, {}},
        {"a wildcard is refused", {{"a.txt", {"1"}}},
         [] { return dosDelete("*.txt"); }, FAILS_PATH, {{"a.txt", {"1"}}}},
        {"create with the read-only attribute", {},
         [] { return createAndWrite("new.txt", "written anyway", 0x01); }, SUCCEEDS,
         {{"new.txt", RO("written anyway")}}},
        {"create of a directory entry is refused", {},
         [] { return dosCreate("dir", 0x10); }, FAILS_DENIED, {}},
        // Spellings that differ only in case are one DOS file.
        {"create replaces every spelling, keeping the exact one",
         {{"SKYWHIRL.LUO", {"stale"}}, {"skywhirl.LUO", {"x"}}, {"other", {"y"}}},
         [] { return createAndWrite("skywhirl.LUO", "new"); }, SUCCEEDS,
         {{"skywhirl.LUO", {"new"}}, {"other", {"y"}}}},
        {"create replaces every spelling, keeping the first in byte order",
         {{"Skywhirl.luo", {"b"}}, {"SKYWHIRL.LUO", {"a"}}},
         [] { return createAndWrite("skywhirl.LUO", "new"); }, SUCCEEDS,
         {{"SKYWHIRL.LUO", {"new"}}}},
        {"create when one spelling is read-only", {{"skywhirl.cfg", {"w"}}, {"SKYWHIRL.CFG", RO("r")}},
         [] { return dosCreate("skywhirl.cfg", DOS_ATTRIBUTE_NORMAL); }, FAILS_DENIED,
         {{"skywhirl.cfg", {"w"}}, {"SKYWHIRL.CFG", RO("r")}}},
        {"delete removes every spelling",
         {{"SKYWHIRL.LUO", {"stale"}}, {"skywhirl.LUO", {"x"}}, {"other", {"y"}}},
         [] { return dosDelete("skywhirl.LUO"); }, SUCCEEDS, {{"other", {"y"}}}},
        {"delete when one spelling is read-only", {{"skywhirl.LUO", {"x"}}, {"SKYWHIRL.LUO", RO("r")}},
         [] { return dosDelete("skywhirl.LUO"); }, FAILS_DENIED,
         {{"skywhirl.LUO", {"x"}}, {"SKYWHIRL.LUO", RO("r")}}},
        {"rename of a name spelled two ways", {{"skywhirl.mod", {"a"}}, {"SKYWHIRL.MOD", {"b"}}},
         [] { return dosRename("skywhirl.mod", "sw7_1.mod"); }, FAILS_DENIED,
         {{"skywhirl.mod", {"a"}}, {"SKYWHIRL.MOD", {"b"}}}},
    };
    // clang-format on
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.what);
        scripted::TempFolder folder;
        makeFolder(folder, c.before);
        DosResult result = onFreshPc(c.call);
        EXPECT_EQ(result.failed, c.expected.failed);
        if (c.expected.failed) {
            EXPECT_EQ(result.value, c.expected.value);
        }
        FolderState after = folderState(folder);
        EXPECT_EQ(describe(after), describe(c.after));
    }
}

TEST(DosFiles, SemanticsTable) {
    checkSemanticsTable();
}

// The same semantics on file systems that give no rename flags and no hard
// links, each with the answers it really gives: FAT through FUSE (EINVAL,
// EPERM), others that do not know the flags or the call (ENOSYS,
// EOPNOTSUPP), and an in-memory one with no second names for a file at all
// (EMLINK from link, as a web build's disk answers), there also with locks
// that exclude nothing.
TEST(DosFiles, SemanticsTableWithoutRenameFlagsOrHardLinks) {
    const struct {
        int renameFlags;
        int link;
        bool lockless;
    } answers[] = {
        {EINVAL, EPERM, false},
        {ENOSYS, EPERM, false},
        {EINVAL, EOPNOTSUPP, false},
        {ENOSYS, ENOSYS, false},
        {ENOSYS, EMLINK, false},
        {ENOSYS, EMLINK, true},
        {0, 0, true},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(std::string("renameat2 with flags: ") +
                     (a.renameFlags ? strerrorname_np(a.renameFlags) : "the kernel's") +
                     ", link: " + (a.link ? strerrorname_np(a.link) : "the kernel's") +
                     (a.lockless ? ", locks that exclude nothing" : ""));
        FileSystemAnswers answering(a.renameFlags, a.link, a.lockless);
        checkSemanticsTable();
    }
}

// Of several spellings an open takes the exact one, else the first in byte
// order.
TEST(DosFiles, OpenOfANameSpelledSeveralWays) {
    struct Case {
        FolderState folder;
        const char* name;
        const char* content;
    };
    const Case cases[] = {
        {{{"SKYWHIRL.CFG", {"upper"}}, {"skywhirl.cfg", {"lower"}}}, "skywhirl.cfg", "lower"},
        {{{"SKYWHIRL.CFG", {"upper"}}, {"skywhirl.cfg", {"lower"}}}, "SKYWHIRL.CFG", "upper"},
        {{{"skywhirl.CFG", {"b"}}, {"Skywhirl.cfg", {"a"}}}, "SKYWHIRL.CFG", "a"},
    };
    for (const Case& c : cases) {
        scripted::TempFolder folder;
        makeFolder(folder, c.folder);
        std::string content;
        DosResult open = onFreshPc([&] { return openAndRead(c.name, DOS_ACCESS_READ, content); });
        EXPECT_FALSE(open.failed) << c.name;
        EXPECT_EQ(content, c.content) << c.name;
    }
}

// DOS has no hard links. A name in the folder that is also a name of a file
// elsewhere (a snapshot made with cp -al, an ln from outside) is never
// written through: a create makes a new file that takes the name, and an
// open for writing first gives the name a copy of its own, with the same
// bytes and permission bits, so a settings file shared with a snapshot still
// opens as DOS's read and write access asks.
TEST(DosFiles, NoWriteThroughAHardLink) {
    struct LinkCase {
        const char* what;
        std::function<DosResult()> call;
        Expected expected;
        const char* inFolder;  // what the folder's name holds afterwards; null: gone
    };
    std::string content;
    // clang-format off
    const LinkCase cases[] = {
        {"create", [] { return createAndWrite("skywhirl.cfg", "new"); }, SUCCEEDS, "new"},
        {"create in another case", [] { return createAndWrite("SKYWHIRL.CFG", "new"); }, SUCCEEDS,
         "new"},
        {"open for reading and writing, read",
         [&] { return openAndRead("skywhirl.cfg", DOS_ACCESS_READ_WRITE, content); }, SUCCEEDS,
         "outside"},
        {"open for reading and writing, written", [] { return openAndWrite("skywhirl.cfg", "new"); },
         SUCCEEDS, "newside"},
        {"open for writing, written", [] { return openAndWrite("Skywhirl.Cfg", "OUT"); }, SUCCEEDS,
         "OUTside"},
        {"open for reading", [&] { return openAndRead("skywhirl.cfg", DOS_ACCESS_READ, content); },
         SUCCEEDS, "outside"},
        {"delete", [] { return dosDelete("skywhirl.cfg"); }, SUCCEEDS, nullptr},
    };
    // clang-format on
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        scripted::TempFolder outside;
        outside.write("target", "outside");
        ASSERT_EQ(chmod((outside.path() + "/target").c_str(), 0640), 0);
        scripted::TempFolder folder;
        ASSERT_EQ(
            link((outside.path() + "/target").c_str(), (folder.path() + "/skywhirl.cfg").c_str()),
            0);
        content.clear();
        DosResult result = onFreshPc(c.call);
        EXPECT_EQ(result.failed, c.expected.failed);
        if (c.expected.failed) {
            EXPECT_EQ(result.value, c.expected.value);
        }
        EXPECT_EQ(outside.read("target"), "outside");
        FolderState expected;
        if (c.inFolder != nullptr) {
            expected["skywhirl.cfg"] = Entry{c.inFolder};
        }
        EXPECT_EQ(describe(folderState(folder)), describe(expected));
        struct stat info;
        if (c.inFolder != nullptr) {
            ASSERT_EQ(stat((folder.path() + "/skywhirl.cfg").c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0640u);
        }
        if (!content.empty()) {
            EXPECT_EQ(content, "outside");
        }
    }
}

// A create reaches the folder as one replace at its close: until then the
// name holds the old file, while the program sees its own (truncated, then
// written) file through any handle, as on DOS.
TEST(DosFiles, ACreatedFileAppearsWholeAtItsClose) {
    scripted::TempFolder folder;
    folder.write("skywhirl.cfg", "old settings");
    scripted::reset(scripted::Machine{});
    std::string beforeClose, seenAtOnce, seenAfterWrite, afterClose;
    FolderState whileOpen;
    scripted::run([&] {
        DosResult create = dosCreate("SKYWHIRL.CFG", DOS_ATTRIBUTE_NORMAL);
        openAndRead("skywhirl.cfg", DOS_ACCESS_READ, seenAtOnce);
        dosWrite(create.value, "new", 3);
        openAndRead("Skywhirl.Cfg", DOS_ACCESS_READ, seenAfterWrite);
        beforeClose = folder.read("skywhirl.cfg");
        dosClose(create.value);
        afterClose = folder.read("skywhirl.cfg");
    });
    EXPECT_EQ(seenAtOnce, "");
    EXPECT_EQ(seenAfterWrite, "new");
    EXPECT_EQ(beforeClose, "old settings");
    EXPECT_EQ(afterClose, "new");
    // No temporary file is left.
    EXPECT_EQ(describe(folderState(folder)), describe({{"skywhirl.cfg", {"new"}}}));
}

// A run ended from outside (a signal, the end of piped keys) rolls back what
// the last close put in place while the program made no file call after
// it, and never leaves a create half done; a run the program ended keeps
// what it wrote.
TEST(DosFiles, ARunEndedFromOutsideRollsBackItsLastCreate) {
    struct EndCase {
        const char* what;
        bool earlierFile;
        std::function<void()> body;
        const char* left;  // the name's content afterwards; null: no file
    };
    auto create = [](bool close) {
        DosResult handle = dosCreate("skywhirl.LUO", DOS_ATTRIBUTE_NORMAL);
        dosWrite(handle.value, "new", 3);
        if (close) {
            dosClose(handle.value);
        }
    };
    // clang-format off
    const EndCase cases[] = {
        {"ended while writing", true, [&] { create(false); hosted::abandonFiles(); }, "earlier"},
        {"ended while writing a new file", false, [&] { create(false); hosted::abandonFiles(); },
         nullptr},
        {"ended after the close", true, [&] { create(true); hosted::abandonFiles(); }, "earlier"},
        {"ended after the close of a new file", false,
         [&] { create(true); hosted::abandonFiles(); }, nullptr},
        {"ended after a later file call", true,
         [&] { create(true); dosOpen("other", DOS_ACCESS_READ); hosted::abandonFiles(); }, "new"},
        {"the program's own end", true, [&] { create(true); hosted::finishFiles(); }, "new"},
        {"the program's own end before a close", true,
         [&] { create(false); hosted::finishFiles(); }, "earlier"},
    };
    // clang-format on
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.what);
        scripted::TempFolder folder;
        FolderState expected{{"other", {"o"}}};
        folder.write("other", "o");
        if (c.earlierFile) {
            folder.write("skywhirl.LUO", "earlier");
        }
        if (c.left != nullptr) {
            expected["skywhirl.LUO"] = Entry{c.left};
        }
        scripted::reset(scripted::Machine{});
        scripted::run(c.body);
        EXPECT_EQ(describe(folderState(folder)), describe(expected));
    }
}

// Another run in the same folder may replace or delete the name between
// this run's close and its end: the rollback then leaves the name alone, as
// it no longer holds this run's file, and removes only what this run kept.
TEST(DosFiles, ARollbackTouchesOnlyThisRunsOwnFiles) {
    struct OtherRunCase {
        const char* what;
        bool earlierFile;
        const char* theirs;  // what the other run puts under the name; null: deletes it
        const char* left;    // the name's content afterwards; null: no file
    };
    // clang-format off
    const OtherRunCase cases[] = {
        {"another run's file over ours",         true,  "theirs", "theirs"},
        {"another run's file over a new one",    false, "theirs", "theirs"},
        {"another run deleted ours",             true,  nullptr,  nullptr},
    };
    // clang-format on
    for (const OtherRunCase& c : cases) {
        SCOPED_TRACE(c.what);
        scripted::TempFolder folder;
        folder.write("other", "o");
        if (c.earlierFile) {
            folder.write("skywhirl.LUO", "earlier");
        }
        scripted::reset(scripted::Machine{});
        scripted::run([&] {
            DosResult handle = dosCreate("skywhirl.LUO", DOS_ATTRIBUTE_NORMAL);
            dosWrite(handle.value, "new", 3);
            dosClose(handle.value);
            if (c.theirs != nullptr) {
                folder.write("their.tmp", c.theirs);
                ASSERT_EQ(rename("their.tmp", "skywhirl.LUO"), 0);
            } else {
                ASSERT_EQ(unlink("skywhirl.LUO"), 0);
            }
            hosted::abandonFiles();
        });
        FolderState expected{{"other", {"o"}}};
        if (c.left != nullptr) {
            expected["skywhirl.LUO"] = Entry{c.left};
        }
        EXPECT_EQ(describe(folderState(folder)), describe(expected));
    }
}

// A run killed outright (SIGKILL, a power cut) leaves its temporary files.
// A later create of the name removes those whose owner has gone, which is
// known for sure when their lock can be taken; a live run's file (guarded),
// a link and another name's files stay. Where locks exclude nothing, no
// file could be told from a live run's: none is removed.
TEST(DosFiles, TemporaryFilesOfEndedRunsAreRemoved) {
    for (const bool lockless : {false, true}) {
        SCOPED_TRACE(lockless ? "locks exclude nothing" : "locks");
        scripted::TempFolder outside;
        scripted::TempFolder folder;
        // clang-format off
        const FolderState left = {
            {".skywhirl.LUO+1-1",                {"probe of a killed run"}},
            {".SKYWHIRL.LUO+0123456789abcdef",   {"options of a killed run"}},
            {".skywhirl.LUO+fedcba9876543210",   {"a live run's"}},
            {".skywhirl.cfg+0123456789abcdef",   {"another name's"}},
            {".skywhirl.LUO.bak+1-1",            {"another name's too"}},
        };
        // clang-format on
        makeFolder(folder, left);
        ASSERT_EQ(symlink((outside.path() + "/target").c_str(),
                          (folder.path() + "/.skywhirl.LUO+0000000000000000").c_str()),
                  0);
        const int live = open(".skywhirl.LUO+fedcba9876543210", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(live, 0);
        ASSERT_EQ(flock(live, LOCK_SH | LOCK_NB), 0);
        DosResult result{};
        {
            FileSystemAnswers answering(0, 0, lockless);
            result = onFreshPc([] { return createAndWrite("skywhirl.LUO", "new"); });
        }
        close(live);
        EXPECT_FALSE(result.failed);
        FolderState expected = left;
        if (!lockless) {
            expected.erase(".skywhirl.LUO+1-1");
            expected.erase(".SKYWHIRL.LUO+0123456789abcdef");
        }
        expected["skywhirl.LUO"] = Entry{"new"};
        EXPECT_EQ(describe(folderState(folder)), describe(expected));
        struct stat info;
        EXPECT_EQ(lstat(".skywhirl.LUO+0000000000000000", &info), 0);
    }
}

// The folder made immutable while it lives (as root; for a user, a folder
// they may not write, or no free inode): it takes no new name, rename or
// delete, and its files can still be written.
class ImmutableFolder {
public:
    ImmutableFolder() : directory_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        int flags = FS_IMMUTABLE_FL;
        made_ = directory_ >= 0 && ioctl(directory_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ~ImmutableFolder() {
        int flags = 0;
        if (made_) {
            ioctl(directory_, FS_IOC_SETFLAGS, &flags);
        }
        if (directory_ >= 0) {
            close(directory_);
        }
    }
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;
    bool made() const { return made_; }

private:
    int directory_;
    bool made_ = false;
};

#define SKIP_UNLESS_IMMUTABLE(folder)                                                   \
    if (!(folder).made()) {                                                             \
        GTEST_SKIP() << "this file system cannot make a folder immutable (needs root)"; \
    }

// Where the folder takes no new name a create writes the existing file in
// place, as DOS does, and a rollback writes its previous bytes back, only
// while the file is as the close left it. A delete that the folder refuses
// rolls the create back at once, so that what the program meant to remove
// (setup's probe) never stands in place of the previous file. A file with
// another name is never written so, and a new name cannot be made at all.
TEST(DosFiles, ACreateInPlaceWhereTheFolderTakesNoNewName) {
    struct InPlaceCase {
        const char* what;
        const char* name;
        std::function<void()> end;  // after the create's close
        Expected expected;
        const char* left;  // skywhirl.LUO afterwards
    };
    // clang-format off
    const InPlaceCase cases[] = {
        {"the program's own end", "skywhirl.LUO", [] { hosted::finishFiles(); }, SUCCEEDS, "new"},
        {"in another case", "SKYWHIRL.LUO", [] { hosted::finishFiles(); }, SUCCEEDS, "new"},
        {"ended from outside", "skywhirl.LUO", [] { hosted::abandonFiles(); }, SUCCEEDS,
         "earlier, longer"},
        {"ended after a later file call", "skywhirl.LUO",
         [] { dosOpen("other", DOS_ACCESS_READ); hosted::abandonFiles(); }, SUCCEEDS, "new"},
        {"a refused delete, then the program's own end", "skywhirl.LUO",
         [] { EXPECT_TRUE(dosDelete("skywhirl.LUO").failed); hosted::finishFiles(); }, SUCCEEDS,
         "earlier, longer"},
        {"a refused delete, then ended from outside", "skywhirl.LUO",
         [] { dosDelete("SKYWHIRL.LUO"); hosted::abandonFiles(); }, SUCCEEDS, "earlier, longer"},
        {"a refused delete of another file", "skywhirl.LUO",
         [] { dosDelete("other"); hosted::abandonFiles(); }, SUCCEEDS, "new"},
        {"another program wrote it after the close, then ended from outside", "skywhirl.LUO",
         [] {
             const int theirs = open("skywhirl.LUO", O_WRONLY | O_TRUNC | O_CLOEXEC);
             EXPECT_EQ(write(theirs, "theirs, written since", 21), 21);
             close(theirs);
             hosted::abandonFiles();
         }, SUCCEEDS, "theirs, written since"},
        {"a new name", "new.txt", [] {}, FAILS_DENIED, "earlier, longer"},
        {"a file with another name", "linked.cfg", [] {}, FAILS_DENIED, "earlier, longer"},
    };
    // clang-format on
    for (const InPlaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        scripted::TempFolder folder;
        makeFolder(
            folder,
            {{"skywhirl.LUO", {"earlier, longer"}}, {"other", {"o"}}, {"linked.cfg", {"shared"}}});
        ASSERT_EQ(link("linked.cfg", "snapshot.cfg"), 0);
        DosResult result{};
        {
            ImmutableFolder immutable;
            SKIP_UNLESS_IMMUTABLE(immutable);
            result = onFreshPc([&] {
                DosResult made = createAndWrite(c.name, "new");
                c.end();
                return made;
            });
        }
        EXPECT_EQ(result.failed, c.expected.failed);
        if (c.expected.failed) {
            EXPECT_EQ(result.value, c.expected.value);
        }
        EXPECT_EQ(describe(folderState(folder)), describe({{"skywhirl.LUO", {c.left}},
                                                           {"other", {"o"}},
                                                           {"linked.cfg", {"shared"}},
                                                           {"snapshot.cfg", {"shared"}}}));
    }
}

// In place, a rollback puts back every byte the file had, however large; a
// file too large to keep in memory (docs/emulated-pc.md: above 16 MiB) is
// not written in place at all.
TEST(DosFiles, ARollbackInPlaceKeepsEveryPreviousByte) {
    constexpr size_t LARGEST_IN_PLACE = size_t{16} << 20;
    struct SizeCase {
        size_t size;
        Expected expected;
    };
    const SizeCase cases[] = {
        {0, SUCCEEDS},
        {57, SUCCEEDS},
        {32768, SUCCEEDS},
        {32769, SUCCEEDS},
        {LARGEST_IN_PLACE, SUCCEEDS},
        {LARGEST_IN_PLACE + 1, FAILS_DENIED},
    };
    for (const SizeCase& c : cases) {
        for (const bool closed : {false, true}) {
            SCOPED_TRACE(std::to_string(c.size) + (closed ? " bytes, closed" : " bytes, open"));
            scripted::TempFolder folder;
            std::string earlier(c.size, '\0');
            for (size_t i = 0; i < earlier.size(); ++i) {
                earlier[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
            }
            folder.write("skywhirl.LUO", earlier);
            DosResult made{};
            {
                ImmutableFolder immutable;
                SKIP_UNLESS_IMMUTABLE(immutable);
                made = onFreshPc([&] {
                    DosResult create = dosCreate("skywhirl.LUO", DOS_ATTRIBUTE_NORMAL);
                    if (!create.failed) {
                        dosWrite(create.value, "new", 3);
                        if (closed) {
                            dosClose(create.value);
                        }
                    }
                    hosted::abandonFiles();
                    return create;
                });
            }
            EXPECT_EQ(made.failed, c.expected.failed);
            EXPECT_EQ(made.failed ? made.value : 0, c.expected.value);
            const std::string left = folder.read("skywhirl.LUO");
            EXPECT_EQ(left.size(), earlier.size());
            EXPECT_TRUE(left == earlier);
        }
    }
}

// A FAT directory entry holds the size in 32 bits: a file of 4 GiB or more
// cannot be on a DOS disk and is not shown as a smaller one.
TEST(DosFiles, FilesTooLargeForDosAreRefused) {
    constexpr off_t FOUR_GIBIBYTES = off_t{1} << 32;
    struct SizeCase {
        off_t size;
        Expected expected;
    };
    const SizeCase cases[] = {
        {FOUR_GIBIBYTES - 1, SUCCEEDS},
        {FOUR_GIBIBYTES, FAILS_DENIED},
        {FOUR_GIBIBYTES + 2947, FAILS_DENIED},
    };
    for (const SizeCase& c : cases) {
        scripted::TempFolder folder;
        folder.write("SKYWHIRL.NFO", "");
        ASSERT_EQ(truncate((folder.path() + "/SKYWHIRL.NFO").c_str(), c.size), 0);
        DosSeekResult end{};
        DosResult open = onFreshPc([&] {
            DosResult opened = dosOpen("SKYWHIRL.NFO", DOS_ACCESS_READ);
            if (!opened.failed) {
                end = dosSeek(opened.value, DOS_SEEK_FROM_END, 0);
            }
            return opened;
        });
        EXPECT_EQ(open.failed, c.expected.failed) << c.size;
        if (c.expected.failed) {
            EXPECT_EQ(open.value, c.expected.value) << c.size;
        } else {
            EXPECT_EQ(end.position, static_cast<uint32_t>(c.size));
        }
    }
}

TEST(DosFiles, ReadOnlyBindsEvenRoot) {
    // The programs' tests run as root in CI, where POSIX would let every
    // write through; DOS's read-only attribute must hold all the same.
    scripted::TempFolder folder;
    makeFolder(folder, {{"skywhirl.cfg", RO("settings")}});
    scripted::reset(scripted::Machine{});
    DosResult create{}, open{}, remove{}, openWrite{};
    scripted::run([&] {
        create = dosCreate("skywhirl.cfg", DOS_ATTRIBUTE_NORMAL);
        open = dosOpen("skywhirl.cfg", DOS_ACCESS_READ_WRITE);
        openWrite = dosOpen("skywhirl.cfg", DOS_ACCESS_WRITE);
        remove = dosDelete("skywhirl.cfg");
    });
    for (const DosResult& r : {create, open, openWrite, remove}) {
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.value, DOS_ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(folder.read("skywhirl.cfg"), "settings");
}

// A link planted under a name the programs use must never lead a call out
// of the folder: every call on it fails and the outside file stays as it is.
TEST(DosFiles, SymbolicLinksAreNeverFollowed) {
    struct LinkCase {
        const char* what;
        std::function<DosResult()> call;
    };
    // clang-format off
    const LinkCase cases[] = {
        {"open for reading", [] { return dosOpen("skywhirl.cfg", DOS_ACCESS_READ); }},
        {"open for reading and writing", [] { return dosOpen("skywhirl.cfg", DOS_ACCESS_READ_WRITE); }},
        {"open in another case", [] { return dosOpen("SKYWHIRL.CFG", DOS_ACCESS_READ); }},
        {"create", [] { return dosCreate("skywhirl.cfg", DOS_ATTRIBUTE_NORMAL); }},
        {"delete", [] { return dosDelete("skywhirl.cfg"); }},
        {"rename from it", [] { return dosRename("skywhirl.cfg", "other.cfg"); }},
        {"rename onto it", [] { return dosRename("mine.cfg", "skywhirl.cfg"); }},
    };
    // clang-format on
    for (bool dangling : {false, true}) {
        for (const LinkCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (dangling ? ", dangling link" : ", link to a file"));
            scripted::TempFolder outside;
            std::string target = outside.path() + "/target";
            if (!dangling) {
                outside.write("target", "outside");
            }
            scripted::TempFolder folder;
            folder.write("mine.cfg", "mine");
            ASSERT_EQ(symlink(target.c_str(), (folder.path() + "/skywhirl.cfg").c_str()), 0);
            DosResult result = onFreshPc(c.call);
            EXPECT_TRUE(result.failed);
            EXPECT_EQ(result.value, DOS_ERROR_ACCESS_DENIED);
            if (dangling) {
                EXPECT_FALSE(outside.exists("target"));
            } else {
                EXPECT_EQ(outside.read("target"), "outside");
            }
            struct stat info;
            EXPECT_EQ(lstat((folder.path() + "/skywhirl.cfg").c_str(), &info), 0);
            EXPECT_TRUE(S_ISLNK(info.st_mode));
            EXPECT_EQ(folder.read("mine.cfg"), "mine");
        }
    }
}

TEST(DosFiles, DirectoriesAndFifosAreNotFiles) {
    scripted::TempFolder folder;
    ASSERT_EQ(mkdir((folder.path() + "/SKYWHIRL.NFO").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((folder.path() + "/pipe").c_str(), 0644), 0);
    scripted::reset(scripted::Machine{});
    DosResult results[6]{};
    scripted::run([&] {
        results[0] = dosOpen("skywhirl.nfo", DOS_ACCESS_READ);
        results[1] = dosCreate("SKYWHIRL.NFO", DOS_ATTRIBUTE_NORMAL);
        results[2] = dosDelete("SKYWHIRL.NFO");
        results[3] = dosRename("SKYWHIRL.NFO", "x");
        // Without care an open of a FIFO waits forever for a writer.
        results[4] = dosOpen("pipe", DOS_ACCESS_READ);
        results[5] = dosOpen("pipe", DOS_ACCESS_READ_WRITE);
    });
    for (const DosResult& r : results) {
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.value, DOS_ERROR_ACCESS_DENIED);
    }
}

TEST(DosFiles, HandlesAreNumberedAsDosNumbersThem) {
    scripted::TempFolder folder;
    folder.write("a", "");
    scripted::reset(scripted::Machine{});
    std::vector<uint16_t> handles;
    DosResult tooMany{}, reused{}, closedTwice{}, afterClose{};
    scripted::run([&] {
        for (;;) {
            DosResult open = dosOpen("a", DOS_ACCESS_READ);
            if (open.failed) {
                tooMany = open;
                break;
            }
            handles.push_back(open.value);
        }
        dosClose(handles[3]);
        reused = dosOpen("a", DOS_ACCESS_READ);
        closedTwice = dosClose(handles[5]);
        closedTwice = dosClose(handles[5]);
        char byte;
        afterClose = dosRead(handles[5], &byte, 1);
    });
    // 0-4 belong to the standard devices; a PSP has room for 20.
    ASSERT_EQ(handles.size(), 15u);
    for (size_t i = 0; i < handles.size(); ++i) {
        EXPECT_EQ(handles[i], 5 + i);
    }
    EXPECT_EQ(tooMany.value, DOS_ERROR_TOO_MANY_OPEN_FILES);
    EXPECT_FALSE(reused.failed);
    EXPECT_EQ(reused.value, handles[3]);
    EXPECT_TRUE(closedTwice.failed);
    EXPECT_EQ(closedTwice.value, DOS_ERROR_INVALID_HANDLE);
    EXPECT_EQ(afterClose.value, DOS_ERROR_INVALID_HANDLE);
}

TEST(DosFiles, ReadWriteAndSeekAsDos) {
    scripted::TempFolder folder;
    folder.write("data", "0123456789");
    scripted::reset(scripted::Machine{});
    DosSeekResult end{}, current{}, back{}, beforeStart{};
    DosResult readOnWriteHandle{}, writeOnReadHandle{}, shortRead{}, pastEnd{};
    std::string afterTruncate, firstBytes;
    scripted::run([&] {
        DosResult reader = dosOpen("data", DOS_ACCESS_READ);
        char buffer[32];
        shortRead = dosRead(reader.value, buffer, 4);
        firstBytes.assign(buffer, 4);
        current = dosSeek(reader.value, DOS_SEEK_FROM_CURRENT, 0);
        end = dosSeek(reader.value, DOS_SEEK_FROM_END, 0);
        pastEnd = dosRead(reader.value, buffer, sizeof buffer);
        back = dosSeek(reader.value, DOS_SEEK_FROM_START, 2);
        beforeStart = dosSeek(reader.value, DOS_SEEK_FROM_START, -1);
        writeOnReadHandle = dosWrite(reader.value, "x", 1);
        dosClose(reader.value);

        DosResult writer = dosOpen("data", DOS_ACCESS_WRITE);
        readOnWriteHandle = dosRead(writer.value, buffer, 1);
        dosSeek(writer.value, DOS_SEEK_FROM_START, 6);
        dosWrite(writer.value, "", 0);  // DOS: sets the size to the position
        dosClose(writer.value);
        afterTruncate = folder.read("data");
    });
    EXPECT_EQ(shortRead.value, 4);
    EXPECT_EQ(firstBytes, "0123");
    EXPECT_EQ(current.position, 4u);
    EXPECT_EQ(end.position, 10u);
    EXPECT_FALSE(pastEnd.failed);
    EXPECT_EQ(pastEnd.value, 0);
    EXPECT_EQ(back.position, 2u);
    // DOS keeps the position in 32 bits and lets a move before the start wrap.
    EXPECT_FALSE(beforeStart.failed);
    EXPECT_EQ(beforeStart.position, 0xFFFFFFFFu);
    EXPECT_EQ(writeOnReadHandle.value, DOS_ERROR_ACCESS_DENIED);
    EXPECT_EQ(readOnWriteHandle.value, DOS_ERROR_ACCESS_DENIED);
    EXPECT_EQ(afterTruncate, "012345");
}

TEST(DosFiles, StandardOutputGetsExactlyTheBytes) {
    scripted::reset(scripted::Machine{});
    const char bytes[] = "a\r\nb\0c\x1A\xFF";
    DosResult write{}, afterClose{};
    scripted::Outcome out = scripted::run([&] {
        write = dosWrite(STDOUT_HANDLE, bytes, sizeof bytes - 1);
        dosDisplayString("d$e");
        dosClose(STDOUT_HANDLE);
        afterClose = dosWrite(STDOUT_HANDLE, "lost", 4);
        dosExit(0);
    });
    EXPECT_EQ(write.value, sizeof bytes - 1);
    EXPECT_EQ(out.standardOutput, std::string(bytes, sizeof bytes - 1) + "d");
    EXPECT_TRUE(afterClose.failed);
    EXPECT_EQ(afterClose.value, DOS_ERROR_INVALID_HANDLE);
    // Console output is not a file call.
    EXPECT_EQ(scripted::fileCallCount(), 0);
}

TEST(DosFiles, ExitClosesOpenFilesWithTheirData) {
    scripted::TempFolder folder;
    scripted::reset(scripted::Machine{});
    scripted::run([] {
        DosResult create = dosCreate("left.open", DOS_ATTRIBUTE_NORMAL);
        dosWrite(create.value, "kept", 4);
        dosExit(0);
    });
    EXPECT_EQ(folder.read("left.open"), "kept");
}

// Writes `text` to the handle an open or create gave and closes it, whatever
// each call answers.
void writeAndClose(DosResult opened, const char* text) {
    dosWrite(opened.value, text, static_cast<uint16_t>(std::strlen(text)));
    dosClose(opened.value);
}

// The front end hears of every call that changed the folder, once a call,
// and of no other: the page keeps its folder on that word alone.
TEST(DosFiles, TheFrontEndHearsOfEachCallThatChangedTheFolder) {
    struct ChangeCase {
        const char* what;
        FolderState before;
        int failCall;  // the file call that fails as a disk fails it; 0: none
        std::function<void()> calls;
        int changes;
    };
    std::string content;
    // clang-format off
    const ChangeCase cases[] = {
        {"a file opened, read and closed", {{"a.txt", {"1"}}}, 0,
         [&] { openAndRead("a.txt", DOS_ACCESS_READ, content); }, 0},
        {"a file opened for writing and closed unwritten", {{"a.txt", {"1"}}}, 0,
         [] { dosClose(dosOpen("a.txt", DOS_ACCESS_WRITE).value); }, 0},
        {"a file opened, written and closed", {{"a.txt", {"1"}}}, 0,
         [] { openAndWrite("a.txt", "2"); }, 1},
        {"a created file, written and closed", {}, 0,
         [] { createAndWrite("b.txt", "new"); }, 1},
        {"a created file closed empty over an old one", {{"b.txt", {"old"}}}, 0,
         [] { dosClose(dosCreate("b.txt", DOS_ATTRIBUTE_NORMAL).value); }, 1},
        {"two files created", {}, 0,
         [] { createAndWrite("b.txt", "1"); createAndWrite("c.txt", "2"); }, 2},
        {"a close whose answer the disk lost, which is in place all the same", {}, 3,
         [] { writeAndClose(dosCreate("b.txt", DOS_ATTRIBUTE_NORMAL), "new"); }, 1},
        {"a write the disk refused, then the close", {{"a.txt", {"1"}}}, 2,
         [] { writeAndClose(dosOpen("a.txt", DOS_ACCESS_WRITE), "2"); }, 0},
        {"a file left open and written at the exit", {}, 0,
         [] { dosWrite(dosCreate("b.txt", DOS_ATTRIBUTE_NORMAL).value, "x", 1); dosExit(0); }, 1},
        {"a delete", {{"a.txt", {"1"}}}, 0, [] { dosDelete("a.txt"); }, 1},
        {"a delete of two spellings", {{"a.txt", {"1"}}, {"A.TXT", {"2"}}}, 0,
         [] { dosDelete("a.txt"); }, 1},
        {"a delete of a missing file", {}, 0, [] { dosDelete("a.txt"); }, 0},
        {"a delete of a read-only file", {{"a.txt", RO("1")}}, 0, [] { dosDelete("a.txt"); }, 0},
        {"a delete the disk failed", {{"a.txt", {"1"}}}, 1, [] { dosDelete("a.txt"); }, 0},
        {"a rename", {{"a.mod", {"1"}}}, 0, [] { dosRename("a.mod", "b.mod"); }, 1},
        {"a rename onto a name in use", {{"a.mod", {"1"}}, {"b.mod", {"2"}}}, 0,
         [] { dosRename("a.mod", "b.mod"); }, 0},
        {"a rename of a missing file", {}, 0, [] { dosRename("a.mod", "b.mod"); }, 0},
        {"a rename the disk failed", {{"a.mod", {"1"}}}, 1,
         [] { dosRename("a.mod", "b.mod"); }, 0},
    };
    // clang-format on
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        scripted::TempFolder folder;
        makeFolder(folder, c.before);
        scripted::Machine machine;
        machine.failFileCall = c.failCall;
        scripted::reset(machine);
        scripted::run(c.calls);
        EXPECT_EQ(scripted::folderChanges(), c.changes) << scripted::fileCallTrace();
    }
}

// A small file system of our own, filled to the last block.
class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "mounting a small tmpfs needs root";
        }
        std::string command = "mount -t tmpfs -o size=64k tmpfs " + mount_.path() + " 2>/dev/null";
        if (std::system(command.c_str()) != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here (no mount permission in this container)";
        }
        mounted_ = true;
        ASSERT_EQ(chdir(mount_.path().c_str()), 0);
        mount_.write("skywhirl.cfg", "old bytes");
        int filler = open("filler", O_WRONLY | O_CREAT, 0644);
        std::string block(4096, 'f');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        while (write(filler, block.data(), 1) > 0) {
        }
        close(filler);
    }
    void TearDown() override {
        if (mounted_) {
            ASSERT_EQ(chdir("/"), 0);
            ASSERT_EQ(std::system(("umount " + mount_.path()).c_str()), 0);
        }
    }
    scripted::TempFolder mount_;
    bool mounted_ = false;
};

TEST_F(FullDisk, AWriteReportsAShortCountNotAnError) {
    scripted::reset(scripted::Machine{});
    DosResult create{}, write{}, close{};
    scripted::run([&] {
        create = dosCreate("skywhirl.LUO", DOS_ATTRIBUTE_NORMAL);
        std::string line(57, 'x');
        write = dosWrite(create.value, line.data(), static_cast<uint16_t>(line.size()));
        close = dosClose(create.value);
    });
    ASSERT_FALSE(create.failed);
    // As on DOS: carry clear, fewer bytes than asked.
    EXPECT_FALSE(write.failed);
    EXPECT_LT(write.value, 57);
    EXPECT_FALSE(close.failed);
}

// DOS gives a truncated file's clusters back at the create, so a file
// replaced by one no larger fits even on a full disk; the new file written
// as a temporary file must not need more room than that.
TEST_F(FullDisk, ACreateHasTheRoomOfTheFileItReplaces) {
    scripted::reset(scripted::Machine{});
    DosResult write{}, close{};
    scripted::run([&] {
        DosResult create = dosCreate("SKYWHIRL.CFG", DOS_ATTRIBUTE_NORMAL);
        write = dosWrite(create.value, "new bytes", 9);
        close = dosClose(create.value);
    });
    EXPECT_FALSE(write.failed);
    EXPECT_EQ(write.value, 9);
    EXPECT_FALSE(close.failed);
    EXPECT_EQ(mount_.read("skywhirl.cfg"), "new bytes");
}

// When the replaced file's room cannot be given back (its entry cannot be
// removed: here the folder is append-only, so new names come but none goes),
// the write still answers as a full disk does: a short count, not the error
// of the removal that was tried.
TEST_F(FullDisk, ARoomThatCannotBeGivenBackIsStillAShortCount) {
    const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    int flags = FS_APPEND_FL;
    const bool appendOnly = ioctl(folder, FS_IOC_SETFLAGS, &flags) == 0;
    if (!appendOnly) {
        close(folder);
        GTEST_SKIP() << "this tmpfs cannot make a folder append-only";
    }
    scripted::reset(scripted::Machine{});
    DosResult write{};
    scripted::run([&] {
        DosResult create = dosCreate("skywhirl.cfg", DOS_ATTRIBUTE_NORMAL);
        write = dosWrite(create.value, "new bytes", 9);
        dosClose(create.value);
    });
    flags = 0;
    ioctl(folder, FS_IOC_SETFLAGS, &flags);
    close(folder);
    EXPECT_FALSE(write.failed) << "error " << write.value;
    EXPECT_EQ(write.value, 0);
}

// A file that this user cannot open for writing is read-only to the DOS
// program whichever way a create would be carried out (an immutable file
// here, which even root cannot write; for a user, another user's file in a
// folder of their own).
TEST(DosFiles, AFileThisUserCannotWriteIsReadOnly) {
    scripted::TempFolder folder;
    folder.write("skywhirl.LUO", "earlier");
    const int file = open("skywhirl.LUO", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    int flags = FS_IMMUTABLE_FL;
    if (ioctl(file, FS_IOC_SETFLAGS, &flags) != 0) {
        close(file);
        GTEST_SKIP() << "this file system cannot make a file immutable (needs root)";
    }
    scripted::reset(scripted::Machine{});
    DosResult create{}, openWrite{}, remove{};
    scripted::run([&] {
        create = dosCreate("SKYWHIRL.LUO", DOS_ATTRIBUTE_NORMAL);
        openWrite = dosOpen("skywhirl.LUO", DOS_ACCESS_WRITE);
        remove = dosDelete("skywhirl.LUO");
    });
    flags = 0;
    ioctl(file, FS_IOC_SETFLAGS, &flags);
    close(file);
    for (const DosResult& r : {create, openWrite, remove}) {
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.value, DOS_ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(describe(folderState(folder)), describe({{"skywhirl.LUO", {"earlier"}}}));
}

}  // namespace
