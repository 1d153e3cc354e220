// The terminal front end with the emulated PC in a child process whose
// standard input and output are pipes, as a script runs the programs: keys
// piped in, the end of that input, and what the process inherits from its
// parent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/hosted/machine.h"
#include "platform/hosted/terminal/terminal.h"
#include "platform/platform.h"
#include "tests/common/pc_ports.h"

namespace {

constexpr char END_OF_INPUT[] = "setup: no more keys can be read: standard input has ended\n";
constexpr int64_t NANOSECONDS_PER_MILLISECOND = 1'000'000;
// How long the children's front end lets a program that waits for no key run
// on after the piped keys have ended (HOSTED_PIPE_GRACE_MS), instead of the
// ten seconds a user gets.
constexpr int64_t GRACE_MS = 1'000;

int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

struct ChildRun {
    std::string standardOutput;
    std::string standardError;
    int exitCode = -1;  // -1: killed by a signal or at the time-out
    int64_t endedAfterMs = 0;
};

// Runs `body` on a freshly powered PC in a child whose standard input is a
// pipe that gets `keys` `keysAfterMs` after the start and is then closed, and
// whose standard output and error go to pipes. `beforeStart` runs in the
// child first, as the parent's part.
ChildRun runPiped(const std::string& keys, const std::function<void()>& body,
                  const std::function<void()>& beforeStart = nullptr, int keysAfterMs = 0) {
    constexpr int64_t timeoutMs = 30000;
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    // What the test program has buffered for its own standard output would
    // otherwise be written a second time by the child, into its pipe.
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        if (beforeStart) {
            beforeStart();
        }
        terminal::prepareProcess("/usr/bin/setup");
        std::string error;
        if (!terminal::setPipedInputGrace(std::to_string(GRACE_MS).c_str(), error)) {
            _exit(98);
        }
        terminal::openTerminal();
        hosted::attachFrontEnd(&terminal::terminalFrontEnd());
        hosted::powerOn(hosted::MachineDescription{}, "", {});
        body();
        _exit(99);  // the program ends through DOS or the front end
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    const int64_t startedMs = monotonicMs();
    usleep(static_cast<useconds_t>(keysAfterMs) * 1000);
    EXPECT_EQ(write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    close(in[1]);

    ChildRun run;
    const int64_t giveUp = monotonicMs() + timeoutMs;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.standardOutput, &run.standardError};
    int openPipes = 2;
    while (openPipes > 0 && monotonicMs() < giveUp) {
        if (poll(fds, 2, 100) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[4096];
                const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
                if (count > 0) {
                    sinks[i]->append(buffer, static_cast<size_t>(count));
                } else {
                    fds[i].fd = -1;
                    --openPipes;
                }
            }
        }
    }
    int status = 0;
    if (openPipes > 0) {
        kill(child, SIGKILL);
        ADD_FAILURE() << "the child did not end; it wrote: " << run.standardOutput;
    }
    waitpid(child, &status, 0);
    run.endedAfterMs = monotonicMs() - startedMs;
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    close(out[0]);
    close(err[0]);
    return run;
}

// What a busy program does: it runs on, watching the display's retrace,
// until `ms` of machine time have passed, reading no key.
void workUntil(int64_t ms) {
    while (hosted::machineTime() < ms * NANOSECONDS_PER_MILLISECOND) {
        inPort(ports::INPUT_STATUS_1);
    }
}

void say(const std::string& text) {
    const std::string line = text + "$";
    dosDisplayString(line.c_str());
}

// Piped keys that reached the PC's keyboard buffer while the program was
// busy are still its keys after the pipe has ended, however long it was
// busy; the run ends for want of keys only when it needs one and the PC
// holds none, and a program that works on after taking its last key (an
// outro) is not cut short.
TEST(PipedKeys, KeysInTheKeyboardBufferOutliveTheEndOfInput) {
    const ChildRun run = runPiped("y\r", [] {
        workUntil(2 * GRACE_MS);  // longer than the front end waits for a silent program
        const uint16_t first = biosReadKey();
        const uint16_t second = biosReadKey();
        char line[40];
        std::snprintf(line, sizeof line, "keys %04X %04X\r\n", first, second);
        say(line);
        // An outro well within the grace.
        workUntil(hosted::machineTime() / NANOSECONDS_PER_MILLISECOND + GRACE_MS * 2 / 5);
        say("outro done\r\n");
        biosReadKey();  // none left: this ends the run
        say("read a key that was never typed\r\n");
        dosExit(0);
    });
    EXPECT_EQ(run.standardOutput, "keys 1579 1C0D\r\noutro done\r\n");
    EXPECT_EQ(run.standardError, END_OF_INPUT);
    EXPECT_EQ(run.exitCode, 1);
}

// The program's own keyboard handler keeps the last make code it saw, as
// the info viewer does; the program looks at it once a frame.
volatile uint8_t lastMakeCode = 0;

void keepMakeCode() {
    const uint8_t byte = inPort(ports::KEYBOARD_DATA);
    if ((byte & ports::SCAN_BREAK_BIT) == 0 && byte != ports::SCAN_EXTENDED_PREFIX) {
        lastMakeCode = byte;
    }
    outPort(ports::PIC_COMMAND, ports::PIC_END_OF_INTERRUPT);
}

