// What the emulated PC hands a program before it runs: the machine
// description from HOSTED_PC, the command tail and the environment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hosted/machine.h"
#include "platform/hosted/scripted/scripted.h"
#include "platform/platform.h"

namespace {

// Each text goes through parseMachineDescription together with a description that already holds
// other values, so the table checks both what a good text sets and what a refused one leaves
// alone. Unset and empty text both succeed with the defaults, a 386 and display 08. The display
// takes one or two hex digits: "7" gives 0x07, while "100" and "0x08" are refused.
TEST(MachineDescription, ParsesHostedPc) {
    struct Case {
        const char* text;
        bool valid;
        hosted::Cpu cpu;
        // In the rows with valid false, cpu and display just fill the row: the failure branch
        // compares against the values set before the call instead.
        int display;
    };
    using hosted::Cpu;
    constexpr int NONE = hosted::NO_DISPLAY_FUNCTION;
    // clang-format off
    const Case cases[] = {
        {nullptr,                  true,  Cpu::I386,  0x08},
        {"",                       true,  Cpu::I386,  0x08},
        {"cpu=8086",               true,  Cpu::I8086, 0x08},
        {"cpu=286,display=04",     true,  Cpu::I286,  0x04},
        {"display=none,cpu=386",   true,  Cpu::I386,  NONE},
        {"display=0c",             true,  Cpu::I386,  0x0C},
        {"display=FF",             true,  Cpu::I386,  0xFF},
        {"display=7",              true,  Cpu::I386,  0x07},
        {"cpu=486",                false, Cpu::I386,  0x08},
        {"cpu=286,display=100",    false, Cpu::I386,  0x08},
        {"display=",               false, Cpu::I386,  0x08},
        {"display=0x08",           false, Cpu::I386,  0x08},
        {"cpu=286,,display=04",    false, Cpu::I386,  0x08},
        {"cpu=286,",               false, Cpu::I386,  0x08},
        {"CPU=286",                false, Cpu::I386,  0x08},
        {"cpu=286 ",               false, Cpu::I386,  0x08},
        {"cpu=286,cpu=386",        false, Cpu::I386,  0x08},
        {"display=04,display=08",  false, Cpu::I386,  0x08},
        {"vga",                    false, Cpu::I386,  0x08},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The unset variable is a null pointer, so it gets a readable name here before it is used
        // as trace text.
        SCOPED_TRACE(c.text == nullptr ? "(unset)" : c.text);
        hosted::MachineDescription description;
        description.cpu = Cpu::I8086;  // must be replaced on success, kept on failure
        // No row expects 0x42. A valid text that leaves the display unset therefore shows as a
        // mismatch, and so does a refused one that stored its first word early, as
        // "display=04,display=08" could.
        description.displayCombination = 0x42;
        std::string error;
        bool valid = hosted::parseMachineDescription(c.text, description, error);
        EXPECT_EQ(valid, c.valid);
        if (c.valid) {
            EXPECT_EQ(description.cpu, c.cpu);
            EXPECT_EQ(description.displayCombination, c.display);
            EXPECT_EQ(error, "");
        } else {
            // Refusal is all or nothing: in "cpu=286,display=100" the first word is good, yet the
            // cpu must still be the one set before the call.
            EXPECT_EQ(description.cpu, Cpu::I8086);
            EXPECT_EQ(description.displayCombination, 0x42);
            // One line that names the variable.
            EXPECT_EQ(error.rfind("HOSTED_PC: ", 0), 0u) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos);
        }
    }
}

// The variable can hold any bytes; the message shows the word so that a
// control byte is seen on the terminal, not obeyed by it.
TEST(MachineDescription, ErrorShowsTheWordEscaped) {
    // In the message the word stands in double quotes, a quote or backslash gets a backslash
    // before it, and a byte outside printable ASCII becomes \x and two upper case hex digits. Just
    // the refused word is shown: the third row names its display word and not the good cpu=386.
    // That row's literal is split because a hex escape would otherwise take in the 0 after 9b.
    struct Case {
        const char* text;
        const char* shown;
    };
    // clang-format off
    const Case cases[] = {
        {"cpu=486",                  "\"cpu=486\""},
        {"cpu=\x1b[2J",              "\"cpu=\\x1B[2J\""},
        {"cpu=386,display=\x9b" "0m", "\"display=\\x9B0m\""},
        {"cpu=\t386\r\n",            "\"cpu=\\x09386\\x0D\\x0A\""},
        {"cpu=\x7f\xff",             "\"cpu=\\x7F\\xFF\""},
        {"say=\"hi\"\\",             "\"say=\\\"hi\\\"\\\\\""},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The trace uses the escaped form, so a failing test does not send the raw control bytes
        // to the terminal either.
        SCOPED_TRACE(c.shown);
        hosted::MachineDescription description;
        std::string error;
        ASSERT_FALSE(hosted::parseMachineDescription(c.text, description, error));
        // Searching backwards from position 0 can match at the very start alone, which makes this
        // a prefix test. The wording after "(expected" is left free.
        EXPECT_EQ(error.rfind(std::string("HOSTED_PC: unknown word ") + c.shown + " (expected", 0),
                  0u)
            << error;
        // This covers the whole message, not just the quoted word. A byte of 0x80 or more fails
        // whether char is signed (it is below 0x20) or unsigned (it is above 0x7E).
        for (char byte : error) {
            EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << "byte " << +static_cast<uint8_t>(byte);
        }
    }
}

