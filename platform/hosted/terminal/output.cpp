// The output state machine of the terminal front end. The terminal shows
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

#include "platform/hosted/machine.h"
#include "platform/hosted/terminal/parts.h"
#include "platform/hosted/terminal/phosphor.h"
#include "platform/hosted/terminal/screen.h"
#include "platform/hosted/terminal/terminal.h"
#include "platform/hosted/text/cp437.h"

namespace terminal {
namespace {

// The terminal shows the console (plain standard output, the shell's lines
// above it) or the screen (its alternate screen showing the VGA's 80x25
// cells), entered once the program draws after a BIOS mode set and left at
// the next mode set or at exit.
enum class Shown { CONSOLE, SCREEN };

// What the terminal shows and what is still to be shown on it.
struct Output {
    Shown shown = Shown::CONSOLE;
    bool modeSetSeen = false;
    bool clearPending = false;  // a mode set in the console: clear before the next output
    bool consoleCursorHidden = false;
    bool blindNoteGiven = false;
    bool lastConsoleByteEndedLine = true;
    std::string heldOutput;  // standard output written while the screen is shown

    ScreenPainter painter;
    Phosphor phosphor;
    Picture lastPicture;
    bool havePicture = false;
    bool tooSmall = false;
    unsigned short terminalRows = 0;
    unsigned short terminalColumns = 0;

