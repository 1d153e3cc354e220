// The help text that `setup /?` prints: how the settings are found, how to
// run the demo unattended, and the makers' greetings.
#include "setup/help.h"

#include <stdint.h>

#include "common/exitcodes.h"
#include "common/text.h"
#include "platform/platform.h"

namespace {

constexpr unsigned HELP_WIDTH = 75;
constexpr char LINE_END[] = "\r\n";

struct Paragraph {
    const char* const* lines;
    unsigned lineCount;
};

constexpr const char* PARAGRAPH_ENVIRONMENT[] = {
    "     This demo detects the soundcard settings via the environment variables",
    "BLASTER and ULTRASND. If that fails, it will ask you.",
};

constexpr const char* PARAGRAPH_UNATTENDED[] = {
    "     After first running this demo, a file called skywhirl.cfg will contain",
    "the sound settings. Then you can execute the demo again, passing  something",
    "as a parameter, and the demo will run without going thru the setup process.",
    "This is useful in a slideshow, for example.",
};

// clang-format off
// Justified to the full width, as the other paragraphs are; code page 437
// (\242 is \xA2, written in octal because an "f" follows it).
constexpr const char* PARAGRAPH_PEOPLE[] = {
    "     Personal  greetings go to Dorka Fenyvesi, Ambrus Kelle, Lotti Marczin,",
    "Vilmos  \x99rsi,  Zs\242fi  Retkes,  Gerg\x93  P\xA0lka,  Tibor  \"Cricket\"  Halasi  and",
    "to  everybody  else  who  helped  us develop Loomtracker, our music editor,",
    "with  bug  reports,  test  songs, late-night phone calls and strong coffee.",
    "Special  greetings  to  the  makers  of  the  Reedplay  module player: your",
    "player showed us that it could be done, and on a 386SX too.",
};

constexpr const char* PARAGRAPH_GROUPS[] = {
    "     Group  greetings  to  Amber  Lighthouse, Pixelfen, Orchard Static, the",
    "Wednesday  Club,  Copperwick,  Nine  Bells,  Driftglass,  Saltmarsh Coders,",
    "Hollow  Pine,  Mistral  Cartel,  the  Bluebottle Bureau, Quarry Lads, Paper",
    "Kite,  Fennel  Street,  Tin  Heron,  Goulash  Engine,  Night  Ferry, Velvet",
    "Raster,  Lantern  Moths,  Brass  Otter  and Kettle Logic. If you are not on",
    "this  list  and  think  you  should  be,  take  a pen and write yourself in",
    "here: ...................................",
};
// clang-format on

template <unsigned N>
constexpr Paragraph paragraph(const char* const (&lines)[N]) {
    return Paragraph{lines, N};
}

constexpr unsigned PARAGRAPH_COUNT = 4;
constexpr Paragraph helpText[] = {
    paragraph(PARAGRAPH_ENVIRONMENT),
    paragraph(PARAGRAPH_UNATTENDED),
    paragraph(PARAGRAPH_PEOPLE),
    paragraph(PARAGRAPH_GROUPS),
};
static_assert(sizeof(helpText) / sizeof(helpText[0]) == PARAGRAPH_COUNT, "four paragraphs");

constexpr unsigned textLength(const char* text) {
    unsigned n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

constexpr bool fitsWidth(const Paragraph& p) {
    for (unsigned i = 0; i < p.lineCount; ++i) {
        if (textLength(p.lines[i]) > HELP_WIDTH) {
            return false;
        }
    }
    return true;
}

// A paragraph set as a block: every line but the last fills the width, the
// last is shorter, and the first is indented by five blanks.
constexpr bool isJustifiedBlock(const Paragraph& p, unsigned lineCount) {
    if (p.lineCount != lineCount) {
        return false;
    }
    for (unsigned i = 0; i + 1 < p.lineCount; ++i) {
        if (textLength(p.lines[i]) != HELP_WIDTH) {
            return false;
        }
    }
    const char* first = p.lines[0];
    bool indented = first[0] == ' ' && first[1] == ' ' && first[2] == ' ' && first[3] == ' ' &&
                    first[4] == ' ' && first[5] != ' ';
    return indented && textLength(p.lines[p.lineCount - 1]) < HELP_WIDTH;
}

static_assert(fitsWidth(helpText[0]) && fitsWidth(helpText[1]) && fitsWidth(helpText[2]) &&
                  fitsWidth(helpText[3]),
              "no help line is wider than 75 characters");
static_assert(textLength(PARAGRAPH_UNATTENDED[0]) == HELP_WIDTH, "the settings file line");
static_assert(isJustifiedBlock(helpText[2], 6), "the people's greetings: six lines");
static_assert(isJustifiedBlock(helpText[3], 7), "the groups' greetings: seven lines");

}  // namespace

void showHelp() {
    for (unsigned p = 0; p < PARAGRAPH_COUNT; ++p) {
        // An empty line in front of every paragraph; the cursor stays at the
        // end of the last one.
        writeText(LINE_END);
        for (unsigned i = 0; i < helpText[p].lineCount; ++i) {
            if (i > 0) {
                writeText(LINE_END);
            }
            writeText(helpText[p].lines[i]);
        }
        if (p + 1 < PARAGRAPH_COUNT) {
            writeText(LINE_END);
        }
    }
    dosExit(EXIT_DO_NOT_RUN);
}
