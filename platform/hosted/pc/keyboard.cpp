// The emulated keyboard and its BIOS: the keyboard controller's queue of
// bytes and its output buffer at port 60h, system control port B at 61h,
// the synthesised key releases (break codes) for front ends that report none, the BIOS's
// int 9 handler and its key buffer, and int 16h.
//
// Keys come from the front end as key events; the controller turns them into
// the set 1 bytes a PC keyboard sends (E0h, make, break) and hands them to
// the program one at a time, each with IRQ 1, as a real controller does.
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/hosted/pc/pc.h"
#include "platform/hosted/us_keyboard.h"

namespace hosted {
namespace {

constexpr uint16_t PORT_KEYBOARD_DATA = 0x60;
constexpr uint16_t PORT_SYSTEM_CONTROL_B = 0x61;
constexpr uint16_t PORT_KEYBOARD_STATUS = 0x64;

constexpr uint8_t KEYBOARD_STATUS_OUTPUT_FULL = 0x01;
constexpr uint8_t KEYBOARD_STATUS_SYSTEM = 0x04;
constexpr uint8_t KEYBOARD_STATUS_UNINHIBITED = 0x10;

constexpr uint8_t SCAN_EXTENDED_PREFIX = 0xE0;
constexpr uint8_t SCAN_BREAK_BIT = 0x80;

// The keypad from Home to Del, as cursor keys (NumLock off).
constexpr uint8_t SCAN_KEYPAD_FIRST = SCAN_HOME;
constexpr uint8_t SCAN_KEYPAD_LAST = SCAN_DELETE;

constexpr int BIOS_BUFFER_SLOTS = 16;  // one slot is always free, as in the BIOS
constexpr int64_t MADE_UP_HOLD_NS = 50 * 1000 * 1000;
constexpr int64_t INPUT_POLL_INTERVAL_NS = 1000 * 1000;
constexpr int MAX_KEYS_PER_POLL = 16;
constexpr int MAX_MADE_UP_BREAKS = 8;

// A keyboard's own repeat from power-on: 500 ms, then 10.9 a second.
constexpr uint8_t POWER_ON_REPEAT_DELAY_CODE = 1;
constexpr uint8_t POWER_ON_REPEAT_RATE_CODE = 0x0B;
constexpr uint8_t REPEAT_DELAY_BITS = 0x03;
constexpr uint8_t REPEAT_RATE_BITS = 0x1F;

struct KeyboardByte {
    uint8_t byte;
    // The key word the BIOS stores for this make code (0: none, as for a
    // key the BIOS files nothing for with these shift keys), or, for raw
    // bytes from a test, a word the BIOS works out from the scan code.
    uint16_t biosKey;
    bool translate;
};

// A break the keyboard will send for a front end that reports no releases.
struct SynthesisedRelease {
    int64_t time;
    uint8_t scanCode;
    bool extended;
};

struct Keyboard {
    // The controller.
    std::deque<KeyboardByte> queue;
    uint8_t output = 0;
    uint16_t outputKey = 0;
    bool outputTranslate = false;
    bool outputFull = false;
    uint8_t systemControlB = 0;
    std::vector<SynthesisedRelease> synthesisedReleases;
    int64_t lastInputPoll = 0;
    bool inputPolled = false;

    // The BIOS.
    uint16_t biosBuffer[BIOS_BUFFER_SLOTS] = {};
    int biosHead = 0;
    int biosTail = 0;
    bool biosExtendedPrefix = false;
    bool biosShift = false;
    bool biosWaiting = false;

