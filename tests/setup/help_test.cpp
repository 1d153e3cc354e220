// The help text: its fixed paragraphs byte for byte, the shape of the
// greetings, and the exit code.
#include "setup/help.h"

#include <gtest/gtest.h>

#include "support.h"

namespace {

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find("\r\n", start);
        lines.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return lines;
        }
        start = end + 2;
    }
}

TEST(HelpText, FixedParagraphsGreetingsShapeAndExitCode) {
    scripted::reset(scripted::Machine{});
    scripted::Outcome out = scripted::run([] { showHelp(); });
    EXPECT_EQ(out.exitCode, 1);

    const std::string fixed =
        "\r\n"
        "     This demo detects the soundcard settings via the environment variables\r\n"
        "BLASTER and ULTRASND. If that fails, it will ask you.\r\n"
        "\r\n"
        "     After first running this demo, a file called skywhirl.cfg will contain\r\n"
        "the sound settings. Then you can execute the demo again, passing  something\r\n"
        "as a parameter, and the demo will run without going thru the setup process.\r\n"
        "This is useful in a slideshow, for example.\r\n"
        "\r\n";
    ASSERT_EQ(out.standardOutput.substr(0, fixed.size()), fixed);
    EXPECT_NE(out.standardOutput.back(), '\n') << "the cursor stays at the end of the last line";
    EXPECT_EQ(out.standardOutput.find('\n'), out.standardOutput.find("\r\n") + 1)
        << "every line end is CR LF";

    // After the fixed part: paragraph 3, an empty line, paragraph 4.
    std::vector<std::string> lines = splitLines(out.standardOutput.substr(fixed.size()));
    ASSERT_EQ(lines.size(), 6u + 1u + 7u);
    EXPECT_EQ(lines[6], "");
    struct Block {
        size_t first;
        size_t count;
    };
    for (Block b : {Block{0, 6}, Block{7, 7}}) {
        for (size_t i = 0; i < b.count; ++i) {
            const std::string& line = lines[b.first + i];
            if (i + 1 < b.count) {
                EXPECT_EQ(line.size(), 75u) << line;
            } else {
                EXPECT_LT(line.size(), 75u) << line;
                EXPECT_GT(line.size(), 0u);
            }
            EXPECT_NE(line.back(), ' ') << line;
            EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        }
        EXPECT_EQ(lines[b.first].substr(0, 6).find_first_not_of(' '), 5u)
            << "first line indented by five blanks: " << lines[b.first];
    }
}

}  // namespace
