// The terminal front end on a real pseudo-terminal: a child process takes
// the terminal as the programs do, the test plays the terminal (answers its
// queries, types, resizes, sends signals) and checks what reached the screen
// and that the terminal settings come back unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/hosted/terminal/terminal.h"
#include "platform/platform.h"

namespace {

constexpr char ENTER_SCREEN[] = "\x1b[?1049h";
constexpr char LEAVE_SCREEN[] = "\x1b[?1049l";
constexpr char SHOW_CURSOR[] = "\x1b[?25h";
constexpr char HIDE_CURSOR[] = "\x1b[?25l";
constexpr char CLEAR[] = "\x1b[H\x1b[2J";
constexpr char PROBE[] = "\x1b[?u\x1b[c";
constexpr char PUSH_FLAGS[] = "\x1b[>31u";
constexpr char POP_FLAGS[] = "\x1b[<u";

int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A frame of the display's first page, with text memory drawn as it shows:
// `character` in the top left corner, blanks elsewhere.
hosted::Frame drawnFrame(uint64_t number, uint8_t character) {
    VideoByte* memory = videoMemory();
    for (int cell = 0; cell < hosted::SCREEN_ROWS * hosted::SCREEN_COLUMNS; ++cell) {
        memory[cell * 2] = 0x20;
        memory[cell * 2 + 1] = 0x0F;
    }
    memory[0] = character;
    memory[1] = 0x04;
    hosted::Frame frame{};
    frame.number = number;
    frame.drawnSinceModeSet = true;
    return frame;
}

// What the terminal saw, and how the child ended.
struct Session {
    std::string screen;  // every byte the child wrote to the terminal
    int exitCode = -1;   // -1: killed or still running at the time-out
    int endSignal = 0;   // the signal that killed it, if one did
    bool termiosRestored = false;
};

// The terminal's side of the conversation: when `trigger` has appeared in
// the output (or at once, if empty), `act` runs with the master side.
struct Step {
    std::string trigger;
    std::function<void(int master, pid_t child)> act;
};

bool sameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A new pseudo-terminal of `rows` x `columns`: its master, the slave's name
// and an open slave (kept open so that the terminal's settings can be read
// after the child has ended), and the settings it starts with.
struct PseudoTerminal {
    int master = -1;
    int slave = -1;
    std::string slaveName;
    termios before{};
};

PseudoTerminal openPseudoTerminal(unsigned short rows = 25, unsigned short columns = 80) {
    PseudoTerminal pty;
    pty.master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(pty.master, 0);
    EXPECT_EQ(grantpt(pty.master), 0);
    EXPECT_EQ(unlockpt(pty.master), 0);
    pty.slaveName = ptsname(pty.master);
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    ioctl(pty.master, TIOCSWINSZ, &size);
    pty.slave = open(pty.slaveName.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(pty.slave, 0);
    tcgetattr(pty.slave, &pty.before);
    return pty;
}

// Adds to `screen` what the terminal has been sent, waiting up to
// `timeoutMs` for it; false when nothing came.
bool readTerminal(int master, int timeoutMs, std::string& screen) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) <= 0) {
        return false;
    }
    char buffer[65536];
    const ssize_t count = read(master, buffer, sizeof buffer);
    if (count <= 0) {
        return false;
    }
    screen.append(buffer, static_cast<size_t>(count));
    return true;
}

