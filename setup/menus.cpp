// Owns the five setting menus (device, sampling rate, port, IRQ, DMA
// channel), their item tables, and the rules by which a change of device
// brings that kind of card's usual resources along.
#include "setup/menus.h"

#include "screen/draw.h"
#include "setup/detect.h"
#include "setup/settings.h"

namespace {

constexpr unsigned DEVICE_ITEM_COUNT = 9;
constexpr unsigned DEVICE_KIND_COUNT = 8;  // device codes 0 to 7
constexpr unsigned RATE_ITEM_COUNT = 13;
constexpr unsigned SERIAL_PORT_ITEM_COUNT = 4;
constexpr unsigned PORT_ITEM_COUNT = 12;
constexpr unsigned IRQ_ITEM_COUNT = 12;
constexpr unsigned DMA_ITEM_COUNT = 6;

constexpr uint16_t SOUND_PORT_BASE = 0x200;
constexpr uint16_t SOUND_PORT_STEP = 0x10;

}  // namespace

// "ô" is 93h, "á" A0h, "í" A1h, "ó" A2h, "é" 82h and "·" FAh in code page
// 437; a literal is split where a hexadecimal escape meets a letter that
// would continue it.
constexpr char USE_PREVIOUS_LABEL[] = "Az el\x93z\x93 be\xA0ll\xA1t\xA0s haszn\xA0lata";

// The device labels put the dash at the 21st character, so that the status
// line lines up whichever card is chosen.
// clang-format off
constexpr ListItem deviceItems[] = {
    makeItem("SoundBlaster 16 ASP - Stereo",            0),
    makeItem("SoundBlaster 16 ASP - Mono",              1),
    makeItem("SoundBlaster Pro    - Stereo",            2),
    makeItem("SoundBlaster Pro    - Mono  ",            3),
    makeItem("SoundBlaster 2.0    - Mono  ",            4),
    makeItem("Gravis Ultrasound   - Stereo",            DEVICE_GUS),
    makeItem("PAS (SB emul\xA0" "ci\xA2" ")   - Mono",  6),
    makeItem("Nagy csend          - Kusso",             DEVICE_SILENCE),
    makeItem(USE_PREVIOUS_LABEL,                        NO_CHOICE),
};
// clang-format on
static_assert(sizeof(deviceItems) / sizeof(deviceItems[0]) == DEVICE_ITEM_COUNT,
              "devices 0 to 7 and the item that keeps the setting");

// clang-format off
constexpr uint8_t deviceKind[] = {
    KIND_BLASTER,  // 0 SoundBlaster 16 ASP, stereo
    KIND_BLASTER,  // 1 SoundBlaster 16 ASP, mono
    KIND_BLASTER,  // 2 SoundBlaster Pro, stereo
    KIND_BLASTER,  // 3 SoundBlaster Pro, mono
    KIND_BLASTER,  // 4 SoundBlaster 2.0, mono
    KIND_GUS,      // 5 Gravis Ultrasound
    KIND_BLASTER,  // 6 PAS in SB emulation
    KIND_SILENCE,  // 7 no sound
};
// clang-format on
static_assert(sizeof(deviceKind) / sizeof(deviceKind[0]) == DEVICE_KIND_COUNT &&
                  DEVICE_KIND_COUNT == DEVICE_UNSET,
              "one kind per device code 0 to 7, the codes that name a card");

// Values 38000 and 44000 are kept as their unsigned 16-bit patterns.
// clang-format off
constexpr ListItem rateItems[] = {
    makeItem(" 8000 386SX vagy Trident VGA",            8000),
    makeItem("10000          \xFA            ",         10000),
    makeItem("12000          \xFA            ",         12000),
    makeItem("14000          \xFA            ",         14000),
    makeItem("16000 386/25 \x82s ET-4000     ",         16000),
    makeItem("18000          \xFA            ",         18000),
    makeItem("20000          \xFA            ",         20000),
    makeItem("22000          \xFA            ",         22000),
    makeItem("26000          \xFA            ",         26000),
    makeItem("32000          \xFA            ",         32000),
    makeItem("38000          \xFA            ",         38000),
    makeItem("44000 486 vagy Pentium      ",            44000),
    makeItem(USE_PREVIOUS_LABEL,                        NO_CHOICE),
};
// clang-format on
static_assert(sizeof(rateItems) / sizeof(rateItems[0]) == RATE_ITEM_COUNT,
              "twelve rates and the item that keeps the setting");

