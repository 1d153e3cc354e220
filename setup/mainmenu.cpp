// Owns the main menu: the first-run walk-through, the loop that dispatches
// to the setting menus and the info viewer, and the status line's text.
#include "setup/mainmenu.h"

#include "platform/platform.h"
#include "screen/draw.h"
#include "setup/menus.h"
#include "setup/settings.h"
#include "viewer/viewer.h"

namespace {

constexpr unsigned MAIN_MENU_ITEM_COUNT = 8;

constexpr uint16_t CHOICE_START = 0;
constexpr uint16_t CHOICE_DEVICE = 1;
constexpr uint16_t CHOICE_RATE = 2;
constexpr uint16_t CHOICE_PORT = 3;
constexpr uint16_t CHOICE_IRQ = 4;
constexpr uint16_t CHOICE_DMA = 5;
constexpr uint16_t CHOICE_INFO = 6;

// Positions (0-based) of the entries that only a Sound Blaster kind uses.
constexpr unsigned RATE_ENTRY = 2;
constexpr unsigned DMA_ENTRY = 5;

constexpr uint8_t EXIT_QUIT = 1;

constexpr uint8_t STATUS_LINE_WIDTH = 80;

}  // namespace

// clang-format off
constexpr ListItem mainMenuItems[MAIN_MENU_ITEM_COUNT] = {
    makeItem("A Skywhirl 7. ind\xA1t\xA0sa",           CHOICE_START),
    makeItem("A hangk\xA0rtya kiv\xA0laszt\xA0sa",     CHOICE_DEVICE),
    makeItem("Mintav\x82teli freqvencia",              CHOICE_RATE),
    makeItem("A hangk\xA0rtya portc\xA1me",            CHOICE_PORT),
    makeItem("A hangk\xA0rtya IRQ-ja",                 CHOICE_IRQ),
    makeItem("A hangk\xA0rtya DMA-ja",                 CHOICE_DMA),
    makeItem("A skywhirl 7-r\x93l",                    CHOICE_INFO),
    makeItem("Kil\x82p\x82s a dosba",                  NO_CHOICE),
};
// clang-format on
static_assert(sizeof(mainMenuItems) / sizeof(mainMenuItems[0]) == MAIN_MENU_ITEM_COUNT,
              "eight entries");

namespace {

// The values a first run starts the remaining menus on once a card is
// chosen, whatever the device menu and the environment left behind.
struct StartingValues {
    uint16_t dma;
    uint16_t irq;
    uint16_t port;
    uint16_t rate;
};
constexpr StartingValues GUS_START = {5, 11, 0x240, 44000};
constexpr StartingValues BLASTER_START = {1, 7, 0x220, 16000};

// The serial ports that "no sound" may name, by their usual pairs.
struct ComPort {
    uint16_t port;
    uint16_t irq;
    const char* suffix;
};
constexpr unsigned COM_PORT_COUNT = 4;
// clang-format off
constexpr ComPort comPorts[COM_PORT_COUNT] = {
    {0x3F8, 4, " (COM1)"},
    {0x2F8, 3, " (COM2)"},
    {0x3E8, 4, " (COM3)"},
    {0x2E8, 3, " (COM4)"},
};
// clang-format on
static_assert(sizeof(comPorts) / sizeof(comPorts[0]) == COM_PORT_COUNT, "COM1 to COM4");

// Codes 0 to 7 name a card of the device menu; anything else (the unset
// device, or a code from a settings file this program did not write) does
// not, and is never used to index deviceItems.
bool isChosenDevice(int8_t device) {
    return device >= 0 && device < DEVICE_UNSET;
}

bool usesRateAndDma(int8_t device) {
    return device != DEVICE_GUS && device != DEVICE_SILENCE;
}

void walkThrough() {
    // The device menu opens on "no sound", which also stays if the user
    // chooses nothing.
    settings.device = DEVICE_SILENCE;
    chooseDevice();
    if (settings.device == DEVICE_SILENCE) {
        return;
    }
    const StartingValues& start = settings.device == DEVICE_GUS ? GUS_START : BLASTER_START;
    settings.dma = start.dma;
    settings.irq = start.irq;
    settings.port = start.port;
    settings.rate = start.rate;
    chooseRate();
    choosePort();
    chooseIrq();
    chooseDma();
}

// The values the menus offer keep the text within 77 characters; values from
// the environment or a foreign settings file can run past the row's end, and
// are cut at column 79 rather than spill into the next row.
void showStatus() {
    Text255 status = describeSettings();
    if (status.length > STATUS_LINE_WIDTH) {
        status.length = STATUS_LINE_WIDTH;
    }
    drawStatusLine(status);
}

void appendPortAndIrq(Text255& text, const char* portLabel) {
    appendChars(text, portLabel);
    appendCounted(text, hexWord(settings.port));
    appendChars(text, "h, IRQ ");
    appendUnsigned(text, settings.irq);
}

}  // namespace

Text255 describeSettings() {
    Text255 text{};
    appendChars(text, "Device: ");
    if (!isChosenDevice(settings.device)) {
        appendChars(text, "unknown (code ");
        appendSigned(text, settings.device);
        appendChar(text, ')');
        return text;
    }
    appendCounted(text, deviceItems[settings.device].text);
    if (settings.device == DEVICE_GUS) {
        appendPortAndIrq(text, ", Port ");
    } else if (settings.device == DEVICE_SILENCE) {
        for (const ComPort& com : comPorts) {
            if (settings.port == com.port && settings.irq == com.irq) {
                appendChars(text, com.suffix);
                return text;
            }
        }
        appendPortAndIrq(text, ", Serial Port ");
    } else {
        appendChars(text, ", Rate = ");
        appendUnsigned(text, settings.rate);
        appendPortAndIrq(text, ", Port ");
        appendChars(text, ", DMA ");
        appendUnsigned(text, settings.dma);
    }
    return text;
}

void runMainMenu() {
    uint16_t choice = CHOICE_START;
    bool enabled[MAIN_MENU_ITEM_COUNT];
    for (bool& flag : enabled) {
        flag = true;
    }
    // A code that names no card is handled as a first run, so that the main
    // loop only ever sees a device the menus know.
    if (!isChosenDevice(settings.device)) {
        walkThrough();
    }
    for (;;) {
        showStatus();
        enabled[RATE_ENTRY] = usesRateAndDma(settings.device);
        enabled[DMA_ENTRY] = usesRateAndDma(settings.device);
        clear(menuList);
        for (unsigned i = 0; i < MAIN_MENU_ITEM_COUNT; ++i) {
            add(menuList, mainMenuItems[i], enabled[i]);
        }
        choice = run(menuList, choice);
        switch (choice) {
            case CHOICE_START:
                return;
            case CHOICE_DEVICE:
                chooseDevice();
                break;
            case CHOICE_RATE:
                chooseRate();
                break;
            case CHOICE_PORT:
                choosePort();
                break;
            case CHOICE_IRQ:
                chooseIrq();
                break;
            case CHOICE_DMA:
                chooseDma();
                break;
            case CHOICE_INFO:
                runInfoViewer();
                break;
            case NO_CHOICE:
                // Quitting skips the outro, the settings file and the
                // options file: the demo must not start.
                restoreTextMode();
                dosExit(EXIT_QUIT);
        }
    }
}