// Runs `body` in a child whose standard input, output and error are the
// slave side of a new pseudo-terminal of `rows` x `columns`.
Session runOnTerminal(const std::function<void()>& body, std::vector<Step> steps,
                      bool answerProbe = true, unsigned short rows = 25,
                      unsigned short columns = 80) {
    Session session;
    const PseudoTerminal pty = openPseudoTerminal(rows, columns);
    const int master = pty.master;
    const int slave = pty.slave;
    const std::string& slaveName = pty.slaveName;
    const termios& before = pty.before;

    fflush(nullptr);  // nothing buffered is written twice, by the child too
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        const int terminal = open(slaveName.c_str(), O_RDWR);  // becomes the controlling tty
        dup2(terminal, 0);
        dup2(terminal, 1);
        dup2(terminal, 2);
        if (terminal > 2) {
            close(terminal);
        }
        close(master);
        close(slave);
        terminal::prepareProcess("/usr/local/bin/setup");
        terminal::openTerminal();
        body();
        _exit(99);  // the front end ends the process itself
    }

    if (answerProbe) {
        steps.insert(steps.begin(), Step{PROBE, [](int m, pid_t) {
                                             const char reply[] = "\x1b[?62;22c";
                                             EXPECT_EQ(write(m, reply, sizeof reply - 1),
                                                       static_cast<ssize_t>(sizeof reply - 1));
                                         }});
    }
    size_t nextStep = 0;
    size_t searchFrom = 0;
    int status = 0;
    bool ended = false;
    const int64_t giveUp = monotonicMs() + 10000;
    while (monotonicMs() < giveUp) {
        while (nextStep < steps.size()) {
            const size_t found = steps[nextStep].trigger.empty()
                                     ? searchFrom
                                     : session.screen.find(steps[nextStep].trigger, searchFrom);
            if (found == std::string::npos) {
                break;
            }
            searchFrom = found + steps[nextStep].trigger.size();
            steps[nextStep].act(master, child);
            ++nextStep;
        }
        if (readTerminal(master, 10, session.screen)) {
            continue;
        }
        if (ended) {
            break;  // drained
        }
        ended = waitpid(child, &status, WNOHANG) == child;
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ADD_FAILURE() << "the child did not end; it wrote: " << session.screen;
    } else if (WIFEXITED(status)) {
        session.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        session.endSignal = WTERMSIG(status);
    }
    EXPECT_EQ(nextStep, steps.size()) << "not every step of the terminal was reached";
    termios after{};
    tcgetattr(slave, &after);
    session.termiosRestored = sameTermios(before, after);
    close(slave);
    close(master);
    return session;
}

void type(int master, const std::string& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The terminal is left as the shell had it: main screen, cursor shown, the
// keyboard flags popped, and the same termios.
void expectGivenBack(const Session& s) {
    EXPECT_TRUE(s.termiosRestored);
    const size_t leave = s.screen.rfind(LEAVE_SCREEN);
    const size_t enter = s.screen.rfind(ENTER_SCREEN);
    if (enter != std::string::npos) {
        EXPECT_NE(leave, std::string::npos) << "the alternate screen was never left";
        EXPECT_GT(leave, enter);
    }
    const size_t shown = s.screen.rfind(SHOW_CURSOR);
    const size_t hidden = s.screen.rfind(HIDE_CURSOR);
    if (hidden != std::string::npos) {
        EXPECT_NE(shown, std::string::npos);
        EXPECT_GT(shown, hidden) << "the cursor is left hidden";
    }
    size_t pushes = 0, pops = 0;
    for (size_t at = 0; (at = s.screen.find(PUSH_FLAGS, at)) != std::string::npos; ++at) {
        ++pushes;
    }
    for (size_t at = 0; (at = s.screen.find(POP_FLAGS, at)) != std::string::npos; ++at) {
        ++pops;
    }
    EXPECT_EQ(pushes, pops) << "keyboard flags pushed and popped unevenly";
}

// Keys from one terminal, the screen on another (`setup < /dev/pts/3`):
// the screen's terminal would answer a request to whoever reads it (its
// shell), so it is asked nothing, and the run does not wait for answers
// that cannot reach it.
TEST(TerminalSession, AScreenThatIsNotTheKeyboardIsAskedNothing) {
    PseudoTerminal keys = openPseudoTerminal();
    PseudoTerminal screen = openPseudoTerminal();
    const int64_t startedMs = monotonicMs();
    fflush(nullptr);  // nothing buffered is written twice, by the child too
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        const int in = open(keys.slaveName.c_str(), O_RDWR);  // the controlling terminal
        const int out = open(screen.slaveName.c_str(), O_RDWR | O_NOCTTY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        terminal::prepareProcess("/usr/local/bin/setup");
        terminal::openTerminal();
        hosted::FrontEnd& fe = terminal::terminalFrontEnd();
        fe.videoModeSet(3);
        fe.present(drawnFrame(1, 0xDB));
        fe.present(drawnFrame(2, 0xB0));
        fe.exitProgram(0);
    }
    std::string shown;
    std::string typedSide;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) != child && monotonicMs() - startedMs < 10'000) {
        readTerminal(screen.master, 10, shown);
        readTerminal(keys.master, 0, typedSide);
    }
    const int64_t endedAfterMs = monotonicMs() - startedMs;
    while (readTerminal(screen.master, 50, shown)) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(shown.find(ENTER_SCREEN), std::string::npos);
    EXPECT_EQ(shown.find("\x1b[c"), std::string::npos) << "the screen's terminal was asked";
    EXPECT_EQ(shown.find("\x1b[?u"), std::string::npos) << "the screen's terminal was asked";
    EXPECT_LT(endedAfterMs, 1'000);
    for (PseudoTerminal* pty : {&keys, &screen}) {
        close(pty->slave);
        close(pty->master);
    }
}

