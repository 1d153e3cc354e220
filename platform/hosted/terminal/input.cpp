// Standard input as the PC's keyboard: raw mode without echo on a terminal,
// reading what arrives (while the link sends what the terminal takes), the
// probe for key-release reports, and the keys decoded from the bytes, handed
// to the PC when it waits for one.
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/hosted/machine.h"
#include "platform/hosted/terminal/keys.h"
#include "platform/hosted/terminal/parts.h"
#include "platform/hosted/terminal/terminal.h"

namespace terminal {
namespace {

struct Input {
    termios savedTermios;
    termios rawTermios;
    volatile sig_atomic_t rawModeActive = 0;

    std::vector<uint8_t> bytes;  // read and not yet decoded
    KeyStream stream;
    bool ended = false;
    // Since when (machine time) the input has ended and the PC holds none of
    // its keys; -1: not yet (or not since the PC last held one).
    int64_t keysGoneAt = -1;
    int64_t escapeDeadline = -1;
    // Learnt by the probe, and forgotten when the terminal is given back.
    bool reportsReleases = false;
};
Input input;

// How long the terminal may take to answer the keyboard probe. DA1 is
// answered by every terminal in use, so the wait normally ends sooner.
constexpr int64_t PROBE_TIMEOUT_NANOSECONDS = 300'000'000;

// A program that has shown nothing new on its screen for this long of the
// PC's own time after its input ended and its last key was taken can only
// be waiting for a key that will never come: one whose own keyboard handler
// takes the keys never waits in the BIOS. A program that moves its picture
// (an animation, however long) waits for no key, and is let run on.
// HOSTED_PIPE_GRACE_MS sets another length (tests that end this way need
// not sit out the whole of it).
constexpr int64_t DEFAULT_KEYS_GONE_GRACE_NANOSECONDS = 10'000'000'000;
constexpr int64_t NANOSECONDS_PER_MILLISECOND = 1'000'000;
constexpr int64_t MAX_KEYS_GONE_GRACE_MS = 3'600'000;  // an hour
int64_t keysGoneGrace = DEFAULT_KEYS_GONE_GRACE_NANOSECONDS;

// Piped input is read no further ahead than this while its keys wait their
// turn.
constexpr size_t MAX_INPUT_AHEAD = 64 * 1024;

// Before the terminal is given back, the answers still on their way get
// this long to come. A terminal that answered the probe answers every
// request, within a link's latency; one that has lost an answer may never
// send it, and must not hold the exit longer.
constexpr int64_t LAST_ANSWERS_NANOSECONDS = 1'000'000'000;

// A link that repeats answers may send a copy of the last just after it.
constexpr int64_t REPEATED_ANSWER_NANOSECONDS = 100'000'000;

struct Answers {
    int keyboardFlags;
    int deviceAttributes;
    size_t undecoded;  // where the bytes stop holding a whole key or answer
};

// Takes the terminal's answers out of the bytes read so far and keeps every
// other byte, keys typed in between too.
Answers takeAnswers() {
    std::vector<uint8_t>& bytes = input.bytes;
    Answers answers{};
    size_t scanned = 0;
    while (scanned < bytes.size()) {
        const Decoded decoded = decodeKey(bytes.data() + scanned, bytes.size() - scanned, true);
        if (decoded.kind == Decoded::INCOMPLETE) {
            break;
        }
        if (decoded.kind == Decoded::KEYBOARD_FLAGS_REPLY ||
            decoded.kind == Decoded::DEVICE_ATTRIBUTES_REPLY) {
            if (decoded.kind == Decoded::KEYBOARD_FLAGS_REPLY) {
                ++answers.keyboardFlags;
            } else {
                ++answers.deviceAttributes;
                answerArrived();
            }
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(scanned),
                        bytes.begin() + static_cast<std::ptrdiff_t>(scanned + decoded.consumed));
        } else {
            scanned += decoded.consumed;
        }
    }
    answers.undecoded = scanned;
    return answers;
}

// The next key from the bytes read so far, if they hold a whole one.
bool takeDecodedKey(hosted::KeyEvent& event) {
    std::vector<uint8_t>& bytes = input.bytes;
    while (!bytes.empty()) {
        const int64_t now = clockNow();
        const bool moreMayFollow =
            !input.ended && (input.escapeDeadline < 0 || now < input.escapeDeadline);
        const Decoded decoded =
            decodeNextKey(input.stream, bytes.data(), bytes.size(), moreMayFollow);
        if (decoded.kind == Decoded::INCOMPLETE) {
            if (input.escapeDeadline < 0) {
                input.escapeDeadline = now + ESCAPE_WAIT_NANOSECONDS;
            }
            return false;
        }
        input.escapeDeadline = -1;
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(decoded.consumed));
        if (decoded.kind == Decoded::KEY) {
            event = decoded.event;
            return true;
        }
        if (decoded.kind == Decoded::INTERRUPT) {
            interruptAsSignal();
        }
        if (decoded.kind == Decoded::DEVICE_ATTRIBUTES_REPLY) {
            answerArrived();
        }
    }
    return false;
}

