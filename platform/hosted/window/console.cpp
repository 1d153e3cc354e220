// Standard output of a program in the window. Its console text lands on the
// PC's screen through the BIOS teletype as well; standard output gets it as
// the terminal build writes it where it is a terminal (code page 437 as the
// characters it shows), and the program's exact bytes anywhere else (a
// file, a pipe). What this part keeps: which of the two it is.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/hosted/machine.h"
#include "platform/hosted/text/cp437.h"
#include "platform/hosted/window/parts.h"

namespace window {
namespace {

bool toTerminal = false;

void writeAll(const char* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t wrote = write(STDOUT_FILENO, bytes + done, count - done);
        if (wrote < 0 && errno == EINTR) {
            takeSignals();
            continue;
        }
        if (wrote <= 0) {
            if (errno == EPIPE) {
                quit();  // the reader has gone: end quietly
            }
            const std::string message =
                std::string("standard output cannot be written: ") + std::strerror(errno);
            hosted::abandonFiles();
            fail(message.c_str());
        }
        done += static_cast<size_t>(wrote);
    }
}

}  // namespace

void openConsole() {
    toTerminal = isatty(STDOUT_FILENO) == 1;
}

void writeConsole(const uint8_t* bytes, size_t count) {
    takeSignals();
    if (toTerminal) {
        std::string shown;
        text::appendConsoleText(shown, bytes, count);
        writeAll(shown.data(), shown.size());
    } else {
        writeAll(reinterpret_cast<const char*>(bytes), count);
    }
}

}  // namespace window
