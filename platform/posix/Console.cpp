// A Linux terminal has no screen buffer that can be read back, so the console here is write-only:
// cells are drawn with ANSI sequences (code page 437 shown as UTF-8), the user's screen is kept by
// the terminal's alternate screen, and keys come from a non-blocking read of the terminal.
//
// Whatever the program does to the terminal (alternate screen, hidden cursor, silent unbuffered
// keys) is undone when it ends: by releaseScreen, at exit, and from the handlers of the signals
// that end a program. The state those need is kept in plain flags, as a signal handler may only
// write() and tcsetattr().
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>

#include "platform/CodePages.h"
#include "platform/Platform.h"
#include "platform/TerminalKeys.h"

namespace platform {

namespace {

constexpr int ctrlC = 3;
constexpr int escapeKey = 27;

// How long a lone Escape waits for the byte that would make it Alt+letter.
constexpr auto escapeWait = std::chrono::milliseconds(30);

bool outputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

// ---------------------------------------------------------------- what has to be undone

// Lock-free atomics, safe in a signal handler; the handler may run on any thread. The modes are
// written before rawKeysActive is set, so whoever sees the flag sees them.
std::atomic<int> alternateScreenActive {0};
std::atomic<int> rawKeysActive {0};
termios savedTerminalModes {};
static_assert(std::atomic<int>::is_always_lock_free);

// The alternate screen is blanked first: a terminal that was resized meanwhile may carry some of
// its rows over into the user's screen (tmux does).
constexpr char leaveAlternateScreen[] = "\033[0m\033[H\033[2J\033[?25h\033[?1049l";

void writeFully(int descriptor, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Safe in a signal handler.
void undoTerminalChanges() {
    if (alternateScreenActive.exchange(0) != 0)
        writeFully(STDOUT_FILENO, leaveAlternateScreen, sizeof leaveAlternateScreen - 1);
    if (rawKeysActive.exchange(0) != 0) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminalModes);
}

void undoAndRaise(int signalNumber) {
    const int savedErrno = errno;
    undoTerminalChanges();
    // The handler was installed to run once (SA_RESETHAND): raising again ends the program the
    // way the signal would have.
    ::raise(signalNumber);
    errno = savedErrno;
}

void installUndoHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(undoTerminalChanges);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        struct sigaction previous {};
        if (::sigaction(signalNumber, nullptr, &previous) != 0) continue;
        // A signal somebody chose to ignore (nohup) stays ignored; one with its own handler keeps it.
        if (previous.sa_handler != SIG_DFL || (previous.sa_flags & SA_SIGINFO)) continue;
        struct sigaction action {};
        action.sa_handler = undoAndRaise;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

// ---------------------------------------------------------------- output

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

void appendCharacter(std::string& out, char character) {
    const char32_t shown = oemToUnicode(static_cast<unsigned char>(character));
    appendUtf8(out, shown == 0 ? U' ' : shown);
}

void appendCursorMove(std::string& out, int row, int column) {
    out += "\033[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

bool sameCell(const ConsoleCell& a, const ConsoleCell& b) {
    return a.character == b.character && a.attribute == b.attribute;
}

// What the terminal shows, as far as this program knows: the cells of the last image written,
// valid until the terminal changes size or other output is written.
struct TerminalScreen {
    std::mutex mutex;
    std::vector<ConsoleCell> shown;
    int columns = 0;
    int rows = 0;
    int terminalColumns = 0;
    int terminalRows = 0;
    bool valid = false;
};

TerminalScreen& terminalScreen() {
    static TerminalScreen screen;
    return screen;
}

bool terminalSize(int& columns, int& rows) {
    winsize window {};
    if (!outputIsTerminal() || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) != 0) return false;
    columns = window.ws_col;
    rows = window.ws_row;
    return true;
}

void writeAll(std::string_view text) {
    writeFully(STDOUT_FILENO, text.data(), text.size());
}

// ---------------------------------------------------------------- keys

struct KeyboardState {
    std::mutex mutex;
    bool prepared = false;
    std::string pending;
    bool waitingForRest = false;
    std::chrono::steady_clock::time_point incompleteSince;
};

KeyboardState& keyboard() {
    static KeyboardState state;
    return state;
}

// Unbuffered, silent input, switched on once.
bool prepareKeyboard(KeyboardState& state) {
    if (!state.prepared) {
        state.prepared = true;
        termios modes {};
        // A job in the background that changed the terminal's modes would be stopped by the
        // system (SIGTTOU): its keys stay with the job in the foreground.
        const bool foreground = ::isatty(STDIN_FILENO) == 1 && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
        if (foreground && ::tcgetattr(STDIN_FILENO, &modes) == 0) {
            savedTerminalModes = modes;
            installUndoHandlers();
            termios raw = modes;
            // Without ISIG, Ctrl+C arrives as a key (and is read as Escape) instead of killing the
            // run before it could save what it fetched.
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 0;
            if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) rawKeysActive.store(1);
        }
    }
    return rawKeysActive.load() != 0;
}

// Reads what the terminal holds, keeping at most a few keys in hand: the rest waits in the
// terminal's own buffer, so keys pressed faster than they are taken cost no memory here.
void readPendingInput(KeyboardState& state) {
    constexpr std::size_t keptBytes = 64;
    if (state.pending.size() >= keptBytes) return;
    char buffer[keptBytes];
    const ssize_t got = ::read(STDIN_FILENO, buffer, keptBytes - state.pending.size());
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
    terminalSize(size.columns, size.rows);
    return size;
}

// A terminal's size belongs to its emulator window, not to the program inside it.
bool setConsoleSize(int, int) { return false; }

void writeOut(std::string_view text) {
    TerminalScreen& screen = terminalScreen();
    std::lock_guard<std::mutex> hold(screen.mutex);
    screen.valid = false;
    writeAll(text);
}

bool readConsoleCells(int, int, int, std::vector<ConsoleCell>&) { return false; }

bool writeConsoleCells(int row, int column, const std::vector<ConsoleCell>& cells) {
    if (!outputIsTerminal() || row < 0 || column < 0) return false;
    TerminalScreen& screen = terminalScreen();
    std::lock_guard<std::mutex> hold(screen.mutex);
    screen.valid = false;
    std::string out = "\0337\033[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
    int currentAttribute = -1;
    for (const ConsoleCell& cell : cells) {
        if (cell.attribute != currentAttribute) {
            appendAttribute(out, cell.attribute);
            currentAttribute = cell.attribute;
        }
        appendCharacter(out, cell.character);
    }
    out += "\033[0m\0338";
    writeAll(out);
    return true;
}

bool readScreenImage(int, int, std::vector<ConsoleCell>&) { return false; }

bool writeScreenImage(const std::vector<ConsoleCell>& cells, int columns, int rows) {
    int terminalColumns = 0, terminalRows = 0;
    if (columns <= 0 || rows <= 0 || cells.size() < static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows) ||
        !terminalSize(terminalColumns, terminalRows))
        return false;
    TerminalScreen& screen = terminalScreen();
    std::lock_guard<std::mutex> hold(screen.mutex);
    std::string out;
    if (terminalColumns != screen.terminalColumns || terminalRows != screen.terminalRows) {
        // A resized terminal has moved, cut or reflowed what it showed: start from a clean screen.
        out += "\033[0m\033[2J";
        screen.valid = false;
    }
    if (columns != screen.columns || rows != screen.rows) screen.valid = false;

