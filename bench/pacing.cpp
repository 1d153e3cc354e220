// Benchmark: the hosted setup exactly as a user runs it (the same core, the
// emulated PC and the terminal front end), on a pseudo-terminal of its own,
// timed frame by frame. A thin front end between the machine and the
// terminal's notes when each frame was presented and how many bytes the
// terminal was sent for it. A probe on the machine takes each scroll step
// from the program's CRTC writes, and the linker routes the front end's
// write(2) through a counter here (--wrap), so that nothing in the program
// itself is changed or slowed down.
//
// It plays one fixed visit: the intro, ten idle seconds at the main menu,
// the info viewer in and out, the start entry and the outro. Keys go in
// through the pseudo-terminal as a terminal sends them. At the end it writes
// what it measured as JSON to the file named by BENCH_REPORT; bench/run.py
// turns that into the table.
//
// BENCH_LINK_BYTES_PER_SECOND makes the terminal a slow one: its reader
// takes at most that many bytes a second, as a serial console or a slow
// remote link does, and the report then says when the intro's and the
// viewer's resting pictures had reached it.
//
// Run in a folder holding SKYWHIRL.NFO and a skywhirl.cfg with a chosen
// card, so that the main menu comes up without the first-run questions.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hosted/machine.h"
#include "platform/hosted/terminal/screen.h"
#include "platform/hosted/terminal/terminal.h"
#include "platform/platform.h"
#include "screen/primitives.h"

extern char** environ;

extern "C" ssize_t __real_write(int fd, const void* bytes, size_t count);

namespace {

constexpr int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;
// How long the visit waits at the main menu; BENCH_IDLE_MS shortens it for
// the check that the visit still plays through.
constexpr int64_t DEFAULT_IDLE_NANOSECONDS = 10 * NANOSECONDS_PER_SECOND;
constexpr int64_t NANOSECONDS_PER_MILLISECOND = 1'000'000;

// The visit's motions, in frames (steps of setScrollLine).
constexpr size_t SCROLL_IN_STEPS = 141;
constexpr size_t SCROLL_OUT_STEPS = 141;
// Frames the text stands still before Esc is sent; BENCH_VIEWER_REST_FRAMES
// lengthens it, so that a slow link has the resting picture shown first.
constexpr size_t DEFAULT_VIEWER_REST_FRAMES = 30;
// A slow reader takes its share this often.
constexpr int64_t LINK_TICK_NANOSECONDS = 10'000'000;

// The main menu's info entry is the seventh; the cursor starts on the first
// and comes back from the viewer on the info entry.
constexpr int INFO_ENTRY_DOWNS = 6;

constexpr char KEY_DOWN[] = "\x1b[B";
constexpr char KEY_UP[] = "\x1b[A";
constexpr char KEY_ENTER[] = "\r";
constexpr char KEY_ESC[] = "\x1b";

// What a terminal without the progressive keyboard protocol answers to the
// primary device attributes request (a VT220 with colour).
constexpr char DEVICE_ATTRIBUTES_QUERY[] = "\x1b[c";
constexpr char DEVICE_ATTRIBUTES_REPLY[] = "\x1b[?62;22c";

int64_t wallNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * NANOSECONDS_PER_SECOND + now.tv_nsec;
}

// The program's own thread: the emulated PC, the core and the terminal
// front end all run on it; the pseudo-terminal's reader stands in for the
// terminal and is not counted.
int64_t programCpuNow() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * NANOSECONDS_PER_SECOND + now.tv_nsec;
}

struct Step {
    uint16_t scanLine;
    uint64_t retraceAtReturn;  // the frame that shows this step
    int64_t wallEntry, wallReturn;
    int64_t cpuEntry, cpuReturn;
};

struct Presented {
    uint64_t number;
    int64_t wallEntry, wallExit;
    size_t bytes;  // sent to the terminal while presenting
    bool skipped;  // replaced by a newer frame before the terminal could take it
    hosted::Cell cells[hosted::SCREEN_ROWS][hosted::SCREEN_COLUMNS];
};