void waitForRetrace() {
    while ((inPort(ports::INPUT_STATUS_1) & ports::STATUS_VERTICAL_RETRACE) != 0) {
    }
    while ((inPort(ports::INPUT_STATUS_1) & ports::STATUS_VERTICAL_RETRACE) == 0) {
    }
}

// Twenty piped keys arrive at once: more than the BIOS buffer holds while
// the program is busy, and more than a handler that keeps one byte can keep
// from one look to the next. Every one reaches the program, in order.
TEST(PipedKeys, NoneIsLostToAFullKeyboardBuffer) {
    const std::string keys = "abcdefghijklmnopqrst";
    for (bool ownHandler : {false, true}) {
        SCOPED_TRACE(ownHandler ? "the program's own keyboard handler" : "the BIOS");
        const ChildRun run = runPiped(
            keys,
            [ownHandler] {
                std::string seen;
                if (ownHandler) {
                    dosSetVector(ports::KEYBOARD_VECTOR, interruptEntryFor(keepMakeCode));
                    const int64_t giveUp =
                        hosted::machineTime() + 5'000 * NANOSECONDS_PER_MILLISECOND;
                    while (seen.size() < 20 && hosted::machineTime() < giveUp) {
                        waitForRetrace();
                        if (lastMakeCode != 0) {
                            seen += static_cast<char>(lastMakeCode);
                            lastMakeCode = 0;
                        }
                    }
                } else {
                    workUntil(500);
                    for (int i = 0; i < 20; ++i) {
                        seen += static_cast<char>(biosReadKey() >> 8);
                    }
                }
                std::string line;
                for (char code : seen) {
                    char hex[4];
                    std::snprintf(hex, sizeof hex, "%02X ", static_cast<uint8_t>(code));
                    line += hex;
                }
                say(line);
                dosExit(0);
            },
            nullptr, 200);
        // The set 1 make codes of a to t.
        EXPECT_EQ(run.standardOutput,
                  "1E 30 2E 20 12 21 22 23 17 24 25 26 32 31 18 19 10 13 1F 14 ");
        EXPECT_EQ(run.exitCode, 0) << run.standardError;
    }
}

// A word left in the BIOS buffer cannot reach a program that takes the keys
// through its own handler: once the input has ended, such a program waits
// for a key that will never come, and the run ends.
TEST(PipedKeys, AWordLeftInTheBiosBufferDoesNotKeepAHandlerWaiting) {
    const ChildRun run = runPiped("a", [] {
        workUntil(100);  // the key goes into the BIOS buffer and stays there
        dosSetVector(ports::KEYBOARD_VECTOR, interruptEntryFor(keepMakeCode));
        for (;;) {
            waitForRetrace();
        }
    });
    EXPECT_EQ(run.standardError, END_OF_INPUT);
    EXPECT_EQ(run.exitCode, 1);
    // The wait is the grace the front end was given, from the last key.
    EXPECT_GE(run.endedAfterMs, GRACE_MS);
    EXPECT_LT(run.endedAfterMs, GRACE_MS + 4'000);
}

// A program that moves its picture after taking its last piped key (an
// outro paced by the timer, longer than the grace) waits for no key: it is
// let run to its own end, however long the motion is; only when its picture
// stands still does the grace run.
TEST(PipedKeys, AMotionLongerThanTheGraceIsNotCutShort) {
    const ChildRun run = runPiped("\r", [] {
        biosReadKey();
        const int64_t end = hosted::machineTime() + 3 * GRACE_MS * NANOSECONDS_PER_MILLISECOND;
        for (uint8_t step = 0; hosted::machineTime() < end; ++step) {
            waitForRetrace();
            videoMemory()[0] = step;
        }
        say("outro done\r\n");
        dosExit(0);
    });
    EXPECT_EQ(run.standardOutput, "outro done\r\n");
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_GE(run.endedAfterMs, 3 * GRACE_MS);
}

// HOSTED_PIPE_GRACE_MS: whole milliseconds, up to an hour.
TEST(PipedKeys, TheGraceIsAWholeNumberOfMilliseconds) {
    struct Case {
        const char* value;
        bool valid;
    };
    const Case cases[] = {
        {nullptr, true},
        {"0", true},
        {"250", true},
        {"3600000", true},
        {"", false},
        {"-1", false},
        {"1.5", false},
        {"3600001", false},
        {"10s", false},
        {" 5", false},
        {"99999999999999999999", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        std::string error;
        EXPECT_EQ(terminal::setPipedInputGrace(c.value, error), c.valid);
        EXPECT_EQ(error.empty(), c.valid) << error;
    }
}

// A hang-up the parent ignored (nohup) is not the program's to take: it runs
// on. One it did not ignore ends the run as a quit.
TEST(InheritedSignals, HangUpIgnoredAtStartStaysIgnored) {
    for (bool ignoredAtStart : {true, false}) {
        SCOPED_TRACE(ignoredAtStart ? "started with SIGHUP ignored"
                                    : "started with SIGHUP default");
        const ChildRun run = runPiped(
            "",
            [] {
                kill(getpid(), SIGHUP);
                say("still running\r\n");
                dosExit(0);
            },
            [ignoredAtStart] { signal(SIGHUP, ignoredAtStart ? SIG_IGN : SIG_DFL); });
        EXPECT_EQ(run.exitCode, ignoredAtStart ? 0 : 1);
        EXPECT_EQ(run.standardOutput, ignoredAtStart ? "still running\r\n" : "");
        EXPECT_EQ(run.standardError, "");
    }
}

}  // namespace
