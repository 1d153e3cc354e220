// The link to the terminal: the descriptors the screen and our messages go
// through, writes that never keep the emulated PC waiting (bytes are queued
// and sent as the terminal takes them), the note of every mode the terminal
// has been sent (from which the restore bytes are made), and the pacing of
// pictures by the terminal's answers.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/hosted/terminal/parts.h"

namespace terminal {
namespace {

struct Link {
    // The terminal's own description (screenDescriptor()), which does not
    // block: a terminal that reads slowly must not stop the emulated PC, and
    // one that reads nothing must not keep the program from ending.
    int screenFd = -1;
    // Our messages on a terminal go through a non-blocking description too.
    int messageFd = STDERR;
    // No description of our own could be opened: standard output's own was
    // made non-blocking, and is made blocking again whenever the terminal is
    // given back (the shell shares it).
    bool sharedNonBlocking = false;
    bool screenNonBlocking = false;  // screenFd's description does not block

    std::string outgoing;     // bytes on their way to the terminal, in order
    size_t outgoingSent = 0;  // how much of `outgoing` the terminal has taken
    SentModes sent{};

    // The terminal answers requests: each picture is followed by one, and
    // the next picture waits for its answer.
    bool pacedByAnswers = false;
    bool answerAwaited = false;  // a painted picture's request is not answered yet
    int64_t requestedAt = 0;
    int answersOutstanding = 0;  // requests the terminal has taken and not answered yet
    bool answersRepeated = false;
    int64_t endingDeadline = -1;  // once the run is ending: when terminal writes give up
};
Link terminalLink;

// A picture is followed by a device attributes request; the terminal answers
// once it has read everything before it, so the answer says the picture is
// on its screen. A terminal that answered the probe answers every request;
// one whose answer has not come after this long is taken to have lost it,
// and is asked nothing more for the rest of the run (a link that loses one
// answer loses more, and each would hold a picture back this long).
constexpr int64_t ANSWER_PATIENCE_NANOSECONDS = 2'000'000'000;

// Reads the mode-changing sequences out of the bytes as they are sent; a
// sequence may be split between two writes.
struct SequenceReader {
    enum State : uint8_t { TEXT, ESCAPE, CONTROL } state = TEXT;
    char body[16];
    size_t length = 0;
};
SequenceReader sentReader;

// A whole control sequence the terminal has been sent: CSI `body` `final`.
void noteSequence(const std::string& body, char final) {
    SentModes& sent = terminalLink.sent;
    const int screen = sent.alternateScreen ? 1 : 0;
    if (final == 'c' && (body.empty() || body == "0")) {
        // A device attributes request: the terminal will answer it.
        ++terminalLink.answersOutstanding;
    } else if (final == 'h' || final == 'l') {
        const bool set = final == 'h';
        if (body == "?1049") {
            sent.alternateScreen = set;
            sent.keyboardPushes[1] = 0;
        } else if (body == "?25") {
            sent.cursorHidden = !set;
        } else if (body == "?7") {
            sent.autowrapOff = !set;
        }
    } else if (final == 'u' && !body.empty() && body[0] == '>') {
        ++sent.keyboardPushes[screen];
    } else if (final == 'u' && !body.empty() && body[0] == '<') {
        const int pops = body.size() > 1 ? std::atoi(body.c_str() + 1) : 1;
        sent.keyboardPushes[screen] -=
            pops < sent.keyboardPushes[screen] ? pops : sent.keyboardPushes[screen];
    }
}

void noteSent(const char* bytes, size_t count) {
    SequenceReader& r = sentReader;
    for (size_t i = 0; i < count; ++i) {
        const char byte = bytes[i];
        switch (r.state) {
            case SequenceReader::TEXT:
                if (byte == '\x1b') {
                    r.state = SequenceReader::ESCAPE;
                }
                break;
            case SequenceReader::ESCAPE:
                r.state = byte == '['
                              ? SequenceReader::CONTROL
                              : (byte == '\x1b' ? SequenceReader::ESCAPE : SequenceReader::TEXT);
                r.length = 0;
                break;
            case SequenceReader::CONTROL:
                if (byte >= 0x40 && byte <= 0x7E) {
                    noteSequence(std::string(r.body, r.length < sizeof r.body ? r.length : 0),
                                 byte);
                    r.state = SequenceReader::TEXT;
                } else if (byte == '\x1b') {
                    // A cut-off sequence: the terminal drops it too.
                    r.state = SequenceReader::ESCAPE;
                } else if (r.length < sizeof r.body) {
                    r.body[r.length++] = byte;
                }
                break;
        }
    }
}

// Opens a description of the terminal on `fd` of our own, without
// blocking; -1 if there is none to be had.
int openNonBlocking(int fd) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int opened = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0 && ttyname(fd) != nullptr) {
        opened = open(ttyname(fd), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    struct stat original = {};
    struct stat reopened = {};
    if (opened >= 0 && (fstat(fd, &original) != 0 || fstat(opened, &reopened) != 0 ||
                        !S_ISCHR(reopened.st_mode) || original.st_rdev != reopened.st_rdev)) {
        close(opened);
        opened = -1;
    }
    return opened;
}

// With standard output going elsewhere (`setup > log.txt`), the person at
// the keyboard still has to see the menus: the controlling terminal shows
// them when it is the terminal the keys come from. Keys piped in mean that
// nobody sits at that terminal (a test run from a shell, say): its screen
// is left alone.
int openKeyboardTerminal() {
    // Standard input is the controlling terminal when its session is ours.
    if (tcgetsid(STDIN) != getsid(0)) {
        return -1;
    }
    const int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0 && isatty(fd) != 1) {
        close(fd);
        return -1;
    }
    return fd;
}

// Waits until `fd` takes output, a signal wakes the program, or `deadline`
// (-1: none). False once the deadline has passed.
bool waitWritable(int fd, int64_t deadline) {
    int timeoutMs = -1;
    if (deadline >= 0) {
        const int64_t left = deadline - clockNow();
        if (left <= 0) {
            return false;
        }
        timeoutMs = static_cast<int>((left + 999'999) / 1'000'000);
    }
    const int wake = wakeDescriptor();
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    poll(fds, wake >= 0 ? 2 : 1, timeoutMs);
    if (fds[1].revents & POLLIN) {
        drainWakes();
    }
    return true;
}

// The deadline for a wait on a descriptor: none (-1), unless the run is
// ending after a signal.
int64_t writeDeadline() {
    if (runEnding() && terminalLink.endingDeadline < 0) {
        terminalLink.endingDeadline = clockNow() + ENDING_WRITE_NANOSECONDS;
    }
    return terminalLink.endingDeadline;
}

}  // namespace

void openTerminalDescriptors() {
    if (outputIsTerminal()) {
        terminalLink.screenFd = openNonBlocking(STDOUT);
        if (terminalLink.screenFd < 0) {
            terminalLink.screenFd = STDOUT;
            const int flags = fcntl(STDOUT, F_GETFL);
            terminalLink.sharedNonBlocking =
                flags >= 0 && fcntl(STDOUT, F_SETFL, flags | O_NONBLOCK) == 0;
        }
    } else if (inputIsTerminal()) {
        terminalLink.screenFd = openKeyboardTerminal();
    }
    const int flags = terminalLink.screenFd >= 0 ? fcntl(terminalLink.screenFd, F_GETFL) : -1;
    terminalLink.screenNonBlocking = flags >= 0 && (flags & O_NONBLOCK) != 0;
    if (errorIsTerminal()) {
        const int own = openNonBlocking(STDERR);
        if (own >= 0) {
            terminalLink.messageFd = own;
        }
    }
}

int screenDescriptor() {
    return terminalLink.screenFd;
}

bool writeMessage(const std::string& text) {
    return writeAll(terminalLink.messageFd, text.data(), text.size());
}

const SentModes& sentModes() {
    return terminalLink.sent;
}

bool writeAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written > 0) {
            bytes += written;
            count -= static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            // A blocking descriptor that was interrupted: after an ending
            // signal, what it has not taken is given up.
            if (runEnding()) {
                return false;
            }
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitWritable(fd, writeDeadline())) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

void writeSignalSafe(int fd, const char* bytes, size_t count, int64_t deadline) {
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written > 0) {
            bytes += written;
            count -= static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int64_t left = deadline - clockNow();
            if (left <= 0) {
                return;
            }
            pollfd wait{fd, POLLOUT, 0};
            poll(&wait, 1, static_cast<int>((left + 999'999) / 1'000'000));
            continue;
        }
        return;
    }
}

// The restoring signals are held off, so that no handler runs between the
// write and the note of what it sent (a write that cannot block; one that
// can, where no description without blocking was to be had, leaves them
// free).
bool writeSomeQueued() {
    Link& link = terminalLink;
    if (link.outgoingSent >= link.outgoing.size()) {
        return true;
    }
    sigset_t held = restoringSignals();
    if (!link.screenNonBlocking) {
        sigemptyset(&held);
    }
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &held, &previous);
    const ssize_t written = write(link.screenFd, link.outgoing.data() + link.outgoingSent,
                                  link.outgoing.size() - link.outgoingSent);
    const int error = errno;
    if (written > 0) {
        noteSent(link.outgoing.data() + link.outgoingSent, static_cast<size_t>(written));
        link.outgoingSent += static_cast<size_t>(written);
        publishRestoreSequence();
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (link.outgoingSent >= link.outgoing.size()) {
        link.outgoing.clear();
        link.outgoingSent = 0;
    }
    return written >= 0 || error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

bool linkBusy() {
    return terminalLink.outgoingSent < terminalLink.outgoing.size();
}

void dropQueued() {
    terminalLink.outgoing.clear();
    terminalLink.outgoingSent = 0;
    terminalLink.answerAwaited = false;
}

void forgetSentModes() {
    terminalLink.sent = SentModes{};
    sentReader = SequenceReader{};
    // Answers still on their way then went to whoever had the terminal.
    terminalLink.answersOutstanding = 0;
}

bool sendWaiting(const std::string& bytes) {
    terminalLink.outgoing += bytes;
    while (linkBusy()) {
        if (!writeSomeQueued()) {
            return false;
        }
        if (linkBusy() && !waitWritable(terminalLink.screenFd, writeDeadline())) {
            return false;
        }
    }
    return true;
}

void sendWithoutWaiting(const std::string& bytes) {
    terminalLink.outgoing += bytes;
    if (!writeSomeQueued()) {
        endQuietly(1);
    }
}

void writeTerminal(const std::string& bytes) {
    if (!bytes.empty() && !sendWaiting(bytes)) {
        endQuietly(1);
    }
}

bool linkFree(int64_t now) {
    if (linkBusy()) {
        return false;
    }
    if (terminalLink.answerAwaited &&
        now - terminalLink.requestedAt >= ANSWER_PATIENCE_NANOSECONDS) {
        terminalLink.answerAwaited = false;
        terminalLink.pacedByAnswers = false;
    }
    return !terminalLink.answerAwaited;
}

void requestAnswer(int64_t now) {
    terminalLink.answerAwaited = true;
    terminalLink.requestedAt = now;
}

void answerArrived() {
    terminalLink.answerAwaited = false;
    if (terminalLink.answersOutstanding > 0) {
        --terminalLink.answersOutstanding;
    } else {
        terminalLink.answersRepeated = true;
    }
}

void answersConfirmed() {
    terminalLink.pacedByAnswers = true;
}

bool pacedByAnswers() {
    return terminalLink.pacedByAnswers;
}

int answersOutstanding() {
    return terminalLink.answersOutstanding;
}

bool answersRepeated() {
    return terminalLink.answersRepeated;
}

int64_t answerDeadline() {
    return terminalLink.answerAwaited && !linkBusy()
               ? terminalLink.requestedAt + ANSWER_PATIENCE_NANOSECONDS
               : -1;
}

void endSharedNonBlocking() {
    if (terminalLink.sharedNonBlocking) {
        const int flags = fcntl(STDOUT, F_GETFL);
        if (flags >= 0) {
            fcntl(STDOUT, F_SETFL, flags & ~O_NONBLOCK);
        }
    }
}

void resumeSharedNonBlocking() {
    if (terminalLink.sharedNonBlocking) {
        const int flags = fcntl(STDOUT, F_GETFL);
        fcntl(STDOUT, F_SETFL, flags | O_NONBLOCK);
    }
}

}  // namespace terminal
