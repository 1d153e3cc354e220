// Pacing the PC by the host's clock, and the frame logs (pacing.h).
#include "platform/hosted/pacing.h"

#include <cstdlib>

#include "platform/hosted/machine.h"

namespace hosted {
namespace {

constexpr int CELLS_PER_ROW = 80;
constexpr int SCAN_LINES_PER_ROW = 16;

}  // namespace

void Pacer::keyArrived(KeyEvent event, int64_t hostTime) {
    int64_t time = dueAt(hostTime);
    if (time < machineTime()) {
        time = machineTime();
    }
    if (!keys_.empty() && time < keys_.back().time) {
        time = keys_.back().time;
    }
    event.time = time;
    keys_.push_back(event);
}

bool Pacer::takeKey(int64_t deadline, KeyEvent& event) {
    if (keys_.empty() || (deadline >= 0 && keys_.front().time > deadline)) {
        return false;
    }
    event = keys_.front();
    keys_.pop_front();
    return true;
}

int topScanLine(const Frame& frame) {
    return frame.startAddress / CELLS_PER_ROW * SCAN_LINES_PER_ROW + frame.presetRowScan;
}

void FrameLogFile::open(const char* variable) {
    if (const char* path = std::getenv(variable); path != nullptr && path[0] != '\0') {
        file_ = std::fopen(path, "we");
        // A line at a time: a run ended by a signal leaves its log whole.
        if (file_ != nullptr) {
            std::setvbuf(file_, nullptr, _IOLBF, 0);
        }
    }
}

void FrameLogFile::shown(const Frame& frame, int64_t late, bool same, int64_t lag, int64_t at) {
    if (file_ == nullptr) {
        return;
    }
    if (same) {
        std::fprintf(file_, "frame %llu %d same %lld %lld\n",
                     static_cast<unsigned long long>(frame.number), topScanLine(frame),
                     static_cast<long long>(lag), static_cast<long long>(at));
    } else {
        std::fprintf(file_, "frame %llu %d %lld %lld %lld\n",
                     static_cast<unsigned long long>(frame.number), topScanLine(frame),
                     static_cast<long long>(late), static_cast<long long>(lag),
                     static_cast<long long>(at));
    }
}

void FrameLogFile::dropped(const Frame& frame, int64_t late, int64_t lag, int64_t at) {
    ++dropped_;
    if (file_ != nullptr) {
        std::fprintf(file_, "drop %llu %d %lld %lld %lld\n",
                     static_cast<unsigned long long>(frame.number), topScanLine(frame),
                     static_cast<long long>(late), static_cast<long long>(lag),
                     static_cast<long long>(at));
    }
}

void FrameLogFile::skipped(int64_t from, uint64_t frames) {
    if (file_ != nullptr) {
        std::fprintf(file_, "skip %lld %llu\n", static_cast<long long>(from),
                     static_cast<unsigned long long>(frames));
    }
}

void FrameLogFile::end(int code) {
    if (file_ != nullptr) {
        std::fprintf(file_, "end %d dropped %llu\n", code,
                     static_cast<unsigned long long>(dropped_));
        std::fclose(file_);
        file_ = nullptr;
    }
}

}  // namespace hosted
