// The check of the required files: sizes as found, the message for a missing
// or changed file, and the prompt's answers byte for byte.
#include "checks/infocheck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "build_settings.h"
#include "platform/hosted/scripted/scripted.h"
#include "tests/common/expected.h"

namespace {

using expected::CANT_SEE;
using expected::CLEAN_COPY;
using expected::sizeComplaint;
using expected::TRY_PROMPT;
using expected::WIPE;

// Runs checkInfoFile on a freshly reset machine with the given keys waiting. The caller sets up
// its TempFolder first, since the check looks for the file while this runs; with no argument no
// key is queued, which suits a case that must not prompt.
scripted::Outcome check(std::vector<uint16_t> keys = {}) {
    scripted::reset(scripted::Machine{});
    scripted::typeKeys(keys);
    return scripted::run([] { checkInfoFile(); });
}

// Ties three things together: the table of required files, the size constant and the real file in
// the demo folder. An edit to SKYWHIRL.NFO that changes its length fails here until the constant
// follows.
TEST(RequiredFiles, TheInfoFileWithItsShippedSize) {
    ASSERT_EQ(requiredFileCount, 1);
    EXPECT_EQ(std::string(requiredFiles[0].name.chars, requiredFiles[0].name.length),
              "SKYWHIRL.NFO");
    EXPECT_EQ(requiredFiles[0].expectedSize, SHIPPED_INFO_FILE_SIZE);
    // Binary mode makes the end position a plain byte count, with no line-end translation.
    FILE* shipped = fopen(SKYWHIRL_SOURCE_DIR "/demo/SKYWHIRL.NFO", "rb");
    ASSERT_NE(shipped, nullptr);
    fseek(shipped, 0, SEEK_END);
    EXPECT_EQ(ftell(shipped), SHIPPED_INFO_FILE_SIZE);
    fclose(shipped);
}

// Zero is a real size, so a missing file and a directory need the separate answer -1. A size cut
// to 16 bits would turn 70000 into 4464, and the lower-case name must find the upper-case file as
// it would under DOS.
TEST(FileSize, SizesAsFoundAndMinusOneWhenTheyCannotBe) {
    scripted::TempFolder folder;
    folder.write("EMPTY.TXT", "");
    folder.write("ONE.TXT", "x");
    folder.write("BIG.BIN", std::string(70000, 'b'));  // past 16 bits
    mkdir((folder.path() + "/ADIR").c_str(), 0755);
    struct Case {
        const char* name;
        int32_t size;
    };
    const Case cases[] = {
        {"EMPTY.TXT", 0},   {"ONE.TXT", 1},     {"BIG.BIN", 70000},
        {"big.bin", 70000}, {"NOSUCH.TXT", -1}, {"ADIR", -1},
    };
    for (const Case& c : cases) {
        scripted::reset(scripted::Machine{});
        // Static, so that the lambda can reach them without a capture.
        static int32_t size;
        static const char* name;
        name = c.name;
        scripted::run([] { size = fileSize(makeCounted<80>(name)); });
        EXPECT_EQ(size, c.size) << c.name;
    }
}

// open, three moves, close: any of them failing makes the size unknown, and
// a file that was opened is closed again (no handle is left behind).
TEST(FileSize, EachFailingFileCall) {
    scripted::TempFolder folder;
    folder.write("SKYWHIRL.NFO", "12345");
    static int32_t size;
    // A run without failures first fixes the number of file calls at 5, so that the loop below
    // fails each of them once.
    scripted::reset(scripted::Machine{});
    scripted::run([] { size = fileSize(makeCounted<80>("SKYWHIRL.NFO")); });
    ASSERT_EQ(size, 5);
    const int calls = scripted::fileCallCount();
    ASSERT_EQ(calls, 5);
    for (int call = 1; call <= calls; ++call) {
        scripted::Machine machine;
        machine.failFileCall = call;
        scripted::reset(machine);
        // Clears the -1 of the round before, which could otherwise pass for this round's answer.
        size = 0;
        scripted::run([] { size = fileSize(makeCounted<80>("SKYWHIRL.NFO")); });
        // By the time the close fails, the size is already known, so only calls 1 to 4 give -1.
        EXPECT_EQ(size, call == calls ? 5 : -1) << "call " << call;
        // Nothing after a failed call but the close of an opened file.
        EXPECT_EQ(scripted::fileCallCount(), call == 1 ? 1 : std::min(call + 1, calls))
            << "call " << call;
    }
}

TEST(InfoCheck, UnchangedFileGivesOneEmptyLineAndReadsNoKey) {
    scripted::TempFolder folder;
    // Filler of the right length is enough to pass: the check compares the size, not the contents.
    folder.write("SKYWHIRL.NFO", std::string(SHIPPED_INFO_FILE_SIZE, 'i'));
    scripted::Outcome out = check();
    EXPECT_EQ(out.exitCode, scripted::RETURNED);
    EXPECT_EQ(out.standardOutput, "\r\n");
}

// Each of the three faults meets each of the eight keys. Only y and Y go on; every other key
// listed, Enter and the extended keys included, counts as no.
TEST(InfoCheck, AnswersToTheFilePrompt) {
    struct Case {
        const char* what;
        uint16_t key;
        bool goesOn;
    };
    const Case cases[] = {
        {"y", scripted::keyFor('y'), true},  {"Y", scripted::keyFor('Y'), true},
        {"n", scripted::keyFor('n'), false}, {"Enter", scripted::KEY_ENTER, false},
        {"Esc", scripted::KEY_ESC, false},   {"Up", scripted::KEY_UP, false},
        {"F1", scripted::KEY_F1, false},     {"Space", scripted::KEY_SPACE, false},
    };
    struct Fault {
        const char* what;
        std::string contents;  // empty: no file
        std::string line;
    };
    const Fault faults[] = {
        {"one byte longer", std::string(SHIPPED_INFO_FILE_SIZE + 1, 'i'),
         sizeComplaint(SHIPPED_INFO_FILE_SIZE + 1)},
        {"one byte shorter", std::string(SHIPPED_INFO_FILE_SIZE - 1, 'i'),
         sizeComplaint(SHIPPED_INFO_FILE_SIZE - 1)},
        {"missing", "", CANT_SEE},
    };
    for (const Fault& f : faults) {
        for (const Case& c : cases) {
            // A new folder for each run, so that the missing-file case finds no file from an
            // earlier one.
            scripted::TempFolder folder;
            if (!f.contents.empty()) {
                folder.write("SKYWHIRL.NFO", f.contents);
            }
            scripted::Outcome out = check({c.key});
            // After a yes the prompt is wiped and the same empty line follows as for an unchanged
            // file; after a no the closing message comes straight after the prompt.
            std::string expected = f.line + TRY_PROMPT + (c.goesOn ? WIPE + "\r\n" : CLEAN_COPY);
            EXPECT_EQ(out.exitCode, c.goesOn ? scripted::RETURNED : 1) << f.what << ", " << c.what;
            EXPECT_EQ(out.standardOutput, expected) << f.what << ", " << c.what;
        }
    }
}

// The fault table above uses empty contents to mean no file, so a file of zero bytes needs its own
// test.
TEST(InfoCheck, EmptyFileIsAWrongSizeNotAMissingOne) {
    scripted::TempFolder folder;
    folder.write("SKYWHIRL.NFO", "");
    scripted::Outcome out = check({scripted::keyFor('n')});
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(out.standardOutput, sizeComplaint(0) + TRY_PROMPT + CLEAN_COPY);
}

// No DOS disk holds a file of 4 GiB or more: one in the folder (sparse here)
// must not pass for the smaller file its size taken in 32 bits would make.
TEST(InfoCheck, FileOfFourGibibytesOrMoreCannotBeSeen) {
    constexpr off_t FOUR_GIBIBYTES = off_t{1} << 32;
    // Cut to 32 bits, the first size would equal the shipped one and pass unnoticed, and the
    // second would become 0 and be reported as an empty file.
    for (off_t size : {FOUR_GIBIBYTES + SHIPPED_INFO_FILE_SIZE, FOUR_GIBIBYTES}) {
        scripted::TempFolder folder;
        folder.write("SKYWHIRL.NFO", "");
        // Extends the empty file without writing any data; where the file system refuses such a
        // length, the test stops here.
        ASSERT_EQ(truncate((folder.path() + "/SKYWHIRL.NFO").c_str(), size), 0);
        scripted::Outcome out = check({scripted::keyFor('n')});
        EXPECT_EQ(out.exitCode, 1) << size;
        EXPECT_EQ(out.standardOutput, CANT_SEE + TRY_PROMPT + CLEAN_COPY) << size;
    }
}

}  // namespace
