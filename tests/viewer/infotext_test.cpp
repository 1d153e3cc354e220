// Reading SKYWHIRL.NFO: the line format byte for byte, the entries that are
// always there, the length limits, and every way the file can fail.
#include "viewer/infotext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"
#include "tests/common/expected.h"

namespace {

using expected::NOT_FOUND;

const std::string HEADER =
    " Browse the text with the cursor keys, PgUp & PgDn. Press ESC or RETURN to exit";

std::string entry(int i) {
    return std::string(infoText[i].chars, infoText[i].length);
}

// Entries 3 onward: the lines of the file as they were stored.
std::vector<std::string> fileLines() {
    std::vector<std::string> lines;
    for (int i = 3; i <= infoLineCount; ++i) {
        lines.push_back(entry(i));
    }
    return lines;
}

// Leaves stale values in the module's state, so that a load which forgets to
// set something shows.
void spoilState() {
    for (auto& line : infoText) {
        line.length = 7;
        for (char& c : line.chars) {
            c = '?';
        }
    }
    infoLineCount = -5;
    infoScrollLine = 1234;
}

scripted::Outcome load(const scripted::Machine& machine = scripted::Machine{}) {
    scripted::reset(machine);
    spoilState();
    return scripted::run([] { loadInfoText(); });
}

std::string repeated(char c, size_t n) {
    return std::string(n, c);
}

struct FormatCase {
    const char* name;
    std::string file;
    std::vector<std::string> lines;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

// clang-format off
const FormatCase formatCases[] = {
    {"EmptyFileIsOneEmptyLine",       "",                       {""}},
    {"NoFinalLineEnd",                "one\r\ntwo",             {"one", "two"}},
    {"FinalCrLfStartsNoFurtherLine",  "one\r\ntwo\r\n",         {"one", "two"}},
    {"LoneCrEndsALine",               "one\rtwo\r",             {"one", "two"}},
    {"CrCrIsAnEmptyLineBetween",      "one\r\rtwo",             {"one", "", "two"}},
    {"EmptyLinesAreKept",             "\r\n\r\nx\r\n\r\n",      {"", "", "x", ""}},
    {"LoneLfIsACharacter",            "a\nb\nc",                {"a\nb\nc"}},
    {"LfAfterCrLfBeginsTheNextLine",  "a\r\n\nb",               {"a", "\nb"}},
    {"LfLinesUpToTheFirstCr",         "a\nb\rc\n",              {"a\nb", "c\n"}},
    {"EndMarkInsideALine",            "one\r\ntw\x1Ao\r\nthree", {"one", "tw"}},
    {"EndMarkAfterALineEnd",          "one\r\n\x1A" "two",      {"one"}},
    {"EndMarkFirst",                  "\x1A" "one",             {""}},
    {"EndMarkAfterLoneCr",            "one\r\x1A",              {"one"}},
    {"ControlAndHighBytesAreText",    "\t\x01\x93\xFA\xFF\x7F", {"\t\x01\x93\xFA\xFF\x7F"}},
    {"ExactlyEightyKeptWhole",        repeated('x', 80) + "\r\nnext", {repeated('x', 80), "next"}},
    {"EightyOneCutToEighty",          repeated('y', 81) + "\r\nnext", {repeated('y', 80), "next"}},
    {"LongLineSkippedToItsEnd",       repeated('z', 3000) + "\r\nnext", {repeated('z', 80), "next"}},
    {"LongLineRunsIntoTheEndMark",    repeated('z', 100) + "\x1A" "more", {repeated('z', 80)}},
    // The reads come in blocks: a CR LF split across two of them, and a line
    // end that is the last byte of a block.
    {"LineEndClosesABlock",           "a\r\n" + repeated('b', 507) + "\r\nc", {"a", repeated('b', 80), "c"}},
    {"CrLfAcrossABlockBoundary",      repeated('d', 511) + "\r" + "\nnext", {repeated('d', 80), "next"}},
    {"EndMarkAtABlockBoundary",       repeated('e', 512) + "\x1A" "f", {repeated('e', 80)}},
};
// clang-format on

class InfoTextFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(InfoTextFormat, StoresTheLinesAfterTheTwoFixedEntries) {
    const FormatCase& c = GetParam();
    scripted::TempFolder folder;
    folder.write("SKYWHIRL.NFO", c.file);

    const scripted::Outcome out = load();

