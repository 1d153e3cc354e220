// The scripted front end itself: how runs end, the key script's timing,
// isolated runs, the failing file call, and the temporary folder.
#include "platform/hosted/scripted/scripted.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "platform/hosted/machine.h"
#include "platform/platform.h"
#include "tests/common/pc_ports.h"

namespace {

TEST(ScriptedRun, EndingsAreTold) {
    scripted::reset(scripted::Machine{});
    // A program that simply returns, without dosExit, has an ending of its own, distinct from the
    // exit codes.
    EXPECT_EQ(scripted::run([] {}).exitCode, scripted::RETURNED);

    scripted::reset(scripted::Machine{});
    EXPECT_EQ(scripted::run([] { dosExit(1); }).exitCode, 1);

    scripted::reset(scripted::Machine{});
    // One key for an endless loop: the second biosReadKey finds the script empty and ends the run
    // from inside the call, so the count stays at 1.
    scripted::typeKeys({scripted::KEY_ESC});
    int keysRead = 0;
    scripted::Outcome out = scripted::run([&] {
        for (;;) {
            biosReadKey();
            ++keysRead;
        }
    });
    EXPECT_EQ(out.exitCode, scripted::OUT_OF_KEYS);
    EXPECT_EQ(keysRead, 1);

    scripted::Machine limited;
    limited.frameLimit = 50;
    scripted::reset(limited);
    EXPECT_EQ(scripted::run([] {
                  for (;;) {
                      ports::waitForRetraceStart();
                  }
              }).exitCode,
              scripted::FRAME_LIMIT);
    // One more than the limit of 50: the frame that goes past the limit is logged too before the
    // run ends.
    EXPECT_EQ(scripted::frameLog().size(), 51u);
}

// The first run leaves a trace in each kind of state: console output, an interrupt vector, video
// memory and the frame log. The second run changes nothing itself, so what is found afterwards
// comes from the reset.
TEST(ScriptedRun, ResetStartsAFreshPc) {
    scripted::reset(scripted::Machine{});
    scripted::run([] {
        dosDisplayString("first$");
        dosSetVector(9, InterruptVector{1, 2});
        videoMemory()[0] = 'X';
        ports::waitForRetraceStart();
    });
    scripted::reset(scripted::Machine{});
    InterruptVector keyboard{};
    scripted::Outcome out = scripted::run([&] { keyboard = dosGetVector(9); });
    EXPECT_EQ(out.standardOutput, "");
    // Segment F000h is the BIOS ROM, so the vector points at the BIOS's own keyboard handler again
    // and not at the 1, 2 set before.
    EXPECT_EQ(keyboard.segment, 0xF000);
    EXPECT_EQ(scripted::videoMemoryBytes()[0], 0x20);
    EXPECT_TRUE(scripted::frameLog().empty());
    EXPECT_TRUE(scripted::portWrites().empty());
}

TEST(KeyScript, PressedWhenTheBiosWaitsOrAfterTheGap) {
    scripted::reset(scripted::Machine{});
    scripted::typeKeys({scripted::keyFor('1'), scripted::keyFor('2')}, 5);
    uint64_t firstAt = 0, secondAt = 0;
    scripted::run([&] {
        biosReadKey();  // waits: pressed at once, no time passes
        firstAt = hosted::retraceCount();
        for (int i = 0; i < 20; ++i) {
            ports::waitForRetraceStart();
        }
        // '2' went into the buffer 5 frames after '1', while nobody waited.
        biosReadKey();
        secondAt = hosted::retraceCount();
    });
    EXPECT_EQ(firstAt, 0u);
    // The count is still that of the 20 waits: the second read found its key in the buffer and let
    // no further retrace pass.
    EXPECT_EQ(secondAt, 20u);
}

// The high byte is the scan code and the low byte the ASCII character, so y and Y share 15h and
// differ in 79h and 59h. A character with no key, such as 01h, throws.
TEST(KeyScript, KeyForGivesTheMainKeyboardsWords) {
    struct Case {
        char character;
        uint16_t key;
    };
    const Case cases[] = {{'y', 0x1579}, {'Y', 0x1559},  {'1', 0x0231}, {'4', 0x0534},
                          {' ', 0x3920}, {'\r', 0x1C0D}, {'?', 0x353F}, {'h', 0x2368}};
    for (const Case& c : cases) {
        EXPECT_EQ(scripted::keyFor(c.character), c.key) << c.character;
    }
    EXPECT_THROW(scripted::keyFor('\x01'), std::invalid_argument);
}

// Lives outside the test so that both functions given to runIsolated and the parent's check name
// the same variable, each process having its own copy.
int isolatedCounter = 0;

// The second function makes its report in the child after the program has ended, even by dosExit.
// It therefore sees the counter at 1, while the parent's copy stays 0.
TEST(RunIsolated, ChildStateStaysInTheChild) {
    scripted::reset(scripted::Machine{});
    scripted::IsolatedOutcome result = scripted::runIsolated(
        [] {
            ++isolatedCounter;
            dosDisplayString("from the child\r\n$");
            dosExit(3);
        },
        [] { return "counter " + std::to_string(isolatedCounter); });
    EXPECT_EQ(result.outcome.exitCode, 3);
    EXPECT_EQ(result.outcome.standardOutput, "from the child\r\n");
    EXPECT_EQ(result.report, "counter 1");
    EXPECT_EQ(isolatedCounter, 0);
}

// abort ends the child by a signal, so there is no exit code to pass on: the outcome is CRASHED
// and the report tells of the signal.
TEST(RunIsolated, ADyingChildIsReported) {
    scripted::reset(scripted::Machine{});
    scripted::IsolatedOutcome result = scripted::runIsolated([] { std::abort(); });
    EXPECT_EQ(result.outcome.exitCode, scripted::CRASHED);
    EXPECT_NE(result.report.find("signal"), std::string::npos) << result.report;
}

// The file calls of a small program that uses every kind once: create,
// write, close, open, seek, read, close, rename, delete.
void everyFileCall() {
    // The results are not acted on, so a failure runs on into the later calls. If the create fails
    // with error 5, that 5 is then used as a handle, and the write and close fail with error 6.
    DosResult create = dosCreate("a.txt", DOS_ATTRIBUTE_NORMAL);
    DosResult write = dosWrite(create.value, "abc", 3);
    DosResult close = dosClose(create.value);
    DosResult open = dosOpen("a.txt", DOS_ACCESS_READ);
    // The seek goes to the end of the file, so the read that follows succeeds with 0 bytes.
    DosSeekResult seek = dosSeek(open.value, DOS_SEEK_FROM_END, 0);
    char buffer[4];
    DosResult read = dosRead(open.value, buffer, sizeof buffer);
    DosResult closeRead = dosClose(open.value);
    DosResult rename = dosRename("a.txt", "b.txt");
    DosResult remove = dosDelete("b.txt");
    dosDisplayString("console output is no file call$");
    // One byte for each call up to the second close, and one shared by rename and delete. A zero
    // means no error, except for the write.
    char line[8];
    line[0] = static_cast<char>(create.failed ? create.value : 0);
    // The write reports its byte count, 3 when all went well. The top bit marks an error, so error
    // 6 gives 0x86, while a full disk gives a plain 0.
    line[1] = static_cast<char>(write.failed ? 0x80 | write.value : write.value);
    line[2] = static_cast<char>(close.failed ? close.value : 0);
    line[3] = static_cast<char>(open.failed ? open.value : 0);
    line[4] = static_cast<char>(seek.failed ? seek.error : 0);
    line[5] = static_cast<char>(read.failed ? read.value : 0);
    line[6] = static_cast<char>(closeRead.failed ? closeRead.value : 0);
    // Rename's error is in the low bits and 0x40 says that the delete failed. A failed rename
    // brings both, 5 | 0x40, because b.txt then does not exist.
    line[7] = static_cast<char>((rename.failed ? rename.value : 0) | (remove.failed ? 0x40 : 0));
    // A write by length carries zero bytes, and a '$' would not end it as it ends a displayed
    // string.
    dosWrite(STDOUT_HANDLE, line, sizeof line);
    dosExit(0);
}

TEST(FailFileCall, EachCallFailsAsARealDiskWould) {
    struct Case {
        // Counts from 1 in the order of everyFileCall; 0 lets every call through.
        int call;
        const char* what;
        std::string results;  // as everyFileCall reports them
    };
    // clang-format off
    const Case cases[] = {
        {0, "none",            {0, 3, 0, 0, 0, 0, 0, 0}},
        // (the open's error 2 then names the console's handle 2, which works)
        {1, "create",          {5, static_cast<char>(0x86), 6, 2, 0, 0, 0, 2 | 0x40}},
        {2, "write: disk full, no error", {0, 0, 0, 0, 0, 0, 0, 0}},
        {3, "close",           {0, 3, 0x1D, 0, 0, 0, 0, 0}},
        {4, "open",            {0, 3, 0, 5, 6, 6, 6, 0}},
        {5, "seek",            {0, 3, 0, 0, 6, 0, 0, 0}},
        {6, "read",            {0, 3, 0, 0, 0, 0x1E, 0, 0}},
        {7, "close (not written)", {0, 3, 0, 0, 0, 0, 6, 0}},
        {8, "rename",          {0, 3, 0, 0, 0, 0, 0, 5 | 0x40}},
        {9, "delete",          {0, 3, 0, 0, 0, 0, 0, 0x40}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, since some leave a file behind: after a failed delete b.txt
        // is still there.
        scripted::TempFolder folder;
        scripted::Machine machine;
        machine.failFileCall = c.call;
        scripted::reset(machine);
        scripted::Outcome out = scripted::run(everyFileCall);
        ASSERT_EQ(out.exitCode, 0);
        // The report is the last thing written, after the console sentence.
        std::string results = out.standardOutput.substr(out.standardOutput.size() - 8);
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(static_cast<uint8_t>(results[i]), static_cast<uint8_t>(c.results[i]))
                << "report byte " << i;
        }
        if (c.call == 0) {
            // Nine, although the program also wrote to the console twice: neither the displayed
            // string nor the write on standard output is counted.
            EXPECT_EQ(scripted::fileCallCount(), 9);
        }
    }
}

// Without failError a failing write comes back short and without an error, as in the table above;
// with it the call fails with that code. The file then holds just "y", so the failed write stored
// nothing.
TEST(FailFileCall, AGivenErrorIsUsed) {
    scripted::TempFolder folder;
    scripted::Machine machine;
    machine.failFileCall = 2;
    machine.failError = DOS_ERROR_WRITE_FAULT;
    scripted::reset(machine);
    DosResult write{};
    DosResult second{};
    scripted::run([&] {
        DosResult create = dosCreate("a", DOS_ATTRIBUTE_NORMAL);
        write = dosWrite(create.value, "x", 1);
        second = dosWrite(create.value, "y", 1);  // only the n-th call fails
        dosClose(create.value);
    });
    EXPECT_TRUE(write.failed);
    EXPECT_EQ(write.value, DOS_ERROR_WRITE_FAULT);
    EXPECT_FALSE(second.failed);
    EXPECT_EQ(folder.read("a"), "y");
}

TEST(TempFolderTest, IsTheCurrentDirectoryAndCleansUpReadOnlyContent) {
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    std::string path;
    {
        // The inner block ends the folder's life before the checks below it, which is why the path
        // is copied to a string outside.
        scripted::TempFolder folder;
        path = folder.path();
        char inside[4096];
        ASSERT_NE(getcwd(inside, sizeof inside), nullptr);
        // getcwd gives a path with symbolic links resolved, so the folder's path must be resolved
        // as well.
        EXPECT_EQ(path, inside);
        folder.write("a", "bytes");
        EXPECT_EQ(folder.read("a"), "bytes");
        EXPECT_TRUE(folder.exists("a"));
        EXPECT_FALSE(folder.exists("A"));
        EXPECT_THROW(folder.read("missing"), std::runtime_error);
        ASSERT_EQ(mkdir("sub", 0755), 0);
        folder.write("sub/ro", "x");
        chmod("sub/ro", 0444);
        // Comes last, as nothing can be created in sub afterwards. Removing a file needs write
        // permission on its directory, so the cleanup has to give that back first.
        chmod("sub", 0555);
    }
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
    struct stat info;
    // lstat does not follow links, so even a dangling one left at the path would be noticed.
    EXPECT_NE(lstat(path.c_str(), &info), 0);
}

}  // namespace
