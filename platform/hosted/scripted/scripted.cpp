// The scripted front end: the emulated PC attached to a test instead of a
// terminal. Its host clock is virtual and jumps straight to the next thing
// that happens (a key, a release, a raw keyboard byte, the deadline the
// machine sleeps to), so a run of hundreds of frames takes no real time,
// and the machine is never behind it. The
// program's exit unwinds back into run() as a C++ exception; the core has no
// destructors that this could skip.
#include "platform/hosted/scripted/scripted.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>

#include "platform/hosted/machine.h"
#include "platform/hosted/us_keyboard.h"

namespace scripted {
namespace {

// Feeds the hosted machine from queues of scripted input and logs what it does, through one front
// end object shared by the whole process. reset() comes first, since it empties the queues and
// logs, attaches the object as front end and probe, and powers the machine on. Keys and raw bytes
// are then queued, run() calls the body, and the logs stay readable until the next reset(). An
// Ended thrown from waitForKey(), retraceStarted() or exitProgram() carries the exit code up
// through the machine to run(). runIsolated() wraps run() in a forked child and brings the results
// back over a pipe.
struct Ended {
    int code;
};

// Both counts start at a press: framesBetween runs from the previous press to this one, holdFrames
// from this press to its release. With 2 and 5, two keys go down at frames 2 and 4 and come up at
// 7 and 9, so they overlap.
struct TypedKey {
    uint16_t key;
    int framesBetween;
    int holdFrames;
};

struct ScheduledRelease {
    int64_t time;
    hosted::KeyEvent event;
};

// Splits the key word: 4800h gives scan code 48h and no character, so it may count as extended;
// 1C0Dh has the character 0Dh and never does.
hosted::KeyEvent eventFor(uint16_t key, hosted::KeyEvent::Kind kind) {
    hosted::KeyEvent event{};
    event.kind = kind;
    event.biosKey = key;
    event.scanCode = hosted::makeCodeOfBiosScan(static_cast<uint8_t>(key >> 8));
    // A cursor code without a character is taken as the cursor block's key,
    // which sends E0h, not as the keypad's.
    event.extended = (key & 0xFF) == 0 && hosted::inCursorBlock(event.scanCode);
    return event;
}

class ScriptedFrontEnd final : public hosted::FrontEnd, public hosted::Probe {
public:
    void clear(uint64_t limit, bool consoleOnScreen) {
        clock_ = 0;
        consoleOnScreen_ = consoleOnScreen;
        typed_.clear();
        lastPress_ = 0;
        releases_.clear();
        rawBytes_.clear();
        output_.clear();
        frames_.clear();
        lastFramePending_ = false;
        ports_.clear();
        typematics_.clear();
        folderChanges_ = 0;
        frameLimit_ = limit;
    }

    // ---- FrontEnd

    int64_t due() override { return clock_; }

    bool waitForKey(int64_t deadline, hosted::KeyEvent& event) override {
        enum { NOTHING, RELEASE, PRESS, RAW } next = NOTHING;
        int64_t when = INT64_MAX;
        size_t release = 0;
        for (size_t i = 0; i < releases_.size(); ++i) {
            if (releases_[i].time < when) {
                when = releases_[i].time;
                release = i;
                next = RELEASE;
            }
        }
        if (!typed_.empty()) {
            int64_t press = lastPress_ + typed_.front().framesBetween * hosted::FRAME_PERIOD_NS;
            if (hosted::biosWaitingForKey() && press > clock_) {
                press = clock_;
            }
            if (press < when) {
                when = press;
                next = PRESS;
            }
        }
        if (!rawBytes_.empty()) {
            int64_t arrival = hosted::retraceStartTime(rawBytes_.begin()->first);
            if (arrival < when) {
                when = arrival;
                next = RAW;
            }
        }
        if (next == NOTHING || (deadline >= 0 && when > deadline)) {
            if (deadline < 0) {
                throw Ended{OUT_OF_KEYS};
            }
            advanceTo(deadline);
            return false;
        }
        advanceTo(when);
        switch (next) {
            case RELEASE:
                event = releases_[release].event;
                event.time = clock_;
                releases_.erase(releases_.begin() + static_cast<long>(release));
                return true;
            case PRESS: {
                TypedKey key = typed_.front();
                typed_.pop_front();
                lastPress_ = clock_;
                event = eventFor(key.key, hosted::KeyEvent::PRESS);
                event.time = clock_;
                releases_.push_back(
                    ScheduledRelease{clock_ + key.holdFrames * hosted::FRAME_PERIOD_NS,
                                     eventFor(key.key, hosted::KeyEvent::RELEASE)});
                return true;
            }
            default:
                // The bytes go in when the machine reaches that retrace.
                return false;
        }
    }

