// Benchmark: the work of the core's heaviest frames, counted in machine
// instructions under callgrind. The core runs here on a PC of almost no
// cost of its own, so that the count is the core's: a port access, a key
// or a DOS call takes a handful of instructions, as the one instruction or
// the short BIOS path it stands for on a real PC; video memory is a plain
// array; the retrace waits end at their first look at the status register.
//
// The program is split into windows, each dumped by callgrind under its
// own name: from a key's return to the next wait for a key (the menu's
// work after that key), and from one vertical retrace to the next (one
// frame of a transition or of the viewer). bench/run.py reads the dumps.
//
// It plays one fixed visit, in a folder holding SKYWHIRL.NFO and a
// skywhirl.cfg with a chosen card: a cursor move in the main menu, the
// device menu and back (the main menu drawn anew), the info viewer with
// PgDn held for a while and then Esc, and Esc at the main menu to quit.
// Outside valgrind it runs as well, the client requests doing nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/hosted/scripted/bios_keys.h"
#include "platform/platform.h"
#include "tests/common/pc_ports.h"

namespace {

constexpr uint8_t FLOATING_BUS = 0xFF;

constexpr uint16_t FLAGS_SETTABLE_ON_386 = 0x7FD7;
constexpr uint16_t FLAGS_ALWAYS_ONE = 0x0002;
constexpr uint16_t VGA_COLOUR_DISPLAY = 0x0008;
constexpr int MODE_SET_CLEARED_BYTES = 4000;

// The keys the main menu gets: a cursor move, the device menu opened and
// left, down to the info entry and into the viewer; after the viewer, Esc
// quits.
constexpr uint16_t MENU_KEYS[] = {
    scripted::KEY_DOWN,  scripted::KEY_ENTER, scripted::KEY_ESC,  scripted::KEY_DOWN,
    scripted::KEY_DOWN,  scripted::KEY_DOWN,  scripted::KEY_DOWN, scripted::KEY_DOWN,
    scripted::KEY_ENTER, scripted::KEY_ESC,
};
constexpr size_t MENU_KEY_COUNT = sizeof MENU_KEYS / sizeof MENU_KEYS[0];

// Make codes arriving at the viewer's frames (counted from its first).
struct ViewerKey {
    unsigned frame;
    uint8_t scanCode;
};
constexpr uint8_t MAKE_ESC = 0x01;
constexpr uint8_t MAKE_PGDN = 0x51;
// PgDn held from the end of the scroll-in on (repeats every other frame),
// Esc once the text has run on a while.
constexpr ViewerKey VIEWER_KEYS[] = {
    {145, MAKE_PGDN}, {147, MAKE_PGDN}, {149, MAKE_PGDN}, {151, MAKE_PGDN}, {153, MAKE_PGDN},
    {155, MAKE_PGDN}, {157, MAKE_PGDN}, {159, MAKE_PGDN}, {220, MAKE_ESC},
};

struct Machine {
    VideoByte video[VIDEO_MEMORY_SIZE];
    uint8_t crtcIndex;
    uint8_t crtc[256];
    uint8_t systemControlB;
    uint8_t keyboardData;
    bool retraceShown;  // what the status register said last
    uint16_t flags;
    InterruptVector vectors[256];
    InterruptHandler programHandler;
    size_t menuKeysTaken;
    bool viewerRunning;
    unsigned viewerFrame;
    size_t viewerKeysSent;
    // The window being counted, or none.
    bool counting;
    char window[64];
    unsigned frameWindows;
};

Machine pc{};

constexpr InterruptVector PROGRAM_ENTRY = {0x0100, 0x1000};

// Counted from its start to its end and dumped as "<how it began> <number> until <how it ended>".
void endWindow(const char* endedBy) {
    if (pc.counting) {
        CALLGRIND_TOGGLE_COLLECT;
        char label[sizeof pc.window + 32];
        std::snprintf(label, sizeof label, "%s until %s", pc.window, endedBy);
        CALLGRIND_DUMP_STATS_AT(label);
        pc.counting = false;
    }
}

void startWindow(const char* kind, unsigned number, const char* endingThis) {
    endWindow(endingThis);
    std::snprintf(pc.window, sizeof pc.window, "%s %u", kind, number);
    pc.counting = true;
    CALLGRIND_TOGGLE_COLLECT;
}

// The keyboard interrupt, as the PC raises it between two instructions:
// here at the frame the script says.
void deliverViewerKeys() {
    while (pc.viewerKeysSent < sizeof VIEWER_KEYS / sizeof VIEWER_KEYS[0] &&
           VIEWER_KEYS[pc.viewerKeysSent].frame <= pc.viewerFrame) {
        pc.keyboardData = VIEWER_KEYS[pc.viewerKeysSent++].scanCode;
        pc.programHandler();
    }
}

// A frame begins where the retrace does.
uint8_t inputStatus() {
    pc.retraceShown = !pc.retraceShown;
    if (pc.retraceShown) {
        ++pc.frameWindows;
        startWindow(pc.viewerRunning ? "viewer frame" : "transition frame", pc.frameWindows,
                    "retrace");
        if (pc.viewerRunning) {
            ++pc.viewerFrame;
            deliverViewerKeys();
        }
        return ports::STATUS_VERTICAL_RETRACE;
    }
    return 0;
}

DosResult fromErrno(int result) {
    if (result >= 0) {
        return DosResult{false, static_cast<uint16_t>(result)};
    }
    return DosResult{true, errno == ENOENT ? DOS_ERROR_FILE_NOT_FOUND : DOS_ERROR_ACCESS_DENIED};
}

}  // namespace