enum class Stage { INTRO, IDLE, VIEWER, LEAVING_VIEWER, OUTRO };

struct Run {
    Stage stage = Stage::INTRO;
    std::vector<Step> steps;
    std::vector<Presented> presents;
    size_t terminalBytes = 0;
    int64_t idleUntil = -1;
    int64_t idleWallStart = 0, idleCpuStart = 0, idleWall = 0, idleCpu = 0;
    size_t introEnd = 0, viewerFirst = 0, viewerEnd = 0, outroFirst = 0;
    int master = -1;
    std::string problem;
    size_t viewerRestFrames = DEFAULT_VIEWER_REST_FRAMES;
    int64_t linkBytesPerSecond = 0;  // 0: the reader takes everything at once
    int64_t startWall = 0;
    int64_t viewerKeyWall = 0;
    // Bytes sent to the terminal when the intro's and the viewer's pictures
    // had come to rest (taken just before the next key goes in).
    size_t introRestBytes = 0, viewerRestBytes = 0;
    size_t introFullRepaint = 0;
};

// What the terminal's reader had taken by when: (wall time, bytes in all).
std::mutex receivedLock;
std::vector<std::pair<int64_t, size_t>> received;

// When the reader had taken `bytes` in all; -1 if it never did.
int64_t receivedAt(size_t bytes) {
    std::lock_guard<std::mutex> hold(receivedLock);
    for (const auto& [when, total] : received) {
        if (total >= bytes) {
            return when;
        }
    }
    return -1;
}

int64_t numberFromEnvironment(const char* name, int64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoll(text, nullptr, 10) : fallback;
}

Run run;

void sendKeys(const std::string& keys) {
    if (__real_write(run.master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
        run.problem = "could not type into the pseudo-terminal";
    }
}

int64_t idleNanoseconds() {
    return numberFromEnvironment("BENCH_IDLE_MS",
                                 DEFAULT_IDLE_NANOSECONDS / NANOSECONDS_PER_MILLISECOND) *
           NANOSECONDS_PER_MILLISECOND;
}

std::string repeated(const char* key, int times) {
    std::string keys;
    for (int i = 0; i < times; ++i) {
        keys += key;
    }
    return keys;
}

size_t fullRepaintBytes(const Presented& presented);

// Moves the visit on whenever the program waits for a BIOS key.
void atKeyWait(int64_t now) {
    if (!hosted::biosWaitingForKey()) {
        return;
    }
    switch (run.stage) {
        case Stage::INTRO:
            run.stage = Stage::IDLE;
            run.introEnd = run.steps.size();
            run.idleWallStart = now;
            run.idleCpuStart = programCpuNow();
            run.idleUntil = now + idleNanoseconds();
            break;
        case Stage::IDLE:
            if (now >= run.idleUntil) {
                run.idleWall = now - run.idleWallStart;
                run.idleCpu = programCpuNow() - run.idleCpuStart;
                run.idleUntil = -1;
                run.stage = Stage::VIEWER;
                run.viewerFirst = run.steps.size();
                run.introRestBytes = run.terminalBytes;
                if (!run.presents.empty()) {
                    run.introFullRepaint = fullRepaintBytes(run.presents.back());
                }
                run.viewerKeyWall = wallNow();
                sendKeys(repeated(KEY_DOWN, INFO_ENTRY_DOWNS) + KEY_ENTER);
            }
            break;
        case Stage::LEAVING_VIEWER:
            if (run.steps.size() >= run.viewerFirst + SCROLL_IN_STEPS + SCROLL_OUT_STEPS) {
                run.stage = Stage::OUTRO;
                run.viewerEnd = run.steps.size();
                run.outroFirst = run.steps.size();
                sendKeys(repeated(KEY_UP, INFO_ENTRY_DOWNS) + KEY_ENTER);
            }
            break;
        default:
            break;
    }
}

class TimingFrontEnd final : public hosted::ForwardingFrontEnd {
public:
    explicit TimingFrontEnd(hosted::FrontEnd& inner) : ForwardingFrontEnd(inner) {}

    bool waitForKey(int64_t deadline, hosted::KeyEvent& event) override {
        for (;;) {
            atKeyWait(inner.due());
            int64_t until = deadline;
            if (run.idleUntil >= 0 && (until < 0 || run.idleUntil < until)) {
                until = run.idleUntil;
            }
            if (inner.waitForKey(until, event)) {
                return true;
            }
            if (until == deadline) {
                return false;
            }
        }
    }

    void present(const hosted::Frame& frame) override {
        Presented presented{};
        presented.number = frame.number;
        presented.wallEntry = wallNow();
        const size_t before = run.terminalBytes;
        const uint64_t skippedBefore = terminal::skippedFrames();
        inner.present(frame);
        if (terminal::skippedFrames() > skippedBefore) {
            for (auto earlier = run.presents.rbegin(); earlier != run.presents.rend(); ++earlier) {
                if (earlier->number != frame.number) {
                    earlier->skipped = true;
                    break;
                }
            }
        }
        presented.wallExit = wallNow();
        presented.bytes = run.terminalBytes - before;
        hosted::FrameCells text;
        hosted::frameCells(frame, text);
        std::memcpy(presented.cells, text.cells, sizeof presented.cells);
        run.presents.push_back(presented);
    }

    [[noreturn]] void exitProgram(uint8_t code) override;
};

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
    char buffer[256];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    out.append(buffer, static_cast<size_t>(length));
}