    bool pictureUnpainted = false;  // lastPicture is not painted yet
    bool clearFirst = false;        // the next painting starts from a cleared screen
    uint64_t lastFrameNumber = 0;   // the frame lastPicture was seen in
    uint64_t skippedFrameCount = 0;
    uint64_t skippedSincePaint = 0;
    // The picture of the frame before lastPicture's, and whether lastPicture
    // merges two alternating frames.
    Picture previousPicture;
    uint64_t previousNumber = 0;
    bool lastMerged = false;
    bool lastPresentNew = false;     // false: the frame was presented again (a key wait)
    uint64_t alternationParity = 0;  // of the frame the alternation began with
};
Output output;

constexpr uint8_t CURSOR_DISABLE_BIT = 0x20;  // bit 5 of CH in int 10h AH=01h

// The bytes that take the terminal from the console to the screen.
std::string enterScreenSequence() {
    std::string out = ENTER_ALTERNATE_SCREEN;
    out += HIDE_CURSOR;
    out += AUTOWRAP_OFF;
    if (keyboardReportsReleases()) {
        out += KEYBOARD_FLAGS_PUSH;  // the alternate screen keeps flags of its own
    }
    return out;
}

void querySize() {
    winsize size{};
    if (ioctl(screenDescriptor(), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        output.terminalRows = size.ws_row;
        output.terminalColumns = size.ws_col;
    } else {
        output.terminalRows = hosted::SCREEN_ROWS;
        output.terminalColumns = hosted::SCREEN_COLUMNS;
    }
    output.tooSmall = output.terminalRows < hosted::SCREEN_ROWS ||
                      output.terminalColumns < hosted::SCREEN_COLUMNS;
}

// In place of a garbled picture, one line saying what is needed.
std::string tooSmallNote() {
    std::string note = "Enlarge the terminal to 80x25 or more (it is ";
    note +=
        std::to_string(output.terminalColumns) + "x" + std::to_string(output.terminalRows) + ").";
    if (note.size() >= output.terminalColumns) {
        note.resize(output.terminalColumns > 1 ? output.terminalColumns - 1u : 0u);
    }
    return note;
}

// Paints the latest picture, or, while the terminal is shown an alternation
// more slowly than the display runs it, keeps one order of the two
// pictures. A merged picture puts the newer frame's copy on top, so the
// order flips every frame; at 70 pictures a second the flip is not seen,
// but a terminal shown every tenth would have half its screen repainted
// each time. The frame before stands for the same moment of the
// alternation, one frame earlier: the one whose copy came first in the
// alternation stays on top. True when the latest picture was painted.
bool paintNearerPicture(std::string& out) {
    if (!output.lastMerged || output.skippedSincePaint == 0 ||
        output.previousNumber + 1 != output.lastFrameNumber || !output.painter.known ||
        !output.lastPresentNew) {
        paintPicture(output.painter, output.lastPicture, out);
        return true;
    }
    if ((output.lastFrameNumber & 1) == output.alternationParity) {
        paintPicture(output.painter, output.lastPicture, out);
        return true;
    }
    paintPicture(output.painter, output.previousPicture, out);
    return false;
}

// The whole screen again, from a cleared one (a new screen, a resize, the
// terminal taken back after a stop): what was queued for the old one goes.
void repaintAll() {
    dropUnsentPicture();
    querySize();
    output.clearFirst = true;
    output.pictureUnpainted = true;
    serviceLink();
}

void enterScreen() {
    output.shown = Shown::SCREEN;
    output.clearPending = false;
    writeTerminal(enterScreenSequence());
    repaintAll();
}

}  // namespace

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

bool screenShown() {
    return output.shown == Shown::SCREEN;
}

uint64_t skippedFrames() {
    return output.skippedFrameCount;
}

void leaveScreen() {
    // The picture still on its way is not needed on a screen that goes.
    dropUnsentPicture();
    output.shown = Shown::CONSOLE;
    output.pictureUnpainted = false;
    std::string out = leaveScreenSequence(sentModes().keyboardPushes[1]);
    // The console's cursor is the program's only where the console is.
    out += output.consoleCursorHidden && outputIsTerminal() ? HIDE_CURSOR : SHOW_CURSOR;
    std::string held;
    held.swap(output.heldOutput);
    text::appendConsoleText(out, reinterpret_cast<const uint8_t*>(held.data()), held.size());
    if (!sendWaiting(out)) {
        return;
    }
    if (!held.empty()) {
        output.lastConsoleByteEndedLine = held.back() == '\n';
    }
    resetPhosphor(output.phosphor);
    output.havePicture = false;
}

void startFreshConsoleLine() {
    if (outputIsTerminal() && errorIsTerminal() && !output.lastConsoleByteEndedLine) {
        writeMessage("\n");
        output.lastConsoleByteEndedLine = true;
    }
}

void chooseColours() {
    output.painter.depth = colourDepthFor(std::getenv("COLORTERM"));
}

void dropUnsentPicture() {
    dropQueued();
    output.painter.known = false;
}

void serviceLink() {
    if (linkBusy() && !writeSomeQueued()) {
        endQuietly(1);
    }
    if (pacedByAnswers()) {
        takeDeviceAttributeAnswers();
    }
    const int64_t now = clockNow();
    if (output.shown != Shown::SCREEN || !output.pictureUnpainted || !linkFree(now)) {
        return;
    }
    std::string out;
    if (output.clearFirst) {
        output.clearFirst = false;
        output.painter.known = false;
        out += RESET_RENDITION;
        out += CLEAR_SCREEN;
        if (output.tooSmall) {
            out += tooSmallNote();
        }
    }
    output.pictureUnpainted = false;
    if (!output.tooSmall && output.havePicture) {
        output.pictureUnpainted = !paintNearerPicture(out);
    }
    if (out.empty()) {
        return;
    }
    output.skippedSincePaint = 0;
    if (pacedByAnswers()) {
        out += DEVICE_ATTRIBUTES_QUERY;
        requestAnswer(now);
    }
    sendWithoutWaiting(out);
}

int64_t unpaintedPictureDeadline() {
    return output.pictureUnpainted ? answerDeadline() : -1;
}

void retakeTerminal() {
    // The stop gave the terminal back: it starts again from there, without
    // what was queued before.
    dropUnsentPicture();
    forgetSentModes();
    publishRestoreSequence();
    std::string out;
    if (keyboardReportsReleases()) {
        out += KEYBOARD_FLAGS_PUSH;
    }
    if (output.shown == Shown::SCREEN) {
        out += enterScreenSequence();
    } else if (output.consoleCursorHidden && outputIsTerminal()) {
        out += HIDE_CURSOR;
    }
    writeTerminal(out);
    if (output.shown == Shown::SCREEN) {
        repaintAll();
    }
}

void windowResized() {
    if (output.shown == Shown::SCREEN) {
        repaintAll();
    }
}

void writeConsole(const uint8_t* bytes, size_t count) {
    takeSignals();
    if (count == 0) {
        return;
    }
    if (outputWasClosed()) {
        standardOutputFailed("it is closed");
    }
    const char* text = reinterpret_cast<const char*>(bytes);
    if (output.shown == Shown::SCREEN && outputIsTerminal()) {
        // On the PC this text would land in the picture; here it waits for
        // the console to come back, so that none of it is lost.
        output.heldOutput.append(text, count);
        return;
    }
    if (output.clearPending) {
        output.clearPending = false;
        writeTerminal(CLEAR_SCREEN);
    }
    if (outputIsTerminal()) {
        // The PC's console shows code page 437; the terminal wants UTF-8.
        std::string shown;
        text::appendConsoleText(shown, bytes, count);
        writeTerminal(shown);
    } else if (!writeAll(STDOUT, text, count)) {
        const int error = errno;
        if (error == EPIPE || runEnding()) {
            endQuietly(1);  // a reader gone, or a signal that ends the run anyway
        }
        standardOutputFailed(std::strerror(error));
    }
    output.lastConsoleByteEndedLine = text[count - 1] == '\n';
}

// Every mode set the programs make is mode 3, the one text mode shown.
void videoModeSet() {
    takeSignals();
    const bool cursorWasHidden = output.consoleCursorHidden;
    output.consoleCursorHidden = false;  // the BIOS sets its usual cursor
    output.modeSetSeen = true;
    if (output.shown == Shown::SCREEN) {
        leaveScreen();
    } else if (outputIsTerminal()) {
        // The PC's screen goes blank; the terminal's is cleared when the
        // program writes to it, not before: a program that goes on to draw
        // shows its picture on the alternate screen and leaves the shell's
        // lines alone.
        output.clearPending = true;
        if (cursorWasHidden) {
            writeTerminal(SHOW_CURSOR);
        }
    }
    resetPhosphor(output.phosphor);
}

void cursorShapeSet(uint8_t startLine, uint8_t endLine) {
    takeSignals();
    // A VGA shows no cursor when bit 5 of the start line is set or the start
    // line lies below the end line.
    const bool hidden = (startLine & CURSOR_DISABLE_BIT) != 0 || startLine > endLine;
    if (hidden != output.consoleCursorHidden && output.shown == Shown::CONSOLE &&
        outputIsTerminal()) {
        writeTerminal(hidden ? HIDE_CURSOR : SHOW_CURSOR);
    }
    output.consoleCursorHidden = hidden;
}

void present(const hosted::Frame& frame) {
    takeSignals();
    if (output.shown == Shown::CONSOLE &&
        (!output.modeSetSeen || !frame.drawnSinceModeSet || screenDescriptor() < 0)) {
        if (output.modeSetSeen && frame.drawnSinceModeSet && !output.blindNoteGiven) {
            output.blindNoteGiven = true;
            std::string note = programName();
            note += ": the menu screen is not shown: standard output is not a terminal\n";
            writeMessage(note);
        }
        return;
    }
    if (output.pictureUnpainted && frame.number != output.lastFrameNumber) {
        ++output.skippedFrameCount;  // replaced before the link could carry it
        ++output.skippedSincePaint;
    }
    if (output.havePicture && frame.number != output.lastFrameNumber) {
        std::memcpy(output.previousPicture, output.lastPicture, sizeof(Picture));
        output.previousNumber = output.lastFrameNumber;
    }
    output.lastPresentNew = frame.number != output.lastFrameNumber;
    const bool wasMerged = output.lastMerged;
    hosted::FrameCells text;
    hosted::frameCells(frame, text);
    output.lastMerged = seenPicture(output.phosphor, frame, text, output.lastPicture);
    if (output.lastMerged && !wasMerged) {
        output.alternationParity = frame.number & 1;  // two frames after the first
    }
    output.havePicture = true;
    output.pictureUnpainted = true;
    output.lastFrameNumber = frame.number;
    if (output.shown == Shown::CONSOLE) {
        enterScreen();
        return;
    }
    if (pacedByAnswers()) {
        // The answer to the last picture's request may be waiting.
        readInput(clockNow());
    }
    serviceLink();
}

}  // namespace terminal
