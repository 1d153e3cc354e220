// The start-up sequence of setup, from the modules' start-up to the exit code:
// 0 when the options file has been written and the demo may start, 1 when it
// must not.
#include "setup/startup.h"

#include "checks/checks.h"
#include "checks/infocheck.h"
#include "checks/prompt.h"
#include "common/exitcodes.h"
#include "platform/platform.h"
#include "screen/draw.h"
#include "screen/list.h"
#include "screen/logo.h"
#include "screen/primitives.h"
#include "setup/help.h"
#include "setup/mainmenu.h"
#include "setup/options.h"
#include "setup/settings.h"
#include "viewer/infotext.h"

namespace {

constexpr uint8_t COMMAND_TAIL_CAPACITY = 127;
// Characters up to the blank separate parameters (tabs, control characters).
constexpr uint8_t LAST_SEPARATOR = 0x20;

constexpr char BANNER[] =
    "Skywhirl 7 sound setup, by the Nightjar Collective\r\n"
    "   Use SETUP /? to see the help text.\r\n"
    "\r\n";

constexpr char CONTINUE_PROMPT[] = " Continue anyway? (y/N) ";

// The shape the BIOS gives the cursor in mode 3 (it scales these lines of the
// 8-line cell to the VGA's 16), and the shape that hides it.
constexpr uint8_t CURSOR_USUAL_START = 6;
constexpr uint8_t CURSOR_USUAL_END = 7;

struct MachineCheck {
    const char* message;
    const char* farewell;
    // has386 hides the cursor; a program ending right after its prompt must
    // not leave the console without one.
    bool showsCursorOnFarewell;
};

constexpr MachineCheck VGA_CHECK = {
    "I think you don't have the required VGA card.\r\n",
    "Go buy a cool ET-4000 or something like that.\r\n",
    false,
};
constexpr MachineCheck PROCESSOR_CHECK = {
    "I can't find a 386SX or higher in your machine. I need one.\r\n",
    "Have a sad DOS (without a 386 it sure will be).\r\n",
    true,
};

struct CommandLine {
    char text[COMMAND_TAIL_CAPACITY];
    uint8_t length;
};

CommandLine readCommandLine() {
    CommandLine line{};
    line.length = dosCommandTail(line.text, COMMAND_TAIL_CAPACITY);
    return line;
}

bool isSeparator(char c) {
    return static_cast<uint8_t>(c) <= LAST_SEPARATOR;
}

bool hasParameter(const CommandLine& line) {
    for (uint8_t i = 0; i < line.length; ++i) {
        if (!isSeparator(line.text[i])) {
            return true;
        }
    }
    return false;
}

char upperCase(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Every parameter, every character: "/x /?" asks for help as "/?" does, and
// so does any word with an h in it.
bool asksForHelp(const CommandLine& line) {
    for (uint8_t i = 0; i < line.length; ++i) {
        char c = line.text[i];
        if (!isSeparator(c) && (c == '?' || upperCase(c) == 'H')) {
            return true;
        }
    }
    return false;
}

void askToContinue(const MachineCheck& check) {
    // A prompt answered with yes just before (the display's, then the
    // processor's) is still on this line.
    wipePromptLine();
    writeText(check.message);
    writeText(CONTINUE_PROMPT);
    if (answeredYes()) {
        return;
    }
    writeText("\r\n");
    writeText(check.farewell);
    if (check.showsCursorOnFarewell) {
        biosSetCursorShape(CURSOR_USUAL_START, CURSOR_USUAL_END);
    }
    dosExit(EXIT_DO_NOT_RUN);
}

}  // namespace

void runSetup() {
    buildMotionTable();
    clear(menuList);
    loadInfoText();

    writeText(BANNER);
    CommandLine commandLine = readCommandLine();
    if (asksForHelp(commandLine)) {
        showHelp();
    }
    checkInfoFile();
    loadSettings();
    probeDiskSpace();

    bool unattended = hasParameter(commandLine) && settingsRead;
    if (!unattended) {
        if (!hasVga()) {
            askToContinue(VGA_CHECK);
        }
        if (!has386()) {
            askToContinue(PROCESSOR_CHECK);
        }
        initTextScreen();
        showIntro();
        runMainMenu();
        showOutro();
        restoreTextMode();
        saveSettings();
    }
    writeOptionsFile();
    dosExit(EXIT_DEMO_MAY_RUN);
}