TEST(CommandTail, ArgumentsJoinedAndCutAsDosDoes) {
    struct Case {
        std::vector<std::string> arguments;
        std::string tail;
    };
    // The shell's tail keeps the blank after the program's name, and that
    // blank counts towards the 126 bytes: a parameter of 126 characters
    // loses its last one (here the h that would ask for help).
    const std::string a125(125, 'a');
    // With its leading blank this makes 125 bytes, so the blank before a second argument is the
    // 126th and the "d" is lost. One "c" fewer and the "d" just fits: 1 + 123 + 1 + 1 = 126.
    const std::string c124(124, 'c');
    const Case cases[] = {
        {{}, ""},
        {{"go"}, " go"},
        {{"/x", "/?"}, " /x /?"},
        {{"", "a"}, "  a"},
        {{a125}, " " + a125},
        {{a125 + "h"}, " " + a125},
        {{a125 + "hh"}, " " + a125},
        {{c124, "d"}, " " + c124 + " "},
        {{c124.substr(1), "d"}, " " + c124.substr(1) + " d"},
        {std::vector<std::string>(10000, "arg"),
         [] {
             std::string t;
             while (t.size() < 126)
                 t += " arg";
             // 126 is no multiple of four: the loop stops at 128 bytes, and the cut leaves the
             // tail ending in " a", in the middle of an argument.
             return t.substr(0, 126);
         }()},
    };
    for (const Case& c : cases) {
        // The first entry stands for the program's name, which must not appear in the tail. No
        // null pointer closes this list, so the count passed along is its one bound.
        std::vector<char*> argv{const_cast<char*>("setup")};
        for (const std::string& a : c.arguments) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        EXPECT_EQ(hosted::commandTailFromArguments(static_cast<int>(argv.size()), argv.data()),
                  c.tail);
    }
}

// The first buffer has 128 bytes, so the cut to 126 comes from the DOS limit and not from the
// capacity. The second call shows that the result is the number of bytes copied, 4, and not the
// length of the full tail.
TEST(CommandTail, ProgramSeesTailUpToItsBuffer) {
    scripted::Machine machine;
    machine.commandTail = std::string(200, 'x');  // more than DOS can carry
    scripted::reset(machine);
    uint8_t full = 0, small = 0;
    char buffer[128] = {};
    char tiny[4] = {};
    scripted::run([&] {
        full = dosCommandTail(buffer, sizeof buffer);
        small = dosCommandTail(tiny, sizeof tiny);
    });
    EXPECT_EQ(full, 126);
    EXPECT_EQ(std::string(buffer, full), std::string(126, 'x'));
    EXPECT_EQ(small, 4);
}

TEST(Environment, ValuesByNameAsDosGivesThem) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> environment;
        const char* name;
        // A missing variable and an empty one both give length 0, so a caller cannot tell them
        // apart by it.
        std::string value;
    };
    // clang-format off
    const Case cases[] = {
        {"missing", {{"PATH", "/bin"}}, "BLASTER", ""},
        {"empty", {{"BLASTER", ""}}, "BLASTER", ""},
        {"exact, blanks kept", {{"BLASTER", " A220 I5 D1 "}}, "BLASTER", " A220 I5 D1 "},
        {"value keeps its case", {{"ULTRASND", "2a0,1,1,11"}}, "ULTRASND", "2a0,1,1,11"},
        {"asked in lower case", {{"BLASTER", "A220"}}, "blaster", "A220"},
        {"set in lower case", {{"blaster", "A240"}}, "BLASTER", "A240"},
        {"upper case entry wins", {{"blaster", "low"}, {"BLASTER", "up"}}, "BLASTER", "up"},
        {"prefix is not a match", {{"BLASTERX", "no"}}, "BLASTER", ""},
        {"an = in the value", {{"X", "a=b"}}, "X", "a=b"},
        {"cut to 255", {{"BLASTER", std::string(100000, 'v')}}, "BLASTER", std::string(255, 'v')},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted::Machine machine;
        machine.environment = c.environment;
        scripted::reset(machine);
        // At 300 bytes the buffer is larger than the longest value handed out, so the cut to 255
        // cannot be the buffer's doing. The filler shows which bytes were written.
        std::string value(300, '#');
        uint16_t length = 0;
        scripted::run([&] {
            length = dosEnvironmentValue(c.name, value.data(), static_cast<uint16_t>(value.size()));
        });
        EXPECT_EQ(value.substr(0, length), c.value);
        // Nothing beyond the value is touched (no terminator either).
        EXPECT_EQ(value.substr(length), std::string(300 - length, '#'));
    }
}

// The call is told of 4 bytes while the array has 6, so the last two catch a write past the
// capacity.
TEST(Environment, ValueIsCutToTheCallersCapacity) {
    scripted::Machine machine;
    machine.environment = {{"BLASTER", "A220 I5 D1"}};
    scripted::reset(machine);
    char value[6] = {'#', '#', '#', '#', '#', '#'};
    uint16_t length = 0;
    scripted::run([&] { length = dosEnvironmentValue("BLASTER", value, 4); });
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::string(value, 6), "A220##");
}

}  // namespace