    bool reportsReleases() const override { return true; }

    void writeStandardOutput(const uint8_t* bytes, size_t count) override {
        output_.append(reinterpret_cast<const char*>(bytes), count);
    }

    bool showsConsoleOnScreen() const override { return consoleOnScreen_; }
    void folderChanged() override { ++folderChanges_; }
    void videoModeSet(uint8_t) override {}
    void cursorShapeSet(uint8_t, uint8_t) override {}
    void present(const hosted::Frame&) override {}

    // A fault recorded by the machine takes precedence over the program's own exit code.
    [[noreturn]] void exitProgram(uint8_t code) override {
        throw Ended{hosted::machineFault().empty() ? code : MACHINE_FAULT};
    }

    // ---- Probe

    void portWritten(uint16_t port, uint8_t value, bool interruptsEnabled) override {
        ports_.push_back(PortWrite{port, value, interruptsEnabled});
    }

    void retraceStarted(uint64_t number, uint16_t startAddress) override {
        // The preset row scan stored here is provisional; frameStarted() replaces it with the one
        // the display takes.
        frames_.push_back(FrameRecord{number, startAddress, hosted::presetRowScanRegister()});
        lastFramePending_ = true;
        // Delivers batches for this retrace and any earlier ones still queued, in frame order.
        while (!rawBytes_.empty() && rawBytes_.begin()->first <= number) {
            hosted::keyboardBytes(rawBytes_.begin()->second);
            rawBytes_.erase(rawBytes_.begin());
        }
        // The frame numbered frameLimit_ itself still runs; the one after it is logged, receives
        // its bytes and then ends the run.
        if (number > frameLimit_) {
            throw Ended{FRAME_LIMIT};
        }
    }

    void frameStarted(uint8_t presetRowScan) override {
        // Guards against a frame that starts before any retrace was logged, when back() would have
        // no element, and lets each record be completed only once.
        if (lastFramePending_) {
            frames_.back().presetRowScan = presetRowScan;
            lastFramePending_ = false;
        }
    }

    void typematicSet(uint8_t delayCode, uint8_t rateCode) override {
        typematics_.push_back(Typematic{delayCode, rateCode});
    }

    // ---- the script

    void type(const std::vector<uint16_t>& keys, int framesBetween, int holdFrames) {
        // With nothing queued, the first gap counts from now. At frame 100 with a gap of 3 the
        // keys are due at 103 and 106; counted from an old press at frame 10, the first would be
        // overdue already. Keys added to a non-empty queue follow on from its last key.
        if (typed_.empty()) {
            lastPress_ = clock_ > lastPress_ ? clock_ : lastPress_;
        }
        for (uint16_t key : keys) {
            typed_.push_back(TypedKey{key, framesBetween, holdFrames});
        }
    }

    void sendAt(uint64_t frame, const std::vector<uint8_t>& bytes) {
        // That retrace has already started, so the bytes go in directly instead of waiting for it.
        if (frame <= hosted::retraceCount()) {
            hosted::keyboardBytes(bytes);
            return;
        }
        // Bytes sent for the same frame in several calls are joined in call order.
        std::vector<uint8_t>& queued = rawBytes_[frame];
        queued.insert(queued.end(), bytes.begin(), bytes.end());
    }