// One read(2) of standard input into the bytes not yet decoded. False at
// its end: the end of a pipe or file, or a terminal that hung up (EIO).
bool readStandardInput() {
    uint8_t buffer[4096];
    const ssize_t count = read(STDIN, buffer, sizeof buffer);
    if (count > 0) {
        input.bytes.insert(input.bytes.end(), buffer, buffer + count);
    } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
        input.ended = true;
        return false;
    }
    return true;
}

void enterRawMode() {
    // Marked first: a signal that ends the run just after the switch must
    // find the terminal marked raw, or its handler leaves it so; one just
    // before restores settings that are still in force, which is harmless.
    input.rawModeActive = 1;
    if (tcsetattr(STDIN, TCSANOW, &input.rawTermios) != 0) {
        input.rawModeActive = 0;
    }
}

void leaveRawMode() {
    if (input.rawModeActive) {
        // Not TCSADRAIN: a terminal that takes nothing would never drain.
        // The output flags apply as bytes are written, so nothing written
        // in raw mode changes with the switch.
        tcsetattr(STDIN, TCSANOW, &input.savedTermios);
        input.rawModeActive = 0;
    }
}

}  // namespace

void openRawMode() {
    if (!inputIsTerminal() || tcgetattr(STDIN, &input.savedTermios) != 0) {
        return;
    }
    termios& raw = input.rawTermios;
    raw = input.savedTermios;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF);
    // Output goes out byte for byte: the programs write their own CR LF.
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    // Ctrl+C stays the interrupt the user expects; Ctrl+Z and Ctrl+\ become
    // keys, since a stopped or dumped program would leave the terminal raw.
    raw.c_lflag |= ISIG;
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    enterRawMode();
}

void resumeRawMode() {
    if (input.rawModeActive) {
        enterRawMode();
    }
}

bool rawModeOn() {
    return input.rawModeActive != 0;
}

void restoreSettingsFromSignal() {
    if (input.rawModeActive) {
        // Unread input was typed for the program, and an answer of the
        // terminal's must not reach the shell.
        tcflush(STDIN, TCIFLUSH);
        tcsetattr(STDIN, TCSANOW, &input.savedTermios);
    }
}

bool keyboardReportsReleases() {
    return input.reportsReleases;
}

bool setPipedInputGrace(const char* milliseconds, std::string& error) {
    if (milliseconds == nullptr) {
        return true;
    }
    int64_t value = 0;
    const char* at = milliseconds;
    for (; *at >= '0' && *at <= '9' && value <= MAX_KEYS_GONE_GRACE_MS; ++at) {
        value = value * 10 + (*at - '0');
    }
    if (at == milliseconds || *at != '\0' || value > MAX_KEYS_GONE_GRACE_MS) {
        error = "HOSTED_PIPE_GRACE_MS: not a number of milliseconds from 0 to 3600000";
        return false;
    }
    keysGoneGrace = value * NANOSECONDS_PER_MILLISECOND;
    return true;
}

bool readInput(int64_t deadline) {
    const int64_t now = clockNow();
    timespec timeout{};
    timespec* timeoutPointer = nullptr;
    if (deadline >= 0) {
        const int64_t left = deadline > now ? deadline - now : 0;
        timeout.tv_sec = static_cast<time_t>(left / NANOSECONDS_PER_SECOND);
        timeout.tv_nsec = static_cast<long>(left % NANOSECONDS_PER_SECOND);
        timeoutPointer = &timeout;
    }
    const bool readMore = !input.ended && input.bytes.size() < MAX_INPUT_AHEAD;
    pollfd fds[3] = {{readMore ? STDIN : -1, POLLIN, 0},
                     {wakeDescriptor(), POLLIN, 0},
                     {linkBusy() ? screenDescriptor() : -1, POLLOUT, 0}};
    const int ready = ppoll(fds, 3, timeoutPointer, nullptr);
    if (ready <= 0) {
        return true;
    }
    if (fds[1].revents & POLLIN) {
        drainWakes();
    }
    if (fds[2].revents & (POLLOUT | POLLERR | POLLHUP) && !writeSomeQueued()) {
        endQuietly(1);
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
        return readStandardInput();
    }
    return true;
}

void takeDeviceAttributeAnswers() {
    takeAnswers();
}