constexpr bool rateLabelsLineUp() {
    for (unsigned i = 0; i + 1 < RATE_ITEM_COUNT; ++i) {
        if (rateItems[i].text.length != 28) {
            return false;
        }
    }
    return true;
}
static_assert(rateLabelsLineUp(), "every rate label is 28 characters");

// clang-format off
constexpr ListItem serialPortItems[] = {
    makeItem("3F8h (Serial Port COM1)",                 serialPorts[0].port),
    makeItem("2F8h (Serial Port COM2)",                 serialPorts[1].port),
    makeItem("3E8h (Serial Port COM3)",                 serialPorts[2].port),
    makeItem("2E8h (Serial Port COM4)",                 serialPorts[3].port),
};
// clang-format on
static_assert(sizeof(serialPortItems) / sizeof(serialPortItems[0]) == SERIAL_PORT_ITEM_COUNT &&
                  SERIAL_PORT_ITEM_COUNT == SERIAL_PORT_COUNT,
              "COM1 to COM4");

const ListItem& usePreviousItem = rateItems[RATE_ITEM_COUNT - 1];

namespace {

// The IRQ menu leaves out 6 (the floppy controller) and 9 (on an AT the line
// a card's IRQ 2 arrives on, which the menu offers as 2); the DMA menu leaves
// out 2 (the floppy controller) and 4 (the cascade of the two controllers).
constexpr uint8_t irqNumbers[] = {2, 3, 4, 5, 7, 8, 10, 11, 12, 13, 14, 15};
static_assert(sizeof(irqNumbers) == IRQ_ITEM_COUNT, "twelve IRQ lines");
constexpr uint8_t dmaChannels[] = {0, 1, 3, 5, 6, 7};
static_assert(sizeof(dmaChannels) == DMA_ITEM_COUNT, "six DMA channels");

// What a change to another kind of device puts into the record before the
// environment, if it applies, has its say.
struct KindDefaults {
    uint16_t port;
    uint16_t irq;
    bool setsDma;
    uint16_t dma;
    bool detects;  // runs detectFromEnvironment afterwards
};

constexpr unsigned KIND_COUNT = 3;
// clang-format off
constexpr KindDefaults kindDefaults[] = {
    // port               irq                sets dma  dma                 detects
    {BLASTER_START.port,  BLASTER_START.irq, true,     BLASTER_START.dma,  true},   // KIND_BLASTER
    {GUS_START.port,      GUS_START.irq,     false,    0,                  true},   // KIND_GUS
    {COM1.port,           COM1.irq,          false,    0,                  false},  // KIND_SILENCE
};
// clang-format on
static_assert(sizeof(kindDefaults) / sizeof(kindDefaults[0]) == KIND_COUNT,
              "one row per kind of device");
static_assert(KIND_BLASTER == 0 && KIND_GUS == 1 && KIND_SILENCE == 2,
              "the kinds index kindDefaults");

// A code outside 0 to 7 (an unset device, or a byte of a settings file this
// program did not write) has no kind; a choice made from it always counts
// as a change of kind.
constexpr uint8_t NO_KIND = 0xFF;

uint8_t kindOf(int8_t device) {
    return namesCard(device) ? deviceKind[device] : NO_KIND;
}

// The right-aligned two-character numbers of the IRQ and DMA labels.
void appendTwoDigits(CountedString<60>& label, uint8_t n) {
    if (n < 10) {
        appendChar(label, ' ');
    }
    appendUnsigned(label, n);
}

ListItem portItem(unsigned n) {
    const uint16_t port = static_cast<uint16_t>(SOUND_PORT_BASE + SOUND_PORT_STEP * n);
    ListItem item{};
    appendChars(item.text, "Port number 2");
    appendCounted(item.text, hexByte(static_cast<uint16_t>(SOUND_PORT_STEP * n)));
    appendChar(item.text, 'h');
    item.value = port;
    return item;
}

// "IRQ number  7", "DMA channel  1": the number right-aligned in two places.
ListItem numberedItem(const char* label, uint8_t n) {
    ListItem item{};
    appendChars(item.text, label);
    appendTwoDigits(item.text, n);
    item.value = n;
    return item;
}

void addAll(const ListItem* items, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        add(menuList, items[i], true);
    }
}

