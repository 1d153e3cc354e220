// Merging of alternating frames into the picture the eye sees.
#include "platform/hosted/terminal/phosphor.h"

#include <cstring>

namespace terminal {
namespace {

// Frames further apart than this are not seen together.
constexpr uint64_t MERGE_WINDOW_FRAMES = 2;

int directionOf(int from, int to) {
    return to > from ? 1 : (to < from ? -1 : 0);
}

}  // namespace

void resetPhosphor(Phosphor& phosphor) {
    // The stored frames stay in place but are not read while the count is 0; three differently
    // numbered frames must come in before any merge.
    phosphor.recentCount = 0;
    phosphor.haveEarlierStart = false;
}

bool seenPicture(Phosphor& phosphor, const hosted::Frame& frame, Picture& picture) {
    // A redraw under the same number must not shift the history: the step between the two frames
    // would become 0 and end the merging.
    if (phosphor.recentCount > 0 && phosphor.recent[0].number == frame.number) {
        phosphor.recent[0] = frame;
    } else {
        // Saved before recent[1] is overwritten below; only the start and number are needed from
        // this third frame back.
        if (phosphor.recentCount == 2) {
            phosphor.earlierStart = phosphor.recent[1].startAddress;
            phosphor.earlierNumber = phosphor.recent[1].number;
            phosphor.haveEarlierStart = true;
        }
        if (phosphor.recentCount >= 1) {
            phosphor.recent[1] = phosphor.recent[0];
        }
        phosphor.recent[0] = frame;
        if (phosphor.recentCount < 2) {
            ++phosphor.recentCount;
        }
    }
    // Filled even when the result is false, so the caller can show it either way.
    std::memcpy(picture, frame.cells, sizeof(Picture));
    if (phosphor.recentCount < 2 || !phosphor.haveEarlierStart) {
        return false;
    }
    const hosted::Frame& newer = phosphor.recent[0];
    const hosted::Frame& older = phosphor.recent[1];
    const int stepNow = directionOf(older.startAddress, newer.startAddress);
    const int stepBefore = directionOf(phosphor.earlierStart, older.startAddress);
    // Only directions count, not distances: starts 0, 4000, 0 step +1 then -1 and alternate; 0,
    // 80, 160 step +1 twice and do not.
    const bool alternating = stepNow != 0 && stepNow == -stepBefore;
    // The differences are compared unsigned, so a number that ran backwards looks huge and
    // prevents merging.
    if (!alternating || newer.number - older.number > MERGE_WINDOW_FRAMES ||
        older.number - phosphor.earlierNumber > MERGE_WINDOW_FRAMES) {
        return false;
    }
    for (int row = 0; row < hosted::SCREEN_ROWS; ++row) {
        for (int column = 0; column < hosted::SCREEN_COLUMNS; ++column) {
            // The newer frame wins wherever both are lit.
            if (!cellIsLit(picture[row][column]) && cellIsLit(older.cells[row][column])) {
                picture[row][column] = older.cells[row][column];
            }
        }
    }
    return true;
}

}  // namespace terminal
