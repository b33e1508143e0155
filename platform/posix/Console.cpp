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

constexpr int extended(int scanCode) { return 256 + scanCode; }

// Scan codes of the letter keys, for Alt+letter (sent by terminals as Escape and the letter).
int letterScanCode(char letter) {
    static constexpr int codes[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                      0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                      0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    if (letter >= 'a' && letter <= 'z') return codes[letter - 'a'];
    if (letter >= 'A' && letter <= 'Z') return codes[letter - 'A'];
    return 0;
}

int tildeKey(int number) {
    switch (number) {
        case 1: case 7: return extended(0x47);   // Home
        case 2: return extended(0x52);           // Insert
        case 3: return extended(0x53);           // Delete
        case 4: case 8: return extended(0x4F);   // End
        case 5: return extended(0x49);           // Page Up
        case 6: return extended(0x51);           // Page Down
        case 11: return extended(0x3B);
        case 12: return extended(0x3C);
        case 13: return extended(0x3D);
        case 14: return extended(0x3E);
        case 15: return extended(0x3F);          // F5
        case 17: return extended(0x40);
        case 18: return extended(0x41);
        case 19: return extended(0x42);
        case 20: return extended(0x43);
        case 21: return extended(0x44);          // F10
        case 23: return extended(0x85);          // F11
        case 24: return extended(0x86);          // F12
        default: return 0;
    }
}

int finalKey(char final) {
    switch (final) {
        case 'A': return extended(0x48);
        case 'B': return extended(0x50);
        case 'C': return extended(0x4D);
        case 'D': return extended(0x4B);
        case 'H': return extended(0x47);
        case 'F': return extended(0x4F);
        case 'P': return extended(0x3B);
        case 'Q': return extended(0x3C);
        case 'R': return extended(0x3D);
        case 'S': return extended(0x3E);
        default: return 0;
    }
}

// Takes one key off the front of the pending bytes. An Escape with nothing behind it in the same
// read is the Escape key itself.
int takeKey(std::string& pending) {
    const auto first = static_cast<unsigned char>(pending[0]);
    if (first != 0x1B || pending.size() == 1) {
        pending.erase(0, 1);
        if (first == '\n') return '\r';
        if (first == 0x7F) return 8;
        return first;
    }
    const char second = pending[1];
    if (second == '[' || second == 'O') {
        std::size_t end = 2;
        while (end < pending.size() && (pending[end] < 0x40 || pending[end] > 0x7E)) ++end;
        if (end == pending.size()) {
            pending.clear();
            return 0x1B;
        }
        const char final = pending[end];
        int key = 0;
        if (final == '~') {
            key = tildeKey(std::atoi(pending.substr(2, end - 2).c_str()));
        } else {
            key = finalKey(final);
        }
        pending.erase(0, end + 1);
        return key;
    }
    pending.erase(0, 2);
    const int scanCode = letterScanCode(second);
    return scanCode ? extended(scanCode) : 0x1B;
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
    return takeKey(state.pending);
}

void discardConsoleInput() {
    KeyboardState& state = keyboard();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.pending.clear();
    if (::isatty(STDIN_FILENO) == 1) ::tcflush(STDIN_FILENO, TCIFLUSH);
}

}  // namespace platform
