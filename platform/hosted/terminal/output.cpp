// The display state machine of the terminal front end. The terminal shows
// the console (plain standard output, the shell's lines above it) until the
// program draws after a BIOS mode set; then the screen (its alternate screen
// with the VGA's 80x25 cells), until the next mode set or the end. Here are
// the two byte sequences between them, the pictures the display presents
// (merged where a VGA's phosphor would merge them, painted one at a time as
// the link carries them), and the console text, the mode set and the cursor
// shape as the PC's BIOS and DOS hand them over.
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/hosted/terminal/cp437.h"
#include "platform/hosted/terminal/parts.h"

namespace terminal {

Display display;

namespace {

constexpr uint8_t CURSOR_DISABLE_BIT = 0x20;  // bit 5 of CH in int 10h AH=01h

void querySize() {
    winsize size{};
    if (ioctl(terminalLink.screenFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
        size.ws_col > 0) {
        display.terminalRows = size.ws_row;
        display.terminalColumns = size.ws_col;
    } else {
        display.terminalRows = hosted::SCREEN_ROWS;
        display.terminalColumns = hosted::SCREEN_COLUMNS;
    }
    display.tooSmall = display.terminalRows < hosted::SCREEN_ROWS ||
                       display.terminalColumns < hosted::SCREEN_COLUMNS;
}

// In place of a garbled picture, one line saying what is needed.
std::string tooSmallNote() {
    std::string note = "Enlarge the terminal to 80x25 or more (it is ";
    note +=
        std::to_string(display.terminalColumns) + "x" + std::to_string(display.terminalRows) + ").";
    if (note.size() >= display.terminalColumns) {
        note.resize(display.terminalColumns > 1 ? display.terminalColumns - 1u : 0u);
    }
    return note;
}

// Paints the owed picture, or, while the terminal is shown an alternation
// more slowly than the display runs it, keeps one order of the two
// pictures. A merged picture puts the newer frame's copy on top, so the
// order flips every frame; at 70 pictures a second the flip is not seen,
// but a terminal shown every tenth would have half its screen repainted
// each time. The frame before stands for the same moment of the
// alternation, one frame earlier: the one whose copy came first in the
// alternation stays on top. True when the owed picture was painted.
bool paintNearerPicture(std::string& out) {
    if (!display.lastMerged || display.skippedSincePaint == 0 ||
        display.previousNumber + 1 != display.owedFrameNumber || !display.painter.known ||
        !display.lastPresentNew) {
        paintPicture(display.painter, display.lastPicture, out);
        return true;
    }
    if ((display.owedFrameNumber & 1) == display.alternationParity) {
        paintPicture(display.painter, display.lastPicture, out);
        return true;
    }
    paintPicture(display.painter, display.previousPicture, out);
    return false;
}

// The whole screen again, from a cleared one (a new screen, a resize, the
// terminal taken back after a stop): what was queued for the old one goes.
void repaintAll() {
    dropUnsentPicture();
    querySize();
    display.clearOwed = true;
    display.pictureOwed = true;
    serviceLink();
}

void enterScreen() {
    display.shown = Shown::SCREEN;
    display.clearPending = false;
    writeTerminal(enterScreenSequence());
    repaintAll();
}

}  // namespace

std::string enterScreenSequence() {
    std::string out = ENTER_ALTERNATE_SCREEN;
    out += HIDE_CURSOR;
    out += AUTOWRAP_OFF;
    if (process.progressiveKeyboard) {
        out += KEYBOARD_FLAGS_PUSH;  // the alternate screen keeps flags of its own
    }
    return out;
}

std::string leaveScreenSequence(int alternatePushes) {
    std::string out;
    for (int i = 0; i < alternatePushes; ++i) {
        out += KEYBOARD_FLAGS_POP;
    }
    out += RESET_RENDITION;
    out += AUTOWRAP_ON;
    out += LEAVE_ALTERNATE_SCREEN;
    return out;
}

void leaveScreen() {
    // The picture still on its way is not needed on a screen that goes.
    dropUnsentPicture();
    display.shown = Shown::CONSOLE;
    display.pictureOwed = false;
    std::string out = leaveScreenSequence(terminalLink.sent.keyboardPushes[1]);
    // The console's cursor is the program's only where the console is.
    out += display.consoleCursorHidden && process.outputIsTerminal ? HIDE_CURSOR : SHOW_CURSOR;
    std::string held;
    held.swap(display.heldOutput);
    appendConsoleText(out, reinterpret_cast<const uint8_t*>(held.data()), held.size());
    if (!sendWaiting(out)) {
        return;
    }
    if (!held.empty()) {
        display.lastConsoleByteEndedLine = held.back() == '\n';
    }
    resetPhosphor(display.phosphor);
    display.havePicture = false;
}

void startFreshConsoleLine() {
    if (process.outputIsTerminal && process.errorIsTerminal && !display.lastConsoleByteEndedLine) {
        writeAll(terminalLink.messageFd, "\n", 1);
        display.lastConsoleByteEndedLine = true;
    }
}

void chooseColours() {
    display.painter.depth = colourDepthFor(std::getenv("COLORTERM"));
}

void dropUnsentPicture() {
    dropQueued();
    display.painter.known = false;
}

void serviceLink() {
    if (linkBusy() && !writeSomeQueued()) {
        endQuietly(1);
    }
    if (process.answersRequests) {
        takeDeviceAttributeAnswers();
    }
    const int64_t now = clockNow();
    if (display.shown != Shown::SCREEN || !display.pictureOwed || !linkFree(now)) {
        return;
    }
    std::string out;
    if (display.clearOwed) {
        display.clearOwed = false;
        display.painter.known = false;
        out += RESET_RENDITION;
        out += CLEAR_SCREEN;
        if (display.tooSmall) {
            out += tooSmallNote();
        }
    }
    display.pictureOwed = false;
    if (!display.tooSmall && display.havePicture) {
        display.pictureOwed = !paintNearerPicture(out);
    }
    if (out.empty()) {
        return;
    }
    display.skippedSincePaint = 0;
    if (process.answersRequests) {
        out += DEVICE_ATTRIBUTES_QUERY;
        requestAnswer(now);
    }
    sendWithoutWaiting(out);
}

int64_t owedPictureDeadline() {
    return display.pictureOwed ? answerDeadline() : -1;
}

void retakeTerminal() {
    // The stop gave the terminal back: it starts again from there, without
    // what was queued before.
    dropUnsentPicture();
    forgetSentModes();
    publishRestoreSequence();
    std::string out;
    if (process.progressiveKeyboard) {
        out += KEYBOARD_FLAGS_PUSH;
    }
    if (display.shown == Shown::SCREEN) {
        out += enterScreenSequence();
    } else if (display.consoleCursorHidden && process.outputIsTerminal) {
        out += HIDE_CURSOR;
    }
    writeTerminal(out);
    if (display.shown == Shown::SCREEN) {
        repaintAll();
    }
}

void windowResized() {
    if (display.shown == Shown::SCREEN) {
        repaintAll();
    }
}

void writeConsole(const uint8_t* bytes, size_t count) {
    takeSignals();
    if (count == 0) {
        return;
    }
    if (process.outputWasClosed) {
        standardOutputFailed("it is closed");
    }
    const char* text = reinterpret_cast<const char*>(bytes);
    if (display.shown == Shown::SCREEN && process.outputIsTerminal) {
        // On the PC this text would land in the picture; here it waits for
        // the console to come back, so that none of it is lost.
        display.heldOutput.append(text, count);
        return;
    }
    if (display.clearPending) {
        display.clearPending = false;
        writeTerminal(CLEAR_SCREEN);
    }
    if (process.outputIsTerminal) {
        // The PC's console shows code page 437; the terminal wants UTF-8.
        std::string shown;
        appendConsoleText(shown, bytes, count);
        writeTerminal(shown);
    } else if (!writeAll(STDOUT, text, count)) {
        const int error = errno;
        if (error == EPIPE || signals.pendingSignal != 0) {
            endQuietly(1);  // a reader gone, or a signal that ends the run anyway
        }
        standardOutputFailed(std::strerror(error));
    }
    display.lastConsoleByteEndedLine = text[count - 1] == '\n';
}

// Every mode set the programs make is mode 3, the one text mode shown.
void videoModeSet() {
    takeSignals();
    const bool cursorWasHidden = display.consoleCursorHidden;
    display.consoleCursorHidden = false;  // the BIOS sets its usual cursor
    display.modeSetSeen = true;
    if (display.shown == Shown::SCREEN) {
        leaveScreen();
    } else if (process.outputIsTerminal) {
        // The PC's screen goes blank; the terminal's is cleared when the
        // program writes to it, not before: a program that goes on to draw
        // shows its picture on the alternate screen and leaves the shell's
        // lines alone.
        display.clearPending = true;
        if (cursorWasHidden) {
            writeTerminal(SHOW_CURSOR);
        }
    }
    resetPhosphor(display.phosphor);
}

void cursorShapeSet(uint8_t startLine, uint8_t endLine) {
    takeSignals();
    // A VGA shows no cursor when bit 5 of the start line is set or the start
    // line lies below the end line.
    const bool hidden = (startLine & CURSOR_DISABLE_BIT) != 0 || startLine > endLine;
    if (hidden != display.consoleCursorHidden && display.shown == Shown::CONSOLE &&
        process.outputIsTerminal) {
        writeTerminal(hidden ? HIDE_CURSOR : SHOW_CURSOR);
    }
    display.consoleCursorHidden = hidden;
}

void present(const hosted::Frame& frame) {
    takeSignals();
    if (display.shown == Shown::CONSOLE &&
        (!display.modeSetSeen || !frame.drawnSinceModeSet || terminalLink.screenFd < 0)) {
        if (display.modeSetSeen && frame.drawnSinceModeSet && !display.blindNoteGiven) {
            display.blindNoteGiven = true;
            std::string note = process.nameForMessages;
            note += ": the menu screen is not shown: standard output is not a terminal\n";
            writeAll(terminalLink.messageFd, note.data(), note.size());
        }
        return;
    }
    if (display.pictureOwed && frame.number != display.owedFrameNumber) {
        ++display.skippedFrameCount;  // replaced before the link could carry it
        ++display.skippedSincePaint;
    }
    if (display.havePicture && frame.number != display.owedFrameNumber) {
        std::memcpy(display.previousPicture, display.lastPicture, sizeof(Picture));
        display.previousNumber = display.owedFrameNumber;
    }
    display.lastPresentNew = frame.number != display.owedFrameNumber;
    const bool wasMerged = display.lastMerged;
    display.lastMerged = seenPicture(display.phosphor, frame, display.lastPicture);
    if (display.lastMerged && !wasMerged) {
        display.alternationParity = frame.number & 1;  // two frames after the first
    }
    display.havePicture = true;
    display.pictureOwed = true;
    display.owedFrameNumber = frame.number;
    if (display.shown == Shown::CONSOLE) {
        enterScreen();
        return;
    }
    if (process.answersRequests) {
        // The answer to the last picture's request may be waiting.
        readInput(clockNow());
    }
    serviceLink();
}

}  // namespace terminal