// The bytes a full repaint of the picture costs: the same painter, told
// that the terminal shows nothing it knows of.
size_t fullRepaintBytes(const Presented& presented) {
    terminal::ScreenPainter painter{};
    painter.known = false;
    painter.depth = terminal::colourDepthFor(std::getenv("COLORTERM"));
    std::string out;
    terminal::paintPicture(painter, presented.cells, out);
    return out.size();
}

std::string report(uint8_t exitCode) {
    // The PC's clock is paced from power-on: frame N was due on the host
    // then plus frameStartTime(N), on the 70.0866 Hz grid of the emulated
    // VGA.
    const int64_t powerOn = wallNow() - hosted::frontEnd().due();
    std::string out = "{\n";
    appendf(out, "\"exitCode\": %u,\n", exitCode);
    appendf(out, "\"problem\": \"%s\",\n", run.problem.c_str());
    appendf(out, "\"colourDepth\": \"%s\",\n",
            terminal::colourDepthFor(std::getenv("COLORTERM")) == terminal::ColourDepth::TRUECOLOR
                ? "24-bit"
                : "256 colours");
    appendf(out, "\"framePeriodNs\": %lld,\n", static_cast<long long>(hosted::FRAME_PERIOD_NS));
    // When the resting pictures had reached the terminal: the intro's from
    // the start, the viewer's from the key that opened it.
    const int64_t introRest = receivedAt(run.introRestBytes);
    const int64_t viewerRest = receivedAt(run.viewerRestBytes);
    appendf(out,
            "\"link\": {\"bytesPerSecond\": %lld, \"introRestNs\": %lld, \"introBytes\": %zu, "
            "\"introFullRepaint\": %zu, \"viewerRestNs\": %lld},\n",
            static_cast<long long>(run.linkBytesPerSecond),
            static_cast<long long>(introRest < 0 ? -1 : introRest - run.startWall),
            run.introRestBytes, run.introFullRepaint,
            static_cast<long long>(viewerRest < 0 ? -1 : viewerRest - run.viewerKeyWall));
    appendf(out, "\"idle\": {\"wallNs\": %lld, \"cpuNs\": %lld},\n",
            static_cast<long long>(run.idleWall), static_cast<long long>(run.idleCpu));
    appendf(out,
            "\"marks\": {\"introEnd\": %zu, \"viewerFirst\": %zu, \"viewerEnd\": %zu, "
            "\"outroFirst\": %zu},\n",
            run.introEnd, run.viewerFirst, run.viewerEnd, run.outroFirst);
    out += "\"steps\": [\n";
    for (size_t i = 0; i < run.steps.size(); ++i) {
        const Step& s = run.steps[i];
        appendf(out, "[%u, %llu, %lld, %lld, %lld, %lld]%s\n", s.scanLine,
                static_cast<unsigned long long>(s.retraceAtReturn),
                static_cast<long long>(s.wallEntry), static_cast<long long>(s.wallReturn),
                static_cast<long long>(s.cpuEntry), static_cast<long long>(s.cpuReturn),
                i + 1 < run.steps.size() ? "," : "");
    }
    out += "],\n\"presents\": [\n";
    for (size_t i = 0; i < run.presents.size(); ++i) {
        const Presented& p = run.presents[i];
        const int64_t grid = powerOn + hosted::frameStartTime(p.number);
        appendf(out, "[%llu, %lld, %lld, %zu, %zu, %d]%s\n",
                static_cast<unsigned long long>(p.number),
                static_cast<long long>(p.wallEntry - grid),
                static_cast<long long>(p.wallExit - grid), p.bytes, fullRepaintBytes(p),
                p.skipped ? 1 : 0, i + 1 < run.presents.size() ? "," : "");
    }
    out += "]\n}\n";
    return out;
}