// ---------------------------------------------------------------- DOS

DosResult dosCreate(const char* name, uint16_t) {
    return fromErrno(open(name, O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0644));
}

DosResult dosOpen(const char* name, uint8_t accessMode) {
    const int flags = accessMode == DOS_ACCESS_READ    ? O_RDONLY
                      : accessMode == DOS_ACCESS_WRITE ? O_WRONLY
                                                       : O_RDWR;
    return fromErrno(open(name, flags | O_CLOEXEC));
}

DosResult dosClose(FileHandle handle) {
    return fromErrno(close(handle));
}

DosResult dosRead(FileHandle handle, void* buffer, uint16_t count) {
    return fromErrno(static_cast<int>(read(handle, buffer, count)));
}

DosResult dosWrite(FileHandle handle, const void* buffer, uint16_t count) {
    if (handle == STDOUT_HANDLE) {
        return DosResult{false, count};  // the console is not counted
    }
    return fromErrno(static_cast<int>(write(handle, buffer, count)));
}

DosResult dosDelete(const char* name) {
    return fromErrno(unlink(name));
}

DosResult dosRename(const char* from, const char* to) {
    struct stat info;
    if (stat(to, &info) == 0) {
        return DosResult{true, DOS_ERROR_ACCESS_DENIED};
    }
    return fromErrno(rename(from, to));
}

DosSeekResult dosSeek(FileHandle handle, uint8_t origin, int32_t offset) {
    const int whence = origin == DOS_SEEK_FROM_START     ? SEEK_SET
                       : origin == DOS_SEEK_FROM_CURRENT ? SEEK_CUR
                                                         : SEEK_END;
    const off_t position = lseek(handle, offset, whence);
    if (position < 0) {
        return DosSeekResult{true, DOS_ERROR_INVALID_HANDLE, 0};
    }
    return DosSeekResult{false, 0, static_cast<uint32_t>(position)};
}

void dosDisplayString(const char*) {}

uint16_t dosEnvironmentValue(const char*, char*, uint16_t) {
    return 0;
}

uint8_t dosCommandTail(char*, uint8_t) {
    return 0;
}

void dosExit(uint8_t code) {
    endWindow("exit");
    std::exit(code);
}

InterruptVector dosGetVector(uint8_t number) {
    return pc.vectors[number];
}

void dosSetVector(uint8_t number, InterruptVector vector) {
    pc.vectors[number] = vector;
    if (number == ports::KEYBOARD_VECTOR) {
        pc.viewerRunning =
            vector.segment == PROGRAM_ENTRY.segment && vector.offset == PROGRAM_ENTRY.offset;
        pc.viewerFrame = 0;
    }
}

InterruptVector interruptEntryFor(InterruptHandler handler) {
    pc.programHandler = handler;
    return PROGRAM_ENTRY;
}

// ---------------------------------------------------------------- BIOS

void biosSetVideoMode(uint8_t) {
    for (int i = 0; i < MODE_SET_CLEARED_BYTES; i += 2) {
        pc.video[i] = ' ';
        pc.video[i + 1] = 0x07;
    }
}

void biosSetCursorShape(uint8_t, uint8_t) {}

uint16_t biosReadDisplayCombination(uint16_t) {
    return VGA_COLOUR_DISPLAY;
}

// The retrace waits end at their first look at the status register, long
// before they would look at the clock: it stands still.
uint16_t biosTickCount() {
    return 0;
}

uint16_t biosReadKey() {
    endWindow("key wait");
    if (pc.menuKeysTaken == MENU_KEY_COUNT) {
        std::fprintf(stderr, "bench_frames: the program asked for more keys than the visit has\n");
        std::exit(2);
    }
    const uint16_t key = MENU_KEYS[pc.menuKeysTaken++];
    startWindow("key", static_cast<unsigned>(pc.menuKeysTaken), "key wait");
    return key;
}

void biosSetTypematic(uint8_t, uint8_t) {}

// ---------------------------------------------------------------- processor

uint8_t inPort(uint16_t port) {
    switch (port) {
        case ports::INPUT_STATUS_1:
            return inputStatus();
        case ports::KEYBOARD_DATA:
            return pc.keyboardData;
        case ports::SYSTEM_CONTROL_B:
            return pc.systemControlB;
        case ports::CRTC_INDEX:
            return pc.crtcIndex;
        case ports::CRTC_DATA:
            return pc.crtc[pc.crtcIndex];
        default:
            return FLOATING_BUS;
    }
}

void outPort(uint16_t port, uint8_t value) {
    switch (port) {
        case ports::CRTC_INDEX:
            pc.crtcIndex = value;
            break;
        case ports::CRTC_DATA:
            pc.crtc[pc.crtcIndex] = value;
            break;
        case ports::SYSTEM_CONTROL_B:
            pc.systemControlB = value;
            break;
        case ports::PIC_COMMAND:
        default:
            break;
    }
}

void disableInterrupts() {}
void enableInterrupts() {}

uint16_t readFlags() {
    return pc.flags;
}

void writeFlags(uint16_t flags) {
    pc.flags = static_cast<uint16_t>((flags & FLAGS_SETTABLE_ON_386) | FLAGS_ALWAYS_ONE);
}

VideoByte* videoMemory() {
    return pc.video;
}

int main() {
    pc.flags = FLAGS_ALWAYS_ONE;
    programMain();
}
