// A Linux terminal has no screen buffer that can be read back, so the console here is write-only:
// cells are drawn with ANSI sequences (code page 437 shown as UTF-8) and keys come from a
// non-blocking read of the terminal.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/CodePages.h"
#include "platform/Platform.h"
#include "platform/TerminalKeys.h"

namespace platform {

namespace {

bool outputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void writeAll(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Colour numbers of the PC text attribute (blue = 1, red = 4) in ANSI order (red = 1, blue = 4).
int ansiColour(int pcColour) {
    static constexpr int map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return map[pcColour & 7];
}

void appendAttribute(std::string& out, std::uint8_t attribute) {
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x0F;
    out += "\033[0;";
    out += std::to_string((foreground & 8 ? 90 : 30) + ansiColour(foreground));
    out += ';';
    out += std::to_string((background & 8 ? 100 : 40) + ansiColour(background));
    out += 'm';
}

// The keyboard: the terminal is switched to unbuffered, silent input on first use and restored
// when the program ends. Only the console thread reads keys; the lock guards against a second.
struct KeyboardState {
    std::mutex mutex;
    bool prepared = false;
    bool rawMode = false;
    termios saved {};
    std::string pending;
};

KeyboardState& keyboard() {
    static KeyboardState state;
    return state;
}

void restoreTerminal() {
    KeyboardState& state = keyboard();
    if (state.rawMode) ::tcsetattr(STDIN_FILENO, TCSANOW, &state.saved);
}

bool prepareKeyboard(KeyboardState& state) {
    if (!state.prepared) {
        state.prepared = true;
        if (::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &state.saved) == 0) {
            termios raw = state.saved;
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 0;
            if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
                state.rawMode = true;
                std::atexit(restoreTerminal);
            }
        }
    }
    return state.rawMode;
}

void readPendingInput(KeyboardState& state) {
    char buffer[64];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got > 0) state.pending.append(buffer, static_cast<std::size_t>(got));
}

}  // namespace

void setConsoleTitle(std::string_view title) {
    if (!outputIsTerminal()) return;
    std::string sequence = "\033]0;";
    for (char c : title) sequence += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
    sequence += '\a';
    writeAll(sequence);
}

ConsoleSize consoleSize() {
    ConsoleSize size;
    winsize window {};
    if (outputIsTerminal() && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0) {
        size.columns = window.ws_col;
        size.rows = window.ws_row;
    }
    return size;
}

// A terminal's size belongs to its emulator window, not to the program inside it.
bool setConsoleSize(int, int) { return false; }

void writeOut(std::string_view text) { writeAll(text); }

bool readConsoleCells(int, int, int, std::vector<ConsoleCell>&) { return false; }

bool writeConsoleCells(int row, int column, const std::vector<ConsoleCell>& cells) {
    if (!outputIsTerminal() || row < 0 || column < 0) return false;
    std::string out = "\0337\033[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
    int currentAttribute = -1;
    for (const ConsoleCell& cell : cells) {
        if (cell.attribute != currentAttribute) {
            appendAttribute(out, cell.attribute);
            currentAttribute = cell.attribute;
        }
        appendUtf8(out, oemToUnicode(static_cast<unsigned char>(cell.character)));
    }
    out += "\033[0m\0338";
    writeAll(out);
    return true;
}

bool consoleCursor(int&, int&, int&, bool&) { return false; }

bool setConsoleCursor(int row, int column, int, bool visible) {
    if (!outputIsTerminal() || row < 0 || column < 0) return false;
    writeAll("\033[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H"
             + (visible ? "\033[?25h" : "\033[?25l"));
    return true;
}

int pollKey() {
    KeyboardState& state = keyboard();
    std::lock_guard<std::mutex> hold(state.mutex);
    if (!prepareKeyboard(state)) return 0;
    if (state.pending.empty()) readPendingInput(state);
    if (state.pending.empty()) return 0;
    return takeTerminalKey(state.pending);
}

void discardConsoleInput() {
    KeyboardState& state = keyboard();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.pending.clear();
    if (::isatty(STDIN_FILENO) == 1) ::tcflush(STDIN_FILENO, TCIFLUSH);
}

}  // namespace platform