void TimingFrontEnd::exitProgram(uint8_t code) {
    const char* path = std::getenv("BENCH_REPORT");
    if (path != nullptr) {
        const std::string text = report(code);
        std::FILE* file = std::fopen(path, "w");
        const bool written =
            file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
        if (file == nullptr || std::fclose(file) != 0 || !written) {
            std::fprintf(stderr, "bench_pacing: cannot write %s: %s\n", path, std::strerror(errno));
        }
    }
    inner.exitProgram(code);
}

// Stands in for the terminal: takes everything the program sends (on a slow
// link, no more than its share each tick), and answers every device
// attributes request as a plain terminal does, once it has read it.
void readTerminal(int master, std::atomic<bool>& stop) {
    std::string tail;
    std::vector<char> buffer(65536);
    size_t total = 0;
    const int64_t rate = run.linkBytesPerSecond;
    const size_t share =
        rate > 0 ? static_cast<size_t>(rate * LINK_TICK_NANOSECONDS / NANOSECONDS_PER_SECOND)
                 : buffer.size();
    int64_t nextTick = wallNow();
    while (!stop.load()) {
        if (rate > 0) {
            nextTick += LINK_TICK_NANOSECONDS;
            const int64_t wait = nextTick - wallNow();
            if (wait > 0) {
                timespec pause{0, static_cast<long>(wait)};
                nanosleep(&pause, nullptr);
            }
        }
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, rate > 0 ? 0 : 50) <= 0) {
            continue;
        }
        const ssize_t got = read(master, buffer.data(), share);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        total += static_cast<size_t>(got);
        {
            std::lock_guard<std::mutex> hold(receivedLock);
            received.emplace_back(wallNow(), total);
        }
        tail.append(buffer.data(), static_cast<size_t>(got));
        for (size_t at = tail.find(DEVICE_ATTRIBUTES_QUERY); at != std::string::npos;
             at = tail.find(DEVICE_ATTRIBUTES_QUERY, at + 1)) {
            __real_write(master, DEVICE_ATTRIBUTES_REPLY, sizeof DEVICE_ATTRIBUTES_REPLY - 1);
        }
        const size_t keep = sizeof DEVICE_ATTRIBUTES_QUERY - 2;
        if (tail.size() > keep) {
            tail.erase(0, tail.size() - keep);
        }
    }
}

TimingFrontEnd* timing = nullptr;

}  // namespace

// Whether `fd` is the program's pseudo-terminal (the front end may write to
// a description of its own of the same device).
bool isTerminal(int fd) {
    struct stat terminalStatus {
    }, status{};
    return fstat(STDOUT_FILENO, &terminalStatus) == 0 && fstat(fd, &status) == 0 &&
           S_ISCHR(status.st_mode) && status.st_rdev == terminalStatus.st_rdev;
}