// An answer that arrives once the terminal is the shell's again is read by
// the shell: echoed at its prompt and taken as the start of the next
// command. So they are read here, while the terminal is still raw and
// silent, and what the program left unread goes with them (it was typed for
// the program, not for the shell).
void giveBackInput(bool reads) {
    input.reportsReleases = false;
    if (!input.rawModeActive) {
        return;
    }
    const int64_t deadline = clockNow() + (reads ? LAST_ANSWERS_NANOSECONDS : 0);
    int64_t repeatsUntil = -1;
    for (;;) {
        const Answers answers = takeAnswers();
        // Nothing before the first unfinished sequence can be an answer
        // still to come.
        input.bytes.erase(input.bytes.begin(),
                          input.bytes.begin() + static_cast<std::ptrdiff_t>(answers.undecoded));
        const int64_t now = clockNow();
        int64_t until = deadline;
        if (answersOutstanding() == 0) {
            if (!answersRepeated()) {
                break;
            }
            if (repeatsUntil < 0) {
                repeatsUntil = now + REPEATED_ANSWER_NANOSECONDS;
            }
            until = repeatsUntil < deadline ? repeatsUntil : deadline;
        }
        if (now >= until || input.ended) {
            break;
        }
        pollfd in{STDIN, POLLIN, 0};
        const int64_t left = until - now;
        const timespec timeout{static_cast<time_t>(left / NANOSECONDS_PER_SECOND),
                               static_cast<long>(left % NANOSECONDS_PER_SECOND)};
        if (ppoll(&in, 1, &timeout, nullptr) > 0) {
            readStandardInput();
        }
    }
    tcflush(STDIN, TCIFLUSH);
    input.bytes.clear();
    leaveRawMode();
}

// The terminal's answer to CSI ? u comes before its answer to DA1, which
// every terminal gives. Keys typed meanwhile stay in the input.
void probeKeyboardProtocol() {
    if (!sendWaiting(std::string(KEYBOARD_FLAGS_QUERY) + DEVICE_ATTRIBUTES_QUERY)) {
        return;
    }
    const int64_t deadline = clockNow() + PROBE_TIMEOUT_NANOSECONDS;
    bool flagsSeen = false;
    while (!pacedByAnswers() && clockNow() < deadline && !input.ended && !runEnding()) {
        readInput(deadline);
        const Answers answers = takeAnswers();
        flagsSeen = flagsSeen || answers.keyboardFlags > 0;
        if (answers.deviceAttributes > 0) {
            answersConfirmed();
        }
    }
    if (flagsSeen && sendWaiting(KEYBOARD_FLAGS_PUSH)) {
        input.reportsReleases = true;
    }
}

bool waitForKey(int64_t deadline, hosted::KeyEvent& event, bool keysOnTheWay) {
    bool lookedOnce = false;
    for (;;) {
        takeSignals();
        serviceLink();
        // Piped keys have no typist's pace: pressed all at once they would
        // overflow the BIOS's fifteen-key buffer (or the one byte a program's
        // own keyboard handler keeps), and the overflow would be lost. Each
        // is pressed once the PC holds none of the earlier ones, their
        // releases included, as if typed one after another.
        const bool holdBack = !inputIsTerminal() && (keysOnTheWay || hosted::keyboardHoldsKeys());
        if (!holdBack && takeDecodedKey(event)) {
            return true;
        }
        const int64_t now = clockNow();
        if (deadline >= 0 && now >= deadline) {
            // A deadline already passed still takes what has arrived.
            if (!lookedOnce && !input.ended) {
                lookedOnce = true;
                readInput(now);
                continue;
            }
            return false;
        }
        if (input.ended && input.bytes.empty()) {
            // Keys already sent to the PC (in its keyboard, its controller
            // or the BIOS buffer) are still to be read: the end of the input
            // ends the run only once a key is needed and the PC holds none.
            if (keysOnTheWay || hosted::keyboardHoldsKeys()) {
                input.keysGoneAt = -1;
                readInput(deadline);
                continue;
            }
            const int64_t machineNow = hosted::machineTime();
            if (input.keysGoneAt < 0) {
                input.keysGoneAt = machineNow;
            }
            const int64_t lastChange = hosted::lastPictureChange();
            const int64_t idleSince = lastChange > input.keysGoneAt ? lastChange : input.keysGoneAt;
            if (deadline < 0 || machineNow - idleSince >= keysGoneGrace) {
                endOfInput();
            }
            // The grace runs in the PC's time, which moves only as the
            // program's waits end: this wait is the program's to end.
            readInput(deadline);
            continue;
        }
        int64_t until = deadline;
        // A sequence held back waits for its turn, not for its end.
        const int64_t escapeWake = holdBack ? -1 : input.escapeDeadline;
        for (const int64_t wake : {escapeWake, unpaintedPictureDeadline()}) {
            if (wake >= 0 && (until < 0 || wake < until)) {
                until = wake;
            }
        }
        readInput(until);
    }
}

}  // namespace terminal