// The program shows its screen and waits for a key; a signal arrives.
TEST(TerminalSession, SignalsGiveTheTerminalBack) {
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signalNumber));
        const Session s = runOnTerminal(
            [] {
                hosted::FrontEnd& fe = terminal::terminalFrontEnd();
                fe.cursorShapeSet(1, 0);
                fe.videoModeSet(3);
                fe.present(drawnFrame(1, 0xDB));
                hosted::KeyEvent event{};
                fe.waitForKey(-1, event);
            },
            {{"\xe2\x96\x88", [signalNumber](int, pid_t child) { kill(child, signalNumber); }}});
        EXPECT_EQ(s.exitCode, 1);
        EXPECT_NE(s.screen.find(ENTER_SCREEN), std::string::npos);
        expectGivenBack(s);
    }
}

// A crash signal sent by another process (kill -ABRT for a core dump, say)
// has no fault that repeats once the handler has given the terminal back:
// the signal itself still ends the program, with its default action or the
// sanitizer's report.
TEST(TerminalSession, SentCrashSignalsEndTheProgram) {
    for (int signalNumber : {SIGABRT, SIGSEGV, SIGFPE}) {
        SCOPED_TRACE(strsignal(signalNumber));
        const Session s = runOnTerminal(
            [] {
                hosted::FrontEnd& fe = terminal::terminalFrontEnd();
                fe.videoModeSet(3);
                fe.present(drawnFrame(1, 0xDB));
                hosted::KeyEvent event{};
                fe.waitForKey(-1, event);
                fe.exitProgram(0);
            },
            {{"\xe2\x96\x88", [signalNumber](int, pid_t child) { kill(child, signalNumber); }}});
        EXPECT_TRUE(s.endSignal == signalNumber || s.exitCode == 1)
            << "exit code " << s.exitCode << ", signal " << s.endSignal;
        expectGivenBack(s);
    }
}

// Ctrl+C typed on the terminal is the kernel's SIGINT (raw mode keeps ISIG).
TEST(TerminalSession, CtrlCEndsTheProgram) {
    const Session s = runOnTerminal(
        [] {
            hosted::KeyEvent event{};
            terminal::terminalFrontEnd().waitForKey(-1, event);
            terminal::terminalFrontEnd().exitProgram(0);
        },
        {{"", [](int m, pid_t) { type(m, "\x03"); }}});
    EXPECT_EQ(s.exitCode, 1);
    expectGivenBack(s);
}

// Runs the child so that it reads one key and reports it through the exit
// code (0 when the key is `expected`).
Session readOneKey(uint16_t expected, std::vector<Step> steps, bool answerProbe = true) {
    return runOnTerminal(
        [expected] {
            hosted::FrontEnd& fe = terminal::terminalFrontEnd();
            hosted::KeyEvent event{};
            const bool got = fe.waitForKey(-1, event);
            fe.exitProgram(got && event.biosKey == expected ? 0 : 42);
        },
        std::move(steps), answerProbe);
}