extern "C" ssize_t __wrap_write(int fd, const void* bytes, size_t count) {
    const ssize_t written = __real_write(fd, bytes, count);
    if (written > 0 && (fd == STDOUT_FILENO || (fd != run.master && isTerminal(fd)))) {
        run.terminalBytes += static_cast<size_t>(written);
    }
    return written;
}

namespace {

// setScrollLine is the only code that sets the start address and the preset
// row scan: a step begins with the start address's high byte, written once
// the retrace it waited out has ended, and ends with the row scan, written
// inside the next retrace just before it returns.
class ScrollSteps final : public hosted::Probe {
public:
    void portWritten(uint16_t port, uint8_t value, bool) override {
        if (port == CRTC_INDEX) {
            index_ = value;
            if (value == CRTC_START_HIGH) {
                step_ = Step{};
                step_.wallEntry = wallNow();
                step_.cpuEntry = programCpuNow();
            }
        } else if (port == CRTC_DATA && index_ == CRTC_START_HIGH) {
            startAddress_ = static_cast<uint16_t>(value << 8 | (startAddress_ & 0xFF));
        } else if (port == CRTC_DATA && index_ == CRTC_START_LOW) {
            startAddress_ = static_cast<uint16_t>((startAddress_ & 0xFF00) | value);
        } else if (port == CRTC_DATA && index_ == CRTC_PRESET_ROW_SCAN) {
            step_.scanLine =
                static_cast<uint16_t>(startAddress_ / CELLS_PER_ROW * SCAN_LINES_PER_ROW +
                                      (value & (SCAN_LINES_PER_ROW - 1)));
            step_.cpuReturn = programCpuNow();
            step_.wallReturn = wallNow();
            step_.retraceAtReturn = hosted::retraceCount();
            stepTaken(step_);
        }
    }
    void retraceStarted(uint64_t, uint16_t) override {}
    void frameStarted(uint8_t) override {}
    void typematicSet(uint8_t, uint8_t) override {}

private:
    static void stepTaken(const Step& step) {
        run.steps.push_back(step);
        if (run.stage == Stage::VIEWER &&
            run.steps.size() >= run.viewerFirst + SCROLL_IN_STEPS + run.viewerRestFrames) {
            run.stage = Stage::LEAVING_VIEWER;
            run.viewerRestBytes = run.terminalBytes;
            sendKeys(KEY_ESC);
        }
    }

    uint8_t index_ = 0;
    uint16_t startAddress_ = 0;
    Step step_{};
};

}  // namespace

int main(int argc, char** argv) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("bench_pacing: pseudo-terminal");
        return 1;
    }
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    winsize size{};
    size.ws_row = hosted::SCREEN_ROWS;
    size.ws_col = hosted::SCREEN_COLUMNS;
    if (slave < 0 || ioctl(slave, TIOCSWINSZ, &size) != 0 || dup2(slave, STDIN_FILENO) < 0 ||
        dup2(slave, STDOUT_FILENO) < 0) {
        std::perror("bench_pacing: pseudo-terminal");
        return 1;
    }
    close(slave);
    run.master = master;
    run.startWall = wallNow();
    run.linkBytesPerSecond = numberFromEnvironment("BENCH_LINK_BYTES_PER_SECOND", 0);
    run.viewerRestFrames = static_cast<size_t>(
        numberFromEnvironment("BENCH_VIEWER_REST_FRAMES", DEFAULT_VIEWER_REST_FRAMES));
    std::atomic<bool> stop{false};
    std::thread reader(readTerminal, master, std::ref(stop));
    reader.detach();

    terminal::prepareProcess(argc > 0 ? argv[0] : nullptr);
    hosted::MachineDescription description;
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    terminal::openTerminal();
    static TimingFrontEnd front(terminal::terminalFrontEnd());
    timing = &front;
    hosted::attachFrontEnd(timing);
    hosted::powerOn(description, hosted::commandTailFromArguments(argc, argv), environment);
    static ScrollSteps scrollSteps;
    hosted::attachProbe(&scrollSteps);
    programMain();
}
