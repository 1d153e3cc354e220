// The emulated PC's timer: channel 0 of the 8253 timer, counting down from
// 65 536 at 1 193 182 Hz (a 14.31818 MHz crystal divided by 12) and raising
// IRQ 0 each time it passes zero, and the BIOS's count of those ticks in its
// data area at 0040:006Ch, which the BIOS's int 8 handler raises by one and
// sets back to 0 when a day is full.
//
// The count is worked out from the PC's clock, not kept by an interrupt: the
// program never hooks IRQ 0, so the only thing it can see of the timer is
// this count, and a count taken from the clock is exact however late the
// program looks. It starts at 0 at power-on (midnight on this PC's clock).
#include <cstdint>

#include "platform/hosted/pc/pc.h"

namespace hosted {
namespace {

// 105/88 MHz, the PC's timer input (the colour burst crystal divided by 12).
constexpr int64_t TIMER_INPUT_NUMERATOR = 105000000;
constexpr int64_t TIMER_INPUT_DENOMINATOR = 88;
constexpr int64_t COUNTS_PER_TICK = 65536;
constexpr int64_t NANOSECONDS = 1000000000;
// The BIOS's count at midnight: 24 hours of ticks, as the BIOS counts them.
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

constexpr __int128 TICK_DIVISOR =
    static_cast<__int128>(TIMER_INPUT_DENOMINATOR) * COUNTS_PER_TICK * NANOSECONDS;

}  // namespace

uint64_t timerTicksAt(int64_t time) {
    if (time <= 0) {
        return 0;
    }
    return static_cast<uint64_t>(static_cast<__int128>(time) * TIMER_INPUT_NUMERATOR /
                                 TICK_DIVISOR);
}

int64_t timeOfTimerTick(uint64_t tick) {
    const __int128 scaled = static_cast<__int128>(tick) * TICK_DIVISOR;
    return static_cast<int64_t>((scaled + TIMER_INPUT_NUMERATOR - 1) / TIMER_INPUT_NUMERATOR);
}

}  // namespace hosted

// ---------------------------------------------------------------- platform.h: BIOS data area

uint16_t biosTickCount() {
    hosted::interruptiblePoint();
    const uint64_t ticks = hosted::timerTicksAt(hosted::machineTime());
    return static_cast<uint16_t>(ticks % hosted::TICKS_PER_DAY);
}
