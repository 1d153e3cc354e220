// Benchmark: the hosted setup exactly as a user runs it (the same core, the
// emulated PC and the terminal front end), on a pseudo-terminal of its own,
// timed frame by frame. A thin front end between the machine and the
// terminal's notes when each frame was presented and how many bytes the
// terminal was sent for it; the linker routes the core's setScrollLine and
// the front end's write(2) through counters here (--wrap), so that nothing
// in the program itself is changed or slowed down.
//
// It plays one fixed visit: the intro, ten idle seconds at the main menu,
// the info viewer in and out, the start entry and the outro. Keys go in
// through the pseudo-terminal as a terminal sends them. At the end it writes
// what it measured as JSON to the file named by BENCH_REPORT; bench/run.py
// turns that into the table.
//
// Run in a folder holding SKYWHIRL.NFO and a skywhirl.cfg with a chosen
// card, so that the main menu comes up without the first-run questions.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/hosted/machine.h"
#include "platform/hosted/terminal/screen.h"
#include "platform/hosted/terminal/terminal.h"
#include "platform/platform.h"

extern char** environ;

extern "C" ssize_t __real_write(int fd, const void* bytes, size_t count);
extern "C" void __real__Z13setScrollLinet(uint16_t scanLine);

namespace {

constexpr int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;
// How long the visit waits at the main menu; BENCH_IDLE_MS shortens it for
// the check that the visit still plays through.
constexpr int64_t DEFAULT_IDLE_NANOSECONDS = 10 * NANOSECONDS_PER_SECOND;
constexpr int64_t NANOSECONDS_PER_MILLISECOND = 1'000'000;

// The visit's motions, in frames (steps of setScrollLine).
constexpr size_t SCROLL_IN_STEPS = 141;
constexpr size_t SCROLL_OUT_STEPS = 141;
// Frames the text stands still before Esc is sent.
constexpr size_t VIEWER_REST_FRAMES = 30;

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
};

Run run;

void sendKeys(const std::string& keys) {
    if (__real_write(run.master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
        run.problem = "could not type into the pseudo-terminal";
    }
}

int64_t idleNanoseconds() {
    const char* milliseconds = std::getenv("BENCH_IDLE_MS");
    if (milliseconds == nullptr || *milliseconds == '\0') {
        return DEFAULT_IDLE_NANOSECONDS;
    }
    return std::strtoll(milliseconds, nullptr, 10) * NANOSECONDS_PER_MILLISECOND;
}

std::string repeated(const char* key, int times) {
    std::string keys;
    for (int i = 0; i < times; ++i) {
        keys += key;
    }
    return keys;
}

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

class TimingFrontEnd final : public hosted::FrontEnd {
public:
    explicit TimingFrontEnd(hosted::FrontEnd& inner) : inner_(inner) {}

    int64_t now() override { return inner_.now(); }

    bool waitForKey(int64_t deadline, hosted::KeyEvent& event) override {
        for (;;) {
            atKeyWait(inner_.now());
            int64_t until = deadline;
            if (run.idleUntil >= 0 && (until < 0 || run.idleUntil < until)) {
                until = run.idleUntil;
            }
            if (inner_.waitForKey(until, event)) {
                return true;
            }
            if (until == deadline) {
                return false;
            }
        }
    }

    bool reportsReleases() const override { return inner_.reportsReleases(); }
    void writeStandardOutput(const uint8_t* bytes, size_t count) override {
        inner_.writeStandardOutput(bytes, count);
    }
    void videoModeSet(uint8_t mode) override { inner_.videoModeSet(mode); }
    void cursorShapeSet(uint8_t startLine, uint8_t endLine) override {
        inner_.cursorShapeSet(startLine, endLine);
    }

    void present(const hosted::Frame& frame) override {
        Presented presented{};
        presented.number = frame.number;
        presented.wallEntry = wallNow();
        const size_t before = run.terminalBytes;
        inner_.present(frame);
        presented.wallExit = wallNow();
        presented.bytes = run.terminalBytes - before;
        std::memcpy(presented.cells, frame.cells, sizeof presented.cells);
        run.presents.push_back(presented);
    }

    [[noreturn]] void exitProgram(uint8_t code) override;

private:
    hosted::FrontEnd& inner_;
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
    // The machine's clock started at power-on: retrace N began then plus
    // retraceStartTime(N), on the 70.0866 Hz grid of the emulated VGA.
    const int64_t powerOn = wallNow() - hosted::machineTime();
    std::string out = "{\n";
    appendf(out, "\"exitCode\": %u,\n", exitCode);
    appendf(out, "\"problem\": \"%s\",\n", run.problem.c_str());
    appendf(out, "\"colourDepth\": \"%s\",\n",
            terminal::colourDepthFor(std::getenv("COLORTERM")) == terminal::ColourDepth::TRUECOLOR
                ? "24-bit"
                : "256 colours");
    appendf(out, "\"framePeriodNs\": %lld,\n", static_cast<long long>(hosted::FRAME_PERIOD_NS));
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
        const int64_t grid = powerOn + hosted::retraceStartTime(p.number);
        appendf(out, "[%llu, %lld, %lld, %zu, %zu]%s\n", static_cast<unsigned long long>(p.number),
                static_cast<long long>(p.wallEntry - grid),
                static_cast<long long>(p.wallExit - grid), p.bytes, fullRepaintBytes(p),
                i + 1 < run.presents.size() ? "," : "");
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
    inner_.exitProgram(code);
}

// Stands in for the terminal: takes everything the program sends, and
// answers its device attributes request as a plain terminal does.
void readTerminal(int master, std::atomic<bool>& stop) {
    std::string tail;
    char buffer[65536];
    while (!stop.load()) {
        pollfd wait{master, POLLIN, 0};
        if (poll(&wait, 1, 50) <= 0) {
            continue;
        }
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        tail.append(buffer, static_cast<size_t>(got));
        if (tail.find(DEVICE_ATTRIBUTES_QUERY) != std::string::npos) {
            __real_write(master, DEVICE_ATTRIBUTES_REPLY, sizeof DEVICE_ATTRIBUTES_REPLY - 1);
            tail.clear();
        }
        if (tail.size() > 16) {
            tail.erase(0, tail.size() - 16);
        }
    }
}

TimingFrontEnd* timing = nullptr;

}  // namespace

extern "C" ssize_t __wrap_write(int fd, const void* bytes, size_t count) {
    const ssize_t written = __real_write(fd, bytes, count);
    if (fd == STDOUT_FILENO && written > 0) {
        run.terminalBytes += static_cast<size_t>(written);
    }
    return written;
}

extern "C" void __wrap__Z13setScrollLinet(uint16_t scanLine) {
    Step step{};
    step.scanLine = scanLine;
    step.wallEntry = wallNow();
    step.cpuEntry = programCpuNow();
    __real__Z13setScrollLinet(scanLine);
    step.cpuReturn = programCpuNow();
    step.wallReturn = wallNow();
    step.retraceAtReturn = hosted::retraceCount();
    run.steps.push_back(step);
    if (run.stage == Stage::VIEWER &&
        run.steps.size() >= run.viewerFirst + SCROLL_IN_STEPS + VIEWER_REST_FRAMES) {
        run.stage = Stage::LEAVING_VIEWER;
        sendKeys(KEY_ESC);
    }
}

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
    programMain();
}