    const std::vector<FrameRecord>& frames() {
        // The display latches the preset row scan at the start of the frame
        // after the retrace; until then the record shows what it will take.
        if (lastFramePending_) {
            frames_.back().presetRowScan = hosted::presetRowScanRegister();
        }
        return frames_;
    }

    const std::string& output() const { return output_; }
    const std::vector<PortWrite>& ports() const { return ports_; }
    const std::vector<Typematic>& typematics() const { return typematics_; }
    int folderChanges() const { return folderChanges_; }

private:
    // Time never runs backwards: an overdue event happens at the current time.
    void advanceTo(int64_t time) {
        if (time > clock_) {
            clock_ = time;
        }
    }

    int64_t clock_ = 0;
    std::deque<TypedKey> typed_;
    int64_t lastPress_ = 0;
    std::vector<ScheduledRelease> releases_;
    std::map<uint64_t, std::vector<uint8_t>> rawBytes_;
    std::string output_;
    std::vector<FrameRecord> frames_;
    bool lastFramePending_ = false;
    std::vector<PortWrite> ports_;
    std::vector<Typematic> typematics_;
    int folderChanges_ = 0;
    uint64_t frameLimit_ = 0;
    bool consoleOnScreen_ = false;
};

ScriptedFrontEnd& scriptedFrontEnd() {
    static ScriptedFrontEnd instance;
    return instance;
}

}  // namespace

uint16_t keyFor(char character) {
    if (const hosted::CharacterKey* key = hosted::keyGiving(character)) {
        // Scan code 1Eh with 'a' (61h) gives 1E61h. The cast to uint8_t keeps a negative char from
        // spreading ones over the scan code.
        return static_cast<uint16_t>(key->scanCode << 8 | static_cast<uint8_t>(character));
    }
    throw std::invalid_argument(std::string("keyFor: no key gives the character ") + character);
}

void reset(const Machine& machine) {
    ScriptedFrontEnd& fe = scriptedFrontEnd();
    fe.clear(machine.frameLimit, machine.consoleOnScreen);
    hosted::attachFrontEnd(&fe);
    hosted::attachProbe(&fe);
    hosted::MachineDescription description;
    description.cpu = machine.cpu;
    description.displayCombination = machine.displayCombination;
    std::vector<std::string> environment;
    for (const auto& entry : machine.environment) {
        environment.push_back(entry.first + "=" + entry.second);
    }
    hosted::powerOn(description, machine.commandTail, environment);
    hosted::setFileCallFailure(machine.failFileCall, machine.failError);
}

void typeKeys(const std::vector<uint16_t>& keys, int framesBetweenKeys, int holdFrames) {
    scriptedFrontEnd().type(keys, framesBetweenKeys, holdFrames);
}

void sendScanCodesAtFrame(uint64_t frame, const std::vector<uint8_t>& bytes) {
    scriptedFrontEnd().sendAt(frame, bytes);
}

// A body that returns normally yields RETURNED. Exceptions other than Ended pass through to the
// caller, and the files are then not finished here. The output is everything written since
// reset(), not just during this call.
Outcome run(const std::function<void()>& body) {
    Outcome outcome{RETURNED, ""};
    try {
        body();
    } catch (const Ended& ended) {
        outcome.exitCode = ended.code;
    }
    hosted::finishFiles();
    outcome.standardOutput = scriptedFrontEnd().output();
    return outcome;
}

namespace {

// Host byte order is enough, because writer and reader are the same program on either side of a
// fork.
void putNumber(std::string& out, uint64_t value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void putText(std::string& out, const std::string& text) {
    putNumber(out, text.size());
    out += text;
}

bool getNumber(const std::string& in, size_t& at, uint64_t& value) {
    // `at` never passes the end, so the subtraction cannot wrap; adding to `at` or to a length
    // read from the message could.
    if (in.size() - at < sizeof value) {
        return false;
    }
    std::memcpy(&value, in.data() + at, sizeof value);
    at += sizeof value;
    return true;
}

bool getText(const std::string& in, size_t& at, std::string& text) {
    uint64_t length = 0;
    if (!getNumber(in, at, length) || in.size() - at < length) {
        return false;
    }
    text.assign(in, at, length);
    at += length;
    return true;
}

}  // namespace

// The body changes only the child's copy of the machine, so `inspect` runs there too, and its
// string is the way to bring back anything beyond exit code and output.
IsolatedOutcome runIsolated(const std::function<void()>& body,
                            const std::function<std::string()>& inspect) {
    int channel[2];
    if (pipe(channel) != 0) {
        throw std::runtime_error(std::string("runIsolated: pipe: ") + std::strerror(errno));
    }
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error(std::string("runIsolated: fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        close(channel[0]);
        Outcome outcome = run(body);
        std::string report = inspect ? inspect() : std::string();
        std::string message;
        // Widened with its sign, so a negative code survives: -1 travels as sixteen F digits and
        // is narrowed back to -1 in the parent.
        putNumber(message, static_cast<uint64_t>(static_cast<int64_t>(outcome.exitCode)));
        putText(message, outcome.standardOutput);
        putText(message, report);
        size_t sent = 0;
        while (sent < message.size()) {
            ssize_t put = write(channel[1], message.data() + sent, message.size() - sent);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                _exit(1);
            }
            sent += static_cast<size_t>(put);
        }
        // Not exit(): the test framework's own end-of-process work belongs
        // to the parent.
        _exit(0);
    }
    // While the parent held its own write end open, read() would never report the end of the
    // message.
    close(channel[1]);
    std::string message;
    char buffer[65536];
    // The pipe is drained before waitpid(): a child with more to send than the pipe holds blocks
    // in write(), and would never exit if the parent waited first.
    for (;;) {
        ssize_t got = read(channel[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        message.append(buffer, static_cast<size_t>(got));
    }
    close(channel[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    IsolatedOutcome result{{CRASHED, ""}, ""};
    size_t at = 0;
    uint64_t code = 0;
    // The result counts only if the child exited with 0 and the whole message arrived; otherwise
    // the exit code stays CRASHED and the report tells how the child ended.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && getNumber(message, at, code) &&
        getText(message, at, result.outcome.standardOutput) &&
        getText(message, at, result.report)) {
        result.outcome.exitCode = static_cast<int>(static_cast<int64_t>(code));
        return result;
    }
    result.report = WIFSIGNALED(status)
                        ? "the isolated run died of signal " + std::to_string(WTERMSIG(status))
                        : "the isolated run ended with status " +
                              std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return result;
}

const uint8_t* videoMemoryBytes() {
    return hosted::videoMemoryBytes();
}
uint8_t crtcRegister(uint8_t index) {
    return hosted::crtcRegister(index);
}
ShownFrame visibleFrame() {
    ShownFrame shown{};
    static_cast<hosted::Frame&>(shown) = hosted::visibleFrame();
    hosted::frameCells(shown, shown);
    return shown;
}
const std::vector<FrameRecord>& frameLog() {
    return scriptedFrontEnd().frames();
}
const std::vector<PortWrite>& portWrites() {
    return scriptedFrontEnd().ports();
}
int fileCallCount() {
    return hosted::fileCallCount();
}
std::string fileCallTrace() {
    std::string trace;
    for (const hosted::FileCallRecord& record : hosted::fileCallLog()) {
        trace += std::string(record.call) + " " + record.name + "\n";
    }
    return trace;
}
const std::vector<Typematic>& typematicCalls() {
    return scriptedFrontEnd().typematics();
}
int folderChanges() {
    return scriptedFrontEnd().folderChanges();
}
uint8_t cursorStartLine() {
    return hosted::cursorStartLine();
}
uint8_t cursorEndLine() {
    return hosted::cursorEndLine();
}
bool interruptsEnabled() {
    return hosted::interruptsEnabled();
}
const std::string& machineFault() {
    return hosted::machineFault();
}

}  // namespace scripted
