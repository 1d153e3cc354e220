// What the page asks the machine about its keyboard for the keys it draws
// on the screen, which make their own repeats while they are held.
#include <emscripten.h>

#include "platform/hosted/machine.h"

extern "C" {

// The keyboard's repeat as the program last set it: the BIOS's delay code
// in the high byte, its rate code in the low one.
EMSCRIPTEN_KEEPALIVE int pageKeyRepeat() {
    const hosted::KeyRepeat repeat = hosted::keyRepeat();
    return repeat.delayCode << 8 | repeat.rateCode;
}
}
