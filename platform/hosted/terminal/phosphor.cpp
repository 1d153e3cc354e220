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

bool seenPicture(Phosphor& phosphor, const hosted::Frame& frame, const hosted::FrameCells& text,
                 Picture& picture) {
    if (phosphor.recentCount > 0 && phosphor.recent[0].frame.number == frame.number) {
        phosphor.recent[0] = SeenFrame{frame, text};
    } else {
        if (phosphor.recentCount == 2) {
            phosphor.earlierStart = phosphor.recent[1].frame.startAddress;
            phosphor.earlierNumber = phosphor.recent[1].frame.number;
            phosphor.haveEarlierStart = true;
        }
        if (phosphor.recentCount >= 1) {
            phosphor.recent[1] = phosphor.recent[0];
        }
        phosphor.recent[0] = SeenFrame{frame, text};
        if (phosphor.recentCount < 2) {
            ++phosphor.recentCount;
        }
    }
    std::memcpy(picture, text.cells, sizeof(Picture));
    if (phosphor.recentCount < 2 || !phosphor.haveEarlierStart) {
        return false;
    }
    const hosted::Frame& newer = phosphor.recent[0].frame;
    const hosted::Frame& older = phosphor.recent[1].frame;
    const hosted::FrameCells& olderText = phosphor.recent[1].text;
    const int stepNow = directionOf(older.startAddress, newer.startAddress);
    const int stepBefore = directionOf(phosphor.earlierStart, older.startAddress);
    const bool alternating = stepNow != 0 && stepNow == -stepBefore;
    if (!alternating || newer.number - older.number > MERGE_WINDOW_FRAMES ||
        older.number - phosphor.earlierNumber > MERGE_WINDOW_FRAMES) {
        return false;
    }
    for (int row = 0; row < hosted::SCREEN_ROWS; ++row) {
        for (int column = 0; column < hosted::SCREEN_COLUMNS; ++column) {
            if (!cellIsLit(picture[row][column]) && cellIsLit(olderText.cells[row][column])) {
                picture[row][column] = olderText.cells[row][column];
            }
        }
    }
    return true;
}

}  // namespace terminal