    const int drawnColumns = std::min(columns, terminalColumns);
    const int drawnRows = std::min(rows, terminalRows);
    // A cursor move costs about as much as a few cells, so short unchanged gaps are sent along.
    constexpr int bridgedGap = 4;
    int currentAttribute = -1;
    for (int row = 0; row < drawnRows; ++row) {
        const std::size_t rowStart = static_cast<std::size_t>(row) * static_cast<std::size_t>(columns);
        auto changed = [&](int column) {
            const std::size_t index = rowStart + static_cast<std::size_t>(column);
            return !screen.valid || !sameCell(cells[index], screen.shown[index]);
        };
        int column = 0;
        while (column < drawnColumns) {
            if (!changed(column)) {
                ++column;
                continue;
            }
            int end = column + 1;  // one past the run's last cell to send
            for (int gap = 0; end + gap < drawnColumns && gap <= bridgedGap;) {
                if (changed(end + gap)) {
                    end += gap + 1;
                    gap = 0;
                } else {
                    ++gap;
                }
            }
            appendCursorMove(out, row, column);
            for (; column < end; ++column) {
                const ConsoleCell& cell = cells[rowStart + static_cast<std::size_t>(column)];
                if (cell.attribute != currentAttribute) {
                    appendAttribute(out, cell.attribute);
                    currentAttribute = cell.attribute;
                }
                appendCharacter(out, cell.character);
            }
        }
    }
    screen.shown = cells;
    screen.shown.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
    screen.columns = columns;
    screen.rows = rows;
    screen.terminalColumns = terminalColumns;
    screen.terminalRows = terminalRows;
    screen.valid = true;
    if (!out.empty()) writeAll(out);
    return true;
}

bool holdScreen() {
    if (!outputIsTerminal()) return false;
    {
        KeyboardState& state = keyboard();
        std::lock_guard<std::mutex> hold(state.mutex);
        prepareKeyboard(state);
    }
    installUndoHandlers();
    TerminalScreen& screen = terminalScreen();
    std::lock_guard<std::mutex> hold(screen.mutex);
    if (alternateScreenActive.load() == 0) {
        // 1049 also keeps the cursor position, which the user's screen gets back with it.
        writeAll("\033[?1049h\033[?25l\033[0m\033[2J");
        alternateScreenActive.store(1);
    }
    screen.valid = false;
    return true;
}

void releaseScreen() {
    {
        TerminalScreen& screen = terminalScreen();
        std::lock_guard<std::mutex> hold(screen.mutex);
        screen.valid = false;
        KeyboardState& state = keyboard();
        std::lock_guard<std::mutex> holdKeys(state.mutex);
        // Keys typed while the screen was held were meant for it, not for the shell.
        if (rawKeysActive.load() != 0) ::tcflush(STDIN_FILENO, TCIFLUSH);
        state.pending.clear();
        state.prepared = false;
        undoTerminalChanges();
    }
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
    readPendingInput(state);
    if (state.pending.empty()) return 0;
    if (terminalKeyIncomplete(state.pending)) {
        const auto now = std::chrono::steady_clock::now();
        if (!state.waitingForRest) {
            state.waitingForRest = true;
            state.incompleteSince = now;
        }
        if (now - state.incompleteSince < escapeWait) return 0;
    }
    state.waitingForRest = false;
    const int key = takeTerminalKey(state.pending);
    return key == ctrlC ? escapeKey : key;
}

void discardConsoleInput() {
    KeyboardState& state = keyboard();
    std::lock_guard<std::mutex> hold(state.mutex);
    state.pending.clear();
    state.waitingForRest = false;
    if (::isatty(STDIN_FILENO) == 1) ::tcflush(STDIN_FILENO, TCIFLUSH);
}

}  // namespace platform