// Every setting menu clears the menu area and the list (startMenu), adds its
// items, runs the list from the current value and clears the area again
// (runMenu), so that a shorter list never shows the tail of a longer one.
void startMenu() {
    clearMenuArea();
    clear(menuList);
}

uint16_t runMenu(uint16_t current) {
    const uint16_t result = run(menuList, current);
    clearMenuArea();
    return result;
}

// The IRQ and DMA menus: an item for each line or channel, the item that
// keeps the setting, and the choice into `setting`.
template <unsigned Count>
void chooseNumbered(const char* label, const uint8_t (&numbers)[Count], uint16_t& setting) {
    startMenu();
    for (uint8_t n : numbers) {
        add(menuList, numberedItem(label, n), true);
    }
    add(menuList, usePreviousItem, true);
    const uint16_t result = runMenu(setting);
    if (result != NO_CHOICE) {
        setting = result;
    }
}

void switchKind(int8_t device, uint8_t kind) {
    settings.device = device;
    const KindDefaults& defaults = kindDefaults[kind];
    settings.port = defaults.port;
    settings.irq = defaults.irq;
    if (defaults.setsDma) {
        settings.dma = defaults.dma;
    }
    if (defaults.detects) {
        detectFromEnvironment(settings);
        // Detection may leave a device of its own choosing only for an unset
        // one; the user's choice stands in every case.
        settings.device = device;
    }
}

}  // namespace

void chooseDevice() {
    startMenu();
    addAll(deviceItems, DEVICE_ITEM_COUNT);
    const uint16_t result = runMenu(static_cast<uint16_t>(static_cast<int16_t>(settings.device)));
    if (result == NO_CHOICE) {
        return;
    }
    // Every value but NO_CHOICE in deviceItems is a device code 0 to 7.
    const int8_t chosen = static_cast<int8_t>(result);
    const uint8_t chosenKind = kindOf(chosen);
    if (chosenKind == NO_KIND) {
        return;
    }
    if (kindOf(settings.device) != chosenKind) {
        switchKind(chosen, chosenKind);
    } else {
        settings.device = chosen;
    }
}

void chooseRate() {
    if (!usesRateAndDma(settings.device)) {
        return;
    }
    startMenu();
    addAll(rateItems, RATE_ITEM_COUNT);
    const uint16_t result = runMenu(settings.rate);
    if (result != NO_CHOICE) {
        settings.rate = result;
    }
}

void choosePort() {
    if (settings.device == DEVICE_UNSET) {
        return;
    }
    const bool serial = settings.device == DEVICE_SILENCE;
    startMenu();
    if (serial) {
        addAll(serialPortItems, SERIAL_PORT_ITEM_COUNT);
    } else {
        for (unsigned n = 0; n < PORT_ITEM_COUNT; ++n) {
            add(menuList, portItem(n), true);
        }
    }
    add(menuList, usePreviousItem, true);
    const uint16_t result = runMenu(settings.port);
    if (result == NO_CHOICE) {
        return;
    }
    settings.port = result;
    // "No sound" still hands the player a serial port; COM1 and COM2 have
    // fixed IRQs, COM3 and COM4 share theirs and keep what the user set.
    if (serial && result == COM1.port) {
        settings.irq = COM1.irq;
    } else if (serial && result == COM2.port) {
        settings.irq = COM2.irq;
    }
}

void chooseIrq() {
    if (settings.device == DEVICE_UNSET) {
        return;
    }
    chooseNumbered("IRQ number ", irqNumbers, settings.irq);
}

void chooseDma() {
    if (!usesRateAndDma(settings.device) || settings.device == DEVICE_UNSET) {
        return;
    }
    chooseNumbered("DMA channel ", dmaChannels, settings.dma);
}