    ASSERT_EQ(out.exitCode, scripted::RETURNED) << out.standardOutput;
    EXPECT_EQ(out.standardOutput, "");
    EXPECT_EQ(entry(1), HEADER);
    EXPECT_EQ(entry(2), " ");
    EXPECT_EQ(fileLines(), c.lines);
    EXPECT_EQ(infoLineCount, static_cast<int16_t>(2 + c.lines.size()));
    EXPECT_EQ(infoScrollLine, 800);
}

INSTANTIATE_TEST_SUITE_P(Lines, InfoTextFormat, ::testing::ValuesIn(formatCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InfoText, AFileWithAndWithoutItsFinalLineEndLoadsTheSame) {
    const std::string text = "  first\r\n\r\n         Heading: x\r\n   - item";
    scripted::TempFolder folder;
    folder.write("SKYWHIRL.NFO", text);
    load();
    const std::vector<std::string> without = fileLines();
    folder.write("SKYWHIRL.NFO", text + "\r\n");
    load();
    EXPECT_EQ(fileLines(), without);
    EXPECT_EQ(without.size(), 4u);
}

std::string numberedLines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += "line " + std::to_string(i) + "\r\n";
    }
    return text;
}

// Room for 200 entries: the header, the blank and 198 lines of the file. A
// longer file is still read to its end and counts as read; what does not fit
// is dropped, and nothing is stored past entry 200.
TEST(InfoText, LongFilesKeepTheFirst198Lines) {
    for (int lines : {197, 198, 199, 200, 1000}) {
        SCOPED_TRACE(lines);
        scripted::TempFolder folder;
        folder.write("SKYWHIRL.NFO", numberedLines(lines) + "tail without a line end");
        const scripted::Outcome out = load();
        ASSERT_EQ(out.exitCode, scripted::RETURNED);
        EXPECT_EQ(out.standardOutput, "");
        const int stored = lines + 1 < 198 ? lines + 1 : 198;
        EXPECT_EQ(infoLineCount, 2 + stored);
        EXPECT_EQ(entry(3), "line 1");
        EXPECT_EQ(entry(2 + stored), stored == lines + 1 ? "tail without a line end"
                                                         : "line " + std::to_string(stored));
        EXPECT_EQ(infoScrollLine, 800);
    }
}

TEST(InfoText, MissingFileEndsTheProgramWithTheMessage) {
    scripted::TempFolder folder;
    const scripted::Outcome out = load();
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(out.standardOutput, NOT_FOUND);
    // A failed open yields no handle: nothing may be closed (or read) with
    // the error code in its place.
    EXPECT_EQ(scripted::fileCallCount(), 1);
}

// The whole program: without the file nothing else runs, not the banner and
// not the help text, and nothing is written into the folder.
TEST(InfoText, SetupStopsBeforeItsFirstLineWithoutTheFile) {
    for (const char* tail : {"", "/?", "go", "-h"}) {
        SCOPED_TRACE(tail);
        scripted::TempFolder folder;
        folder.write("skywhirl.cfg", std::string("\x01\x22\x56\x20\x02\x07\x00\x01\x00", 9));
        scripted::Machine machine;
        machine.commandTail = tail;
        scripted::reset(machine);
        const scripted::IsolatedOutcome run = scripted::runIsolated(programMain);
        EXPECT_EQ(run.outcome.exitCode, 1);
        EXPECT_EQ(run.outcome.standardOutput, NOT_FOUND);
        EXPECT_FALSE(folder.exists("skywhirl.LUO"));
    }
}

TEST(InfoText, TheNameIsFoundWhateverItsCase) {
    scripted::TempFolder folder;
    folder.write("skywhirl.nfo", "lower case name");
    const scripted::Outcome out = load();
    ASSERT_EQ(out.exitCode, scripted::RETURNED);
    EXPECT_EQ(entry(3), "lower case name");
}

// Each file call of a load (the open, every read, the close) failed in turn:
// whichever it is, the same message and exit code 1.
// The file is read to its end even past the 198 lines that are kept, so a
// failure there counts as well.
TEST(InfoText, EveryFailedFileCallEndsTheProgramWithTheMessage) {
    scripted::TempFolder folder;
    folder.write("SKYWHIRL.NFO", numberedLines(1000));  // many blocks
    ASSERT_EQ(load().exitCode, scripted::RETURNED);
    const int calls = scripted::fileCallCount();
    ASSERT_GE(calls, 10);  // open, the reads, close

    for (int failing = 1; failing <= calls; ++failing) {
        SCOPED_TRACE(failing);
        scripted::Machine machine;
        machine.failFileCall = failing;
        const scripted::Outcome out = load(machine);
        EXPECT_EQ(out.exitCode, 1);
        EXPECT_EQ(out.standardOutput, NOT_FOUND);
        if (failing == 1) {
            // The open was refused (access denied): the error code in place
            // of a handle is never closed.
            EXPECT_EQ(scripted::fileCallCount(), 1);
        }
    }
}

TEST(InfoText, AReadErrorStopsTheReading) {
    scripted::TempFolder folder;
    folder.write("SKYWHIRL.NFO", numberedLines(150));
    scripted::Machine machine;
    machine.failFileCall = 3;  // open, first read, then the second read fails
    const scripted::Outcome out = load(machine);
    ASSERT_EQ(out.exitCode, 1);
    // The lines of the first block are there, the reading went no further,
    // and the file was still closed.
    EXPECT_EQ(entry(3), "line 1");
    EXPECT_LT(infoLineCount, 2 + 150);
    EXPECT_EQ(scripted::fileCallCount(), 4);
}

}  // namespace