TEST(TerminalSession, KeysFromTheTerminal) {
    struct Case {
        const char* name;
        std::string typed;
        uint16_t key;
    };
    const Case cases[] = {
        {"cursor up", "\x1b[A", 0x4800},
        {"y", "y", 0x1579},
        {"enter is CR, not translated", "\r", 0x1C0D},
        {"lone esc after the wait", "\x1b", 0x011B},
        {"ctrl+z is a key, not a stop", "\x1a", 0x2C1A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string typed = c.typed;
        const Session s = readOneKey(c.key, {{"", [typed](int m, pid_t) { type(m, typed); }}});
        EXPECT_EQ(s.exitCode, 0);
        expectGivenBack(s);
    }
}

// A terminal that answers the keyboard query is asked for release events;
// a key typed before the answers is not lost in the probe.
TEST(TerminalSession, ProbeForKeyReleases) {
    for (bool speaksProtocol : {true, false}) {
        SCOPED_TRACE(speaksProtocol ? "progressive keyboard" : "plain terminal");
        const std::string reply = speaksProtocol ? "\x1b[?0u\x1b[?62c" : "\x1b[?62c";
        const Session s = runOnTerminal(
            [] {
                hosted::FrontEnd& fe = terminal::terminalFrontEnd();
                hosted::KeyEvent event{};
                const bool got = fe.waitForKey(-1, event);
                const int code =
                    (got && event.biosKey == 0x1579 ? 0 : 2) + (fe.reportsReleases() ? 10 : 20);
                fe.videoModeSet(3);
                fe.present(drawnFrame(1, 'A'));
                fe.exitProgram(static_cast<uint8_t>(code));
            },
            {{PROBE, [reply](int m, pid_t) { type(m, "y" + reply); }}}, false);
        EXPECT_EQ(s.exitCode, speaksProtocol ? 10 : 20);
        EXPECT_EQ(s.screen.find(PUSH_FLAGS) != std::string::npos, speaksProtocol);
        expectGivenBack(s);
    }
}

// A terminal that answers nothing costs a short wait, not a hang.
TEST(TerminalSession, SilentTerminalIsNoProtocolTerminal) {
    const int64_t start = monotonicMs();
    const Session s = readOneKey(0x1E61,
                                 {{PROBE,
                                   [](int m, pid_t) {
                                       usleep(400000);
                                       type(m, "a");
                                   }}},
                                 false);
    EXPECT_EQ(s.exitCode, 0);
    EXPECT_LT(monotonicMs() - start, 3000);
    EXPECT_EQ(s.screen.find(PUSH_FLAGS), std::string::npos);
}

// Text written while the screen is shown reaches the console afterwards, on
// the main screen, byte for byte.
TEST(TerminalSession, OutputDuringTheScreenIsKept) {
    const Session s = runOnTerminal(
        [] {
            hosted::FrontEnd& fe = terminal::terminalFrontEnd();
            fe.videoModeSet(3);
            fe.present(drawnFrame(1, 'A'));
            const uint8_t text[] = "late line\r\n";
            fe.writeStandardOutput(text, sizeof text - 1);
            fe.exitProgram(0);
        },
        {});
    EXPECT_EQ(s.exitCode, 0);
    const size_t leave = s.screen.rfind(LEAVE_SCREEN);
    ASSERT_NE(leave, std::string::npos);
    EXPECT_NE(s.screen.find("late line\r\n", leave), std::string::npos);
    EXPECT_EQ(s.screen.find("late line"), s.screen.rfind("late line"));
    expectGivenBack(s);
}

// A mode set in the console clears the terminal once the program writes
// (the music selector); one followed by drawing leaves the shell's lines
// alone and draws on the alternate screen (setup's menu screen).
TEST(TerminalSession, ModeSetInTheConsole) {
    const Session console = runOnTerminal(
        [] {
            hosted::FrontEnd& fe = terminal::terminalFrontEnd();
            fe.videoModeSet(3);
            const uint8_t menu[] = "Menu\n\r";
            fe.writeStandardOutput(menu, sizeof menu - 1);
            fe.exitProgram(0);
        },
        {});
    EXPECT_EQ(console.exitCode, 0);
    const size_t clear = console.screen.find(CLEAR);
    ASSERT_NE(clear, std::string::npos);
    EXPECT_LT(clear, console.screen.find("Menu\n\r"));

    const Session drawn = runOnTerminal(
        [] {
            hosted::FrontEnd& fe = terminal::terminalFrontEnd();
            const uint8_t banner[] = "Banner\r\n";
            fe.writeStandardOutput(banner, sizeof banner - 1);
            fe.videoModeSet(3);
            fe.present(drawnFrame(1, 'A'));
            fe.videoModeSet(3);
            fe.exitProgram(0);
        },
        {});
    EXPECT_EQ(drawn.exitCode, 0);
    const size_t enter = drawn.screen.find(ENTER_SCREEN);
    ASSERT_NE(enter, std::string::npos);
    EXPECT_EQ(drawn.screen.find(CLEAR), drawn.screen.find(CLEAR, enter))
        << "the main screen was cleared";
    expectGivenBack(drawn);
}

// A frame the program has not drawn on (right after a mode set, or before
// any) leaves the terminal in the console.
TEST(TerminalSession, UndrawnFramesStayInTheConsole) {
    const Session s = runOnTerminal(
        [] {
            hosted::FrontEnd& fe = terminal::terminalFrontEnd();
            fe.present(drawnFrame(1, 'A'));  // no mode set yet
            fe.videoModeSet(3);
            hosted::Frame frame = drawnFrame(2, 'A');
            frame.drawnSinceModeSet = false;
            fe.present(frame);
            fe.exitProgram(0);
        },
        {});
    EXPECT_EQ(s.exitCode, 0);
    EXPECT_EQ(s.screen.find(ENTER_SCREEN), std::string::npos);
}

// The cursor shape of int 10h AH=01h shows or hides the console's cursor,
// and exit shows it again whatever the program left.
TEST(TerminalSession, CursorShapeInTheConsole) {
    const Session s = runOnTerminal(
        [] {
            hosted::FrontEnd& fe = terminal::terminalFrontEnd();
            fe.cursorShapeSet(1, 0);
            const uint8_t prompt[] = " Continue anyway? (y/N) ";
            fe.writeStandardOutput(prompt, sizeof prompt - 1);
            fe.exitProgram(1);
        },
        {});
    EXPECT_EQ(s.exitCode, 1);
    const size_t hidden = s.screen.find(HIDE_CURSOR);
    ASSERT_NE(hidden, std::string::npos);
    EXPECT_LT(hidden, s.screen.find("Continue"));
    expectGivenBack(s);
}

// Too small a terminal gets one line saying so; when it grows, the picture.
TEST(TerminalSession, SmallTerminalGetsANoteThenThePicture) {
    const Session s = runOnTerminal(
        [] {
            hosted::FrontEnd& fe = terminal::terminalFrontEnd();
            fe.videoModeSet(3);
            fe.present(drawnFrame(1, 0xB2));
            hosted::KeyEvent event{};
            while (!fe.waitForKey(-1, event) || event.biosKey != 0x011B) {
            }
            fe.exitProgram(0);
        },
        {{"80x25",
          [](int m, pid_t) {
              winsize size{};
              size.ws_row = 30;
              size.ws_col = 100;
              ioctl(m, TIOCSWINSZ, &size);  // the kernel sends SIGWINCH
          }},
         {"\xe2\x96\x93", [](int m, pid_t) { type(m, "\x1b"); }}},
        true, 20, 60);
    EXPECT_EQ(s.exitCode, 0);
    const size_t note = s.screen.find("Enlarge the terminal to 80x25 or more");
    ASSERT_NE(note, std::string::npos);
    EXPECT_NE(s.screen.find("(it is 60x20)", note), std::string::npos);
    EXPECT_GT(s.screen.find("\xe2\x96\x93"), note) << "no cells drawn while too small";
    expectGivenBack(s);
}

// Input that is not a terminal and ends: one clear line, exit code 1.
TEST(TerminalSession, EndOfPipedInput) {
    int input[2], errors[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(errors), 0);
    fflush(nullptr);  // nothing buffered is written twice, by the child too
    const pid_t child = fork();
    if (child == 0) {
        dup2(input[0], 0);
        dup2(errors[1], 2);
        close(input[0]);
        close(input[1]);
        close(errors[0]);
        close(errors[1]);
        terminal::prepareProcess("/opt/demo/tunepick");
        terminal::openTerminal();
        hosted::FrontEnd& fe = terminal::terminalFrontEnd();
        hosted::KeyEvent event{};
        // The piped keys come as a terminal's would, a lone Esc at the end too.
        if (!fe.waitForKey(-1, event) || event.biosKey != 0x4800) {
            _exit(40);
        }
        if (!fe.waitForKey(-1, event) || event.biosKey != 0x011B) {
            _exit(41);
        }
        // A timed wait after the end is only a wait.
        if (fe.waitForKey(fe.due() + 20'000'000, event)) {
            _exit(42);
        }
        fe.waitForKey(-1, event);
        _exit(43);
    }
    close(input[0]);
    close(errors[1]);
    ASSERT_EQ(write(input[1], "\x1b[A\x1b", 4), 4);
    close(input[1]);
    int status = 0;
    waitpid(child, &status, 0);
    std::string stderrText;
    char buffer[512];
    ssize_t count;
    while ((count = read(errors[0], buffer, sizeof buffer)) > 0) {
        stderrText.append(buffer, static_cast<size_t>(count));
    }
    close(errors[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(stderrText, "tunepick: no more keys can be read: standard input has ended\n");
}

// Output to a pipe nobody reads any more ends the program with exit code 1,
// quietly and without a crash; output to a closed descriptor ends it the
// same way, with one line saying why.
TEST(TerminalSession, OutputThatCannotBeDelivered) {
    for (bool closedDescriptor : {false, true}) {
        SCOPED_TRACE(closedDescriptor ? "standard output closed" : "reader of the pipe gone");
        int output[2], errors[2];
        ASSERT_EQ(pipe(output), 0);
        ASSERT_EQ(pipe(errors), 0);
        close(output[0]);  // before the child exists, so its first write already fails
        fflush(nullptr);   // nothing buffered is written twice, by the child too
        const pid_t child = fork();
        if (child == 0) {
            if (closedDescriptor) {
                close(1);
            } else {
                dup2(output[1], 1);
            }
            dup2(errors[1], 2);
            close(output[1]);
            close(errors[0]);
            close(errors[1]);
            terminal::prepareProcess("setup");
            terminal::openTerminal();
            const uint8_t text[] = "banner\r\n";
            terminal::terminalFrontEnd().writeStandardOutput(text, sizeof text - 1);
            _exit(50);
        }
        close(output[1]);
        close(errors[1]);
        int status = 0;
        waitpid(child, &status, 0);
        char buffer[256];
        const ssize_t count = read(errors[0], buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, count > 0 ? static_cast<size_t>(count) : 0),
                  closedDescriptor ? "setup: cannot write to standard output: it is closed\n" : "");
        close(errors[0]);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
    }
}

}  // namespace

namespace {

// Reads the master side until `text` appears after `from`, or the time-out.
bool readUntil(int master, std::string& screen, const std::string& text, size_t from,
               int64_t timeoutMs = 5000) {
    const int64_t giveUp = monotonicMs() + timeoutMs;
    while (screen.find(text, from) == std::string::npos) {
        if (monotonicMs() > giveUp) {
            return false;
        }
        pollfd fd{master, POLLIN, 0};
        if (poll(&fd, 1, 10) > 0) {
            char buffer[65536];
            const ssize_t count = read(master, buffer, sizeof buffer);
            if (count > 0) {
                screen.append(buffer, static_cast<size_t>(count));
            }
        }
    }
    return true;
}

// Stopped from outside (SIGTSTP, under a shell with job control), the
// program gives the terminal back; continued, it takes it again and shows
// its picture. The program runs as a job of its own so that the stop takes
// effect as under a shell.
TEST(TerminalSession, StopAndContinue) {
    const PseudoTerminal pty = openPseudoTerminal();
    const int master = pty.master;
    const int slave = pty.slave;
    const std::string& slaveName = pty.slaveName;
    const termios& before = pty.before;
    ASSERT_GE(master, 0);
    ASSERT_GE(slave, 0);
    int report[2], go[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(go), 0);

    fflush(nullptr);  // nothing buffered is written twice, by the child too
    const pid_t shell = fork();
    if (shell == 0) {
        // The job-control shell: a session with the terminal, the program in
        // a process group of its own in the foreground.
        setsid();
        const int terminal = open(slaveName.c_str(), O_RDWR);
        signal(SIGTTOU, SIG_IGN);
        fflush(nullptr);  // nothing buffered is written twice, by the child too
        const pid_t program = fork();
        if (program == 0) {
            setpgid(0, 0);
            char ready;
            if (read(go[0], &ready, 1) != 1) {
                _exit(98);
            }
            dup2(terminal, 0);
            dup2(terminal, 1);
            dup2(terminal, 2);
            signal(SIGTTOU, SIG_DFL);
            terminal::prepareProcess("setup");
            terminal::openTerminal();
            hosted::FrontEnd& fe = terminal::terminalFrontEnd();
            fe.videoModeSet(3);
            fe.present(drawnFrame(1, 0xB2));
            hosted::KeyEvent event{};
            while (!fe.waitForKey(-1, event) || event.biosKey != 0x011B) {
            }
            fe.exitProgram(0);
        }
        setpgid(program, program);
        tcsetpgrp(terminal, program);
        if (write(report[1], &program, sizeof program) != sizeof program ||
            write(go[1], "g", 1) != 1) {
            _exit(97);
        }
        int status = 0;
        for (;;) {
            if (waitpid(program, &status, WUNTRACED) != program) {
                _exit(96);
            }
            if (WIFSTOPPED(status)) {
                if (write(report[1], "S", 1) != 1) {
                    _exit(95);
                }
                continue;
            }
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 94);
        }
    }
    close(report[1]);
    close(go[0]);
    close(go[1]);
    pid_t program = 0;
    // Whatever fails below, neither process outlives the test.
    struct Reaper {
        pid_t& program;
        pid_t shell;
        ~Reaper() {
            int status = 0;
            if (waitpid(shell, &status, WNOHANG) == 0) {
                if (program > 0) {
                    kill(program, SIGKILL);
                }
                kill(shell, SIGKILL);
                waitpid(shell, &status, 0);
            }
        }
    } reaper{program, shell};
    ASSERT_EQ(read(report[0], &program, sizeof program), static_cast<ssize_t>(sizeof program));

    std::string screen;
    ASSERT_TRUE(readUntil(master, screen, PROBE, 0));
    type(master, "\x1b[?62c");
    ASSERT_TRUE(readUntil(master, screen, "\xe2\x96\x93", 0)) << screen;
    const size_t drawn = screen.size();
    termios raw{};
    tcgetattr(slave, &raw);
    EXPECT_FALSE(sameTermios(raw, before)) << "not in raw mode while running";

    kill(program, SIGTSTP);
    char stopped = 0;
    ASSERT_EQ(read(report[0], &stopped, 1), 1);
    EXPECT_EQ(stopped, 'S');
    ASSERT_TRUE(readUntil(master, screen, SHOW_CURSOR, drawn));
    EXPECT_NE(screen.find(LEAVE_SCREEN, drawn), std::string::npos);
    termios whileStopped{};
    tcgetattr(slave, &whileStopped);
    EXPECT_TRUE(sameTermios(whileStopped, before)) << "the terminal is raw while stopped";

    const size_t stopAt = screen.size();
    tcsetpgrp(slave, program);
    kill(program, SIGCONT);
    ASSERT_TRUE(readUntil(master, screen, ENTER_SCREEN, stopAt));
    ASSERT_TRUE(readUntil(master, screen, "\xe2\x96\x93", stopAt)) << "picture not shown again";
    termios again{};
    tcgetattr(slave, &again);
    EXPECT_TRUE(sameTermios(again, raw)) << "raw mode not taken again";

    type(master, "\x1b");
    int status = 0;
    const int64_t giveUp = monotonicMs() + 5000;
    while (waitpid(shell, &status, WNOHANG) == 0) {
        ASSERT_LT(monotonicMs(), giveUp) << "the program did not end on Esc";
        usleep(10000);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_TRUE(sameTermios(after, before));
    close(report[0]);
    close(slave);
    close(master);
}

}  // namespace

namespace {

// Fills the terminal's output buffer as a reader that has stopped leaves
// it: the writes go through a non-blocking description of the child's own,
// so that they end when the buffer is full. The kernel moves bytes on to
// the reader's side a little later, so the filling goes on until a pause
// frees nothing.
void fillTerminalBuffer() {
    const int full = open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_NONBLOCK);
    const std::string blanks(512, ' ');
    for (bool wrote = true; full >= 0 && wrote;) {
        wrote = false;
        for (size_t piece = blanks.size(); piece > 0; piece /= 2) {
            while (write(full, blanks.data(), piece) > 0) {
                wrote = true;
            }
        }
        usleep(20000);
    }
    close(full);
}

// A terminal whose reader stops: the child shows its screen and reports
// through `ready`; from then on nothing is read until `drainAfterMs` after
// the first signal (never, when negative). `signals` are sent one after
// the other, `gapMs` apart. Returns what the terminal read and how the
// child ended, and in `endedAfterMs` how long after the first signal.
Session runStalled(const std::function<void()>& body, const std::vector<int>& signals, int gapMs,
                   int drainAfterMs, int64_t& endedAfterMs) {
    Session session;
    const PseudoTerminal pty = openPseudoTerminal();
    const int master = pty.master;
    const int slave = pty.slave;
    const std::string& slaveName = pty.slaveName;
    const termios& before = pty.before;
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    fflush(nullptr);  // nothing buffered is written twice, by the child too
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        const int terminal = open(slaveName.c_str(), O_RDWR);
        dup2(terminal, 0);
        dup2(terminal, 1);
        dup2(terminal, 2);
        close(terminal);
        close(master);
        close(slave);
        close(ready[0]);
        terminal::prepareProcess("setup");
        terminal::openTerminal();
        hosted::FrontEnd& fe = terminal::terminalFrontEnd();
        fe.videoModeSet(3);
        fe.present(drawnFrame(1, 0xDB));
        fillTerminalBuffer();
        if (write(ready[1], "r", 1) != 1) {
            _exit(98);
        }
        body();
        _exit(99);
    }
    close(ready[1]);
    // The terminal answers the probe and reads until the child is ready.
    bool probed = false;
    char flag = 0;
    while (!probed || read(ready[0], &flag, 1) != 1) {
        pollfd fds[2] = {{master, POLLIN, 0}, {ready[0], POLLIN, 0}};
        poll(fds, 2, 1000);
        if (fds[1].revents & POLLIN) {
            EXPECT_EQ(read(ready[0], &flag, 1), 1);
            break;
        }
        char buffer[4096];
        const ssize_t count = read(master, buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        session.screen.append(buffer, static_cast<size_t>(count));
        if (!probed && session.screen.find(PROBE) != std::string::npos) {
            probed = true;
            type(master, "\x1b[?62;22c");
        }
    }
    close(ready[0]);
    const int64_t firstSignal = monotonicMs();
    for (size_t i = 0; i < signals.size(); ++i) {
        if (i > 0) {
            usleep(static_cast<useconds_t>(gapMs) * 1000);
        }
        kill(child, signals[i]);
    }
    int status = 0;
    bool ended = false;
    const int64_t giveUp = firstSignal + 5000;
    while (!ended && monotonicMs() < giveUp) {
        if (drainAfterMs >= 0 && monotonicMs() >= firstSignal + drainAfterMs) {
            readTerminal(master, 1, session.screen);
        } else {
            usleep(1000);
        }
        ended = waitpid(child, &status, WNOHANG) == child;
    }
    endedAfterMs = monotonicMs() - firstSignal;
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    } else if (WIFEXITED(status)) {
        session.exitCode = WEXITSTATUS(status);
    }
    // What the child left in the buffer, for the checks on the whole stream.
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        char buffer[65536];
        const ssize_t count = poll(&fd, 1, 0) > 0 ? read(master, buffer, sizeof buffer) : 0;
        if (count <= 0) {
            break;
        }
        session.screen.append(buffer, static_cast<size_t>(count));
    }
    termios after{};
    tcgetattr(slave, &after);
    session.termiosRestored = sameTermios(before, after);
    close(slave);
    close(master);
    return session;
}

