// Pacing the PC's own clock by the host's, for the front ends that people
// watch (the terminal, the window, the page). The machine's time is its own
// and moves only while the program waits (machine.h); a pacer lets it move
// no faster than the host's clock: each wait sleeps until its deadline is
// due on the host, and a wait whose deadline is already past (the host was
// busy, the PC is behind) returns at once, so that the PC runs on without
// sleeping until it has caught up. Nothing is lost on the way: every frame
// of machine time is still a frame, and keys are stamped with the machine
// time their host moment maps to, so that they keep their order against
// the frames however far behind the PC runs.
//
// A frame log, when a front end keeps one, has a line for each frame the
// display presented and for each skip of machine time (docs/emulated-pc.md,
// "Frame logs").
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>

#include "platform/hosted/frontend.h"

namespace hosted {

class Pacer {
public:
    // Machine time 0 (power-on) is host time `hostNow`.
    void start(int64_t hostNow) {
        origin_ = hostNow;
        keys_.clear();
    }

    // The machine time the host's clock has reached at host time `hostTime`.
    int64_t dueAt(int64_t hostTime) const { return hostTime - origin_; }
    // The host time at which machine time `time` is due.
    int64_t hostTimeOf(int64_t time) const { return origin_ + time; }

    // A key the host delivered at `hostTime`: it reaches the PC's keyboard
    // at the machine time that moment maps to, and never before a key that
    // came earlier.
    void keyArrived(KeyEvent event, int64_t hostTime);

    // The next key, if the machine's clock may reach its time by `deadline`
    // (negative: whenever it comes).
    bool takeKey(int64_t deadline, KeyEvent& event);

    bool holdsKeys() const { return !keys_.empty(); }

private:
    int64_t origin_ = 0;
    std::deque<KeyEvent> keys_;
};

// The frame log of a front end that keeps one in a file. Each line names
// the machine frame (Frame::number) and its top scan line; times are
// nanoseconds, AT the host's clock when the line was written.
//   frame N LINE LATE LAG AT  the picture reached the screen LATE after the
//                             frame's start was due on the host's clock
//                             ("same": the screen already showed it), and
//                             the machine's time lagged the host's by LAG
//   drop N LINE LATE LAG AT   the picture was not shown: the next frame was
//                             already due before it could be
//   skip FROM FRAMES        machine time fell too far behind and moved on
//                           by FRAMES whole frames from machine time FROM
//   end CODE dropped D      the program ended with CODE; D pictures dropped
class FrameLogFile {
public:
    // Opens the file named by environment variable `variable`, if set.
    void open(const char* variable);
    bool on() const { return file_ != nullptr; }
    void shown(const Frame& frame, int64_t late, bool same, int64_t lag, int64_t at);
    void dropped(const Frame& frame, int64_t late, int64_t lag, int64_t at);
    void skipped(int64_t from, uint64_t frames);
    // Other lines of the front end's own (keys, releases).
    std::FILE* file() const { return file_; }
    void end(int code);

private:
    std::FILE* file_ = nullptr;
    uint64_t dropped_ = 0;
};

// The display's top scan line in `frame`, counted from the start of text
// memory.
int topScanLine(const Frame& frame);

}  // namespace hosted
