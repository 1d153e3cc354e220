// Owns the main menu: the first-run walk-through, the loop that dispatches
// to the setting menus and the info viewer, and the status line's text.
#include "setup/mainmenu.h"

#include "common/exitcodes.h"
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

constexpr uint8_t STATUS_LINE_WIDTH = 80;

}  // namespace

// clang-format off
constexpr ListItem mainMenuItems[] = {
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

// "No sound" on a serial port with its usual IRQ names the port; each suffix
// belongs to serialPorts' entry of the same place.
constexpr const char* serialPortSuffixes[] = {
    " (COM1)",
    " (COM2)",
    " (COM3)",
    " (COM4)",
};
static_assert(sizeof(serialPortSuffixes) / sizeof(serialPortSuffixes[0]) == SERIAL_PORT_COUNT,
              "one suffix per serial port");

void walkThrough() {
    // The device menu opens on "no sound", which also stays if the user
    // chooses nothing.
    settings.device = DEVICE_SILENCE;
    chooseDevice();
    if (settings.device == DEVICE_SILENCE) {
        return;
    }
    // Whatever the device menu and the environment left behind, the
    // remaining menus start on the card's usual values.
    const CardStart& start = settings.device == DEVICE_GUS ? GUS_START : BLASTER_START;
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
    // Only a code that names a card indexes deviceItems.
    if (!namesCard(settings.device)) {
        appendChars(text, "unknown (code ");
        appendSigned(text, settings.device);
        appendChar(text, ')');
        return text;
    }
    appendCounted(text, deviceItems[settings.device].text);
    if (settings.device == DEVICE_GUS) {
        appendPortAndIrq(text, ", Port ");
    } else if (settings.device == DEVICE_SILENCE) {
        for (unsigned i = 0; i < SERIAL_PORT_COUNT; ++i) {
            if (settings.port == serialPorts[i].port && settings.irq == serialPorts[i].irq) {
                appendChars(text, serialPortSuffixes[i]);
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
    if (!namesCard(settings.device)) {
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
                dosExit(EXIT_DO_NOT_RUN);
        }
    }
}