    // The keyboard's repeat as the BIOS last set it.
    KeyRepeat repeat{POWER_ON_REPEAT_DELAY_CODE, POWER_ON_REPEAT_RATE_CODE};
};

Keyboard keyboard;

// The key word the BIOS files for a make code that arrived without one (raw
// bytes from a test); 0 for a key it files nothing for.
uint16_t translateScanCode(uint8_t scanCode, bool shift) {
    if (const CharacterKey* key = keyWithMakeCode(scanCode)) {
        return static_cast<uint16_t>(scanCode << 8 |
                                     static_cast<uint8_t>(shift ? key->shifted : key->normal));
    }
    if ((scanCode >= SCAN_F1 && scanCode <= SCAN_F10) ||
        (scanCode >= SCAN_KEYPAD_FIRST && scanCode <= SCAN_KEYPAD_LAST) || scanCode == SCAN_F11 ||
        scanCode == SCAN_F12) {
        return static_cast<uint16_t>(biosScanOfMakeCode(scanCode) << 8);
    }
    return 0;
}

// ---------------------------------------------------------------- the controller

void queueKeyboardByte(uint8_t byte, uint16_t biosKey, bool translate = false) {
    keyboard.queue.push_back(KeyboardByte{byte, biosKey, translate});
}

void queueBreak(uint8_t scanCode, bool extended) {
    if (extended) {
        queueKeyboardByte(SCAN_EXTENDED_PREFIX, 0);
    }
    queueKeyboardByte(static_cast<uint8_t>(scanCode | SCAN_BREAK_BIT), 0);
}

void queueDueBreaks(int64_t upTo) {
    std::vector<SynthesisedRelease>& breaks = keyboard.synthesisedReleases;
    for (size_t i = 0; i < breaks.size();) {
        if (breaks[i].time <= upTo) {
            queueBreak(breaks[i].scanCode, breaks[i].extended);
            breaks.erase(breaks.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

int64_t earliestSynthesisedRelease() {
    int64_t earliest = -1;
    for (const SynthesisedRelease& pending : keyboard.synthesisedReleases) {
        if (earliest < 0 || pending.time < earliest) {
            earliest = pending.time;
        }
    }
    return earliest;
}

// The break of a key pressed on a front end that reports no releases: the
// key is taken as held for about as long as a person holds one, and its
// break is queued when that time is up (queueDueBreaks), or at once when the
// next key goes down or the same key comes again.
void makeUpBreak(const KeyEvent& event) {
    std::vector<SynthesisedRelease>& breaks = keyboard.synthesisedReleases;
    if (static_cast<int>(breaks.size()) >= MAX_MADE_UP_BREAKS) {
        queueDueBreaks(INT64_MAX);
    }
    breaks.push_back(
        SynthesisedRelease{machineTime() + MADE_UP_HOLD_NS, event.scanCode, event.extended});
}

void acceptKey(const KeyEvent& event) {
    std::vector<SynthesisedRelease>& breaks = keyboard.synthesisedReleases;
    for (size_t i = 0; i < breaks.size(); ++i) {
        if (breaks[i].scanCode == event.scanCode && breaks[i].extended == event.extended) {
            breaks.erase(breaks.begin() + static_cast<long>(i));
            break;
        }
    }
    if (event.kind == KeyEvent::RELEASE) {
        queueBreak(event.scanCode, event.extended);
        return;
    }
    const bool synthesiseReleases = !frontEnd().reportsReleases();
    if (synthesiseReleases) {
        // A terminal tells nothing about overlapping keys: take the earlier
        // key as released before this one went down, as people type.
        queueDueBreaks(INT64_MAX);
    }
    if (event.extended) {
        queueKeyboardByte(SCAN_EXTENDED_PREFIX, 0);
    }
    queueKeyboardByte(event.scanCode, event.biosKey);
    if (synthesiseReleases) {
        makeUpBreak(event);
    }
}

void pollInput() {
    int64_t now = machineTime();
    if (keyboard.inputPolled && now - keyboard.lastInputPoll < INPUT_POLL_INTERVAL_NS) {
        return;
    }
    keyboard.inputPolled = true;
    keyboard.lastInputPoll = now;
    KeyEvent event{};
    for (int i = 0; i < MAX_KEYS_PER_POLL && frontEnd().waitForKey(now, event); ++i) {
        acceptKey(event);
    }
}

// ---------------------------------------------------------------- the BIOS's key buffer

bool biosBufferEmpty() {
    return keyboard.biosHead == keyboard.biosTail;
}

void biosBufferPut(uint16_t key) {
    int next = (keyboard.biosTail + 1) % BIOS_BUFFER_SLOTS;
    if (next == keyboard.biosHead) {
        return;  // full: the BIOS beeps and drops the key
    }
    keyboard.biosBuffer[keyboard.biosTail] = key;
    keyboard.biosTail = next;
}

}  // namespace

// ---------------------------------------------------------------- for the other parts

void powerOnKeyboard() {
    keyboard = Keyboard{};
}

KeyRepeat keyRepeat() {
    return keyboard.repeat;
}

void takeKeys() {
    pollInput();
    queueDueBreaks(machineTime());
}

void sleepUntil(int64_t deadline, Wait waitingFor) {
    if (waitingFor != Wait::TIMER) {
        skipFramesWhenFarBehind();
    }
    const int64_t release = earliestSynthesisedRelease();
    if (release >= 0 && (deadline < 0 || release < deadline)) {
        deadline = release;
    }
    const int64_t display = displayDeadline(true, deadline);
    if (display >= 0 && (deadline < 0 || display < deadline)) {
        deadline = display;
    }
    if (deadline >= 0 && deadline < machineTime()) {
        deadline = machineTime();
    }
    KeyEvent event{};
    if (frontEnd().waitForKey(deadline, event)) {
        // A key is taken at its own time, which lies within the wait.
        advanceClock(deadline >= 0 && event.time > deadline ? deadline : event.time);
        acceptKey(event);
    } else {
        // A front end may wake the machine before its deadline (a signal, a
        // raw byte due at a retrace): the clock goes as far as the host's.
        const int64_t reached = frontEnd().due();
        advanceClock(deadline >= 0 && reached > deadline ? deadline : reached);
    }
    queueDueBreaks(machineTime());
}

void loadKeyboardOutput() {
    if (keyboard.outputFull || keyboardInterruptOutstanding() || keyboard.queue.empty()) {
        return;
    }
    keyboard.output = keyboard.queue.front().byte;
    keyboard.outputKey = keyboard.queue.front().biosKey;
    keyboard.outputTranslate = keyboard.queue.front().translate;
    keyboard.queue.pop_front();
    keyboard.outputFull = true;
    requestKeyboardInterrupt();
}

void biosKeyboardHandler() {
    uint8_t byte = keyboard.output;
    uint16_t key = keyboard.outputKey;
    keyboard.outputFull = false;
    if (byte == SCAN_EXTENDED_PREFIX) {
        keyboard.biosExtendedPrefix = true;
    } else {
        uint8_t code = byte & static_cast<uint8_t>(~SCAN_BREAK_BIT);
        bool make = (byte & SCAN_BREAK_BIT) == 0;
        if (code == SCAN_LEFT_SHIFT || code == SCAN_RIGHT_SHIFT) {
            if (!keyboard.biosExtendedPrefix) {
                keyboard.biosShift = make;
            }
        } else if (make) {
            if (keyboard.outputTranslate) {
                key = translateScanCode(code, keyboard.biosShift);
            }
            if (key != 0) {
                biosBufferPut(key);
            }
        }
        keyboard.biosExtendedPrefix = false;
    }
    endKeyboardInterrupt();
}

bool readKeyboardPort(uint16_t port, uint8_t& value) {
    switch (port) {
        case PORT_KEYBOARD_DATA:
            keyboard.outputFull = false;
            value = keyboard.output;
            return true;
        case PORT_SYSTEM_CONTROL_B:
            value = keyboard.systemControlB;
            return true;
        case PORT_KEYBOARD_STATUS:
            value = static_cast<uint8_t>((keyboard.outputFull ? KEYBOARD_STATUS_OUTPUT_FULL : 0) |
                                         KEYBOARD_STATUS_SYSTEM | KEYBOARD_STATUS_UNINHIBITED);
            return true;
        default:
            return false;
    }
}

bool writeKeyboardPort(uint16_t port, uint8_t value) {
    if (port != PORT_SYSTEM_CONTROL_B) {
        return false;
    }
    keyboard.systemControlB = value;
    return true;
}

// ---------------------------------------------------------------- machine.h

bool biosWaitingForKey() {
    return keyboard.biosWaiting && biosBufferEmpty();
}

bool keyboardHoldsKeys() {
    // Words in the BIOS buffer count only while the BIOS takes the keys: a
    // program with its own handler on vector 9 waits for keys through that
    // handler, and those words cannot reach it there.
    return !keyboard.queue.empty() || keyboard.outputFull || keyboardInterruptRequested() ||
           !keyboard.synthesisedReleases.empty() ||
           (biosOwnsKeyboardVector() && !biosBufferEmpty());
}

void keyboardBytes(const std::vector<uint8_t>& bytes) {
    for (uint8_t byte : bytes) {
        queueKeyboardByte(byte, 0, true);
    }
}

}  // namespace hosted

// ---------------------------------------------------------------- platform.h: BIOS keyboard (int
// 16h)

uint16_t biosReadKey() {
    hosted::interruptiblePoint();
    hosted::Keyboard& keyboard = hosted::keyboard;
    // int 16h enables interrupts while it waits; its IRET restores IF.
    bool savedInterrupts = hosted::interruptsEnabled();
    hosted::setInterruptFlag(true);
    if (hosted::biosBufferEmpty()) {
        hosted::serviceInterrupts();
    }
    if (hosted::biosBufferEmpty()) {
        if (!hosted::biosOwnsKeyboardVector()) {
            hosted::fault(
                "the program waits for a BIOS key while its own keyboard handler is on vector "
                "9: no key can reach the BIOS");
        }
        keyboard.biosWaiting = true;
        while (hosted::biosBufferEmpty()) {
            hosted::sleepUntil(-1, hosted::Wait::KEY);
            hosted::interruptiblePoint();
        }
        keyboard.biosWaiting = false;
    }
    hosted::setInterruptFlag(savedInterrupts);
    uint16_t key = keyboard.biosBuffer[keyboard.biosHead];
    keyboard.biosHead = (keyboard.biosHead + 1) % hosted::BIOS_BUFFER_SLOTS;
    return key;
}

void biosSetTypematic(uint8_t delayCode, uint8_t rateCode) {
    hosted::interruptiblePoint();
    // A terminal's own repeat rate cannot be set from here; the setting is
    // recorded, for a front end whose keys repeat by themselves.
    hosted::keyboard.repeat =
        hosted::KeyRepeat{static_cast<uint8_t>(delayCode & hosted::REPEAT_DELAY_BITS),
                          static_cast<uint8_t>(rateCode & hosted::REPEAT_RATE_BITS)};
    if (hosted::Probe* probe = hosted::attachedProbe()) {
        probe->typematicSet(delayCode, rateCode);
    }
}
