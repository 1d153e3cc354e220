// The emulated 8259 interrupt controller, as far as the PC uses it here: the
// keyboard's IRQ 1 with its request and in-service bits, the mask register
// at 21h, and the end-of-interrupt commands at 20h. No other device raises
// an interrupt.
#include <cstdint>

#include "platform/hosted/pc/pc.h"

namespace hosted {
namespace {

constexpr uint16_t PORT_PIC_COMMAND = 0x20;
constexpr uint16_t PORT_PIC_MASK = 0x21;

// OCW2: bits 5-7 are the command, bits 0-2 the level of a specific EOI.
constexpr uint8_t PIC_OCW2_MASK = 0xE0;
constexpr uint8_t PIC_NONSPECIFIC_EOI = 0x20;
constexpr uint8_t PIC_SPECIFIC_EOI = 0x60;
constexpr uint8_t PIC_LEVEL_MASK = 0x07;

constexpr uint8_t IRQ_KEYBOARD = 1;
constexpr uint8_t IRQ_KEYBOARD_BIT = 1 << IRQ_KEYBOARD;

struct InterruptController {
    bool keyboardRequested = false;
    bool keyboardInService = false;
    uint8_t mask = 0;
};

InterruptController controller;

}  // namespace

void powerOnInterruptController() {
    controller = InterruptController{};
}

bool keyboardInterruptOutstanding() {
    return controller.keyboardRequested || controller.keyboardInService;
}

bool keyboardInterruptRequested() {
    return controller.keyboardRequested;
}

void requestKeyboardInterrupt() {
    controller.keyboardRequested = true;
}

bool acceptKeyboardInterrupt() {
    if (!controller.keyboardRequested || (controller.mask & IRQ_KEYBOARD_BIT) != 0 ||
        controller.keyboardInService) {
        return false;
    }
    controller.keyboardRequested = false;
    controller.keyboardInService = true;
    return true;
}

void endKeyboardInterrupt() {
    controller.keyboardInService = false;
}

bool readInterruptControllerPort(uint16_t port, uint8_t& value) {
    switch (port) {
        case PORT_PIC_COMMAND:
            // The interrupt request register, as after OCW3 "read IRR".
            value = controller.keyboardRequested ? IRQ_KEYBOARD_BIT : 0;
            return true;
        case PORT_PIC_MASK:
            value = controller.mask;
            return true;
        default:
            return false;
    }
}

bool writeInterruptControllerPort(uint16_t port, uint8_t value) {
    switch (port) {
        case PORT_PIC_COMMAND:
            if ((value & PIC_OCW2_MASK) == PIC_NONSPECIFIC_EOI ||
                ((value & PIC_OCW2_MASK) == PIC_SPECIFIC_EOI &&
                 (value & PIC_LEVEL_MASK) == IRQ_KEYBOARD)) {
                endKeyboardInterrupt();
            }
            return true;
        case PORT_PIC_MASK:
            controller.mask = value;
            return true;
        default:
            return false;
    }
}

}  // namespace hosted
