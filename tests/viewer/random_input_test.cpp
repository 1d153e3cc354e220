// Seeded random input for the info text and the viewer: files of line ends,
// end marks and text in every mix against a plain reference reading of the
// format, and keyboard bytes of every kind against the viewer's limits.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/hosted/scripted/scripted.h"
#include "tests/common/info_reference.h"
#include "viewer/infotext.h"
#include "viewer/viewer.h"

namespace {

// Mostly the bytes the format cares about, so that every pairing of them
// comes up; sometimes a long line, sometimes many short ones.
std::string randomFile(std::mt19937& random) {
    static const char special[] = {'\r', '\n', '\x1A', ' ', '-', ':', 'x'};
    std::uniform_int_distribution<int> length(0, 3000);
    std::uniform_int_distribution<int> pick(0, 99);
    std::uniform_int_distribution<int> any(0, 255);
    std::string file(static_cast<size_t>(length(random)), '\0');
    const int endMarkChance = pick(random) < 50 ? 0 : 1;  // half the files have none
    for (char& c : file) {
        const int p = pick(random);
        if (p < 12) {
            c = '\r';
        } else if (p < 18) {
            c = '\n';
        } else if (p < 18 + endMarkChance) {
            c = '\x1A';
        } else if (p < 40) {
            c = special[3 + p % 4];
        } else {
            c = static_cast<char>(any(random));
            if (c == '\x1A') {
                c = 'y';
            }
        }
    }
    return file;
}

TEST(RandomInfoFiles, LoadAsTheFormatSays) {
    std::mt19937 random(20240607);
    scripted::TempFolder folder;
    for (int round = 0; round < 300; ++round) {
        const std::string file = randomFile(random);
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << file.size() << " bytes");
        folder.write("SKYWHIRL.NFO", file);
        scripted::reset(scripted::Machine{});
        const scripted::Outcome out = scripted::run([] { loadInfoText(); });
        ASSERT_EQ(out.exitCode, scripted::RETURNED);
        const std::vector<std::string> expected = reference::infoLines(file);
        ASSERT_EQ(infoLineCount, static_cast<int16_t>(2 + expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(std::string(infoText[3 + i].chars, infoText[3 + i].length), expected[i])
                << "entry " << 3 + i;
        }
    }
}

// Any bytes at any frames: the text never leaves its limits, the run ends
// at the Esc that follows them, and the display comes back to line 0.
TEST(RandomKeyboardBytes, KeepTheTextWithinItsLimits) {
    std::mt19937 random(19930401);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> gap(0, 6);
    std::uniform_int_distribution<int> burst(1, 4);
    std::uniform_int_distribution<int> entries(3, 200);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const int count = entries(random);
        for (int i = 1; i <= count; ++i) {
            infoText[i] = makeCounted<80>("   some text");
        }
        infoLineCount = static_cast<int16_t>(count);
        infoScrollLine = 800;
        pendingScanCode = 0;
        const int drawn = count < 154 ? count : 154;
        const int upper = (drawn + 24) * 16 > 800 ? (drawn + 24) * 16 : 800;

        scripted::reset(scripted::Machine{});
        uint64_t frame = 150;  // from well inside the scroll-in
        for (int events = 0; events < 300; ++events) {
            std::vector<uint8_t> bytes;
            for (int n = burst(random); n > 0; --n) {
                uint8_t b = static_cast<uint8_t>(byte(random));
                if (b == 0x01 || b == 0x1C) {
                    b = 0x51;  // Esc and Enter come at the end
                }
                bytes.push_back(b);
            }
            scripted::sendScanCodesAtFrame(frame, bytes);
            frame += static_cast<uint64_t>(gap(random));
        }
        scripted::sendScanCodesAtFrame(frame + 1, {0x01});

        size_t first = 0;
        const scripted::Outcome out = scripted::run([&] {
            first = scripted::frameLog().size();
            runInfoViewer();
        });
        ASSERT_EQ(out.exitCode, scripted::RETURNED);
        const auto& log = scripted::frameLog();
        ASSERT_GT(log.size(), first);
        EXPECT_GT(log.back().number, frame);  // the viewer lasted until the Esc
        // Nothing above the upper limit, ever; nothing below 800 between the
        // scroll-in and the scroll-out, which never show more than they pass.
        for (size_t i = first; i < log.size(); ++i) {
            const int line = log[i].startAddress / 80 * 16 + log[i].presetRowScan;
            ASSERT_LE(line, upper) << "frame " << i - first;
        }
        EXPECT_GE(infoScrollLine, 800);
        EXPECT_LE(infoScrollLine, upper);
        const auto& last = log.back();
        EXPECT_EQ(last.startAddress, 0);
        EXPECT_EQ(last.presetRowScan, 0);
    }
}

}  // namespace