// The program animates or waits for a key while the terminal takes nothing
// (a frozen window, a stalled remote link): an ending signal still ends the
// run within a second, with exit code 1 and the terminal settings back.
TEST(StalledTerminal, AnEndingSignalEndsTheRunWithinASecond) {
    const auto animate = [] {
        hosted::FrontEnd& fe = terminal::terminalFrontEnd();
        for (uint64_t frame = 2;; ++frame) {
            fe.present(drawnFrame(frame, static_cast<uint8_t>('A' + frame % 26)));
            hosted::KeyEvent event{};
            fe.waitForKey(fe.due() + 14'000'000, event);
        }
    };
    const auto waitForAKey = [] {
        hosted::KeyEvent event{};
        terminal::terminalFrontEnd().waitForKey(-1, event);
    };
    struct Case {
        const char* name;
        std::function<void()> body;
        int signalNumber;
    };
    const Case cases[] = {
        {"SIGINT while animating", animate, SIGINT},
        {"SIGTERM while animating", animate, SIGTERM},
        {"SIGHUP while animating", animate, SIGHUP},
        {"SIGTERM while waiting for a key", waitForAKey, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t endedAfterMs = 0;
        const Session s = runStalled(c.body, {c.signalNumber}, 0, -1, endedAfterMs);
        EXPECT_EQ(s.exitCode, 1);
        EXPECT_LT(endedAfterMs, 1000);
        EXPECT_TRUE(s.termiosRestored);
    }
}

// A second signal while the exit waits for a stalled terminal gives the
// terminal back from where it is: once the terminal reads again, it is off
// the alternate screen, with the cursor shown.
TEST(StalledTerminal, ASecondSignalDuringTheExitLeavesTheAlternateScreen) {
    int64_t endedAfterMs = 0;
    const Session s = runStalled(
        [] {
            hosted::KeyEvent event{};
            terminal::terminalFrontEnd().waitForKey(-1, event);
        },
        {SIGTERM, SIGINT}, 100, 150, endedAfterMs);
    EXPECT_EQ(s.exitCode, 1);
    EXPECT_NE(s.screen.find(ENTER_SCREEN), std::string::npos);
    expectGivenBack(s);
}

}  // namespace
