#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/Platform.h"

namespace platform {

namespace {

HANDLE outputHandle() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }
HANDLE inputHandle() { return ::GetStdHandle(STD_INPUT_HANDLE); }

bool screenInfo(CONSOLE_SCREEN_BUFFER_INFO& info) {
    return ::GetConsoleScreenBufferInfo(outputHandle(), &info) != 0;
}

// The console's rectangle calls take one row segment at a time here, so that a run of cells
// continues at the start of the next row like text does. A run covering whole rows goes in
// pieces of many rows, so a full screen costs a call or two.
template <typename Transfer>
bool forEachRowRun(int row, int column, int count, Transfer transfer) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (row < 0 || column < 0 || count < 0 || !screenInfo(info)) return false;
    const int width = info.dwSize.X;
    if (width <= 0 || column >= width) return false;
    constexpr int maxCellsPerCall = 8000;
    int done = 0;
    while (done < count) {
        int rows = 1;
        int cells = std::min(count - done, width - column);
        if (column == 0 && count - done >= width) {
            rows = std::max(1, std::min((count - done) / width, maxCellsPerCall / width));
            cells = rows * width;
        }
        if (row + rows > info.dwSize.Y) return false;
        SMALL_RECT region;
        region.Left = static_cast<SHORT>(column);
        region.Top = static_cast<SHORT>(row);
        region.Right = static_cast<SHORT>(column + (rows == 1 ? cells : width) - 1);
        region.Bottom = static_cast<SHORT>(row + rows - 1);
        COORD shape;
        shape.X = static_cast<SHORT>(rows == 1 ? cells : width);
        shape.Y = static_cast<SHORT>(rows);
        if (!transfer(done, cells, shape, region)) return false;
        done += cells;
        row += rows;
        column = 0;
    }
    return true;
}

bool isModifierKey(WORD virtualKey) {
    switch (virtualKey) {
        case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL:
        case VK_LWIN: case VK_RWIN: case VK_APPS:
            return true;
        default:
            return false;
    }
}

// Alt with a key gives its scan code, as DOS keyboards did; Ctrl+Alt is AltGr on many layouts and
// produces ordinary characters.
int keyOf(const KEY_EVENT_RECORD& key) {
    if (isModifierKey(key.wVirtualKeyCode)) return 0;
    const DWORD state = key.dwControlKeyState;
    const bool alt = state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED);
    const bool ctrl = state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED);
    const auto character = static_cast<unsigned char>(key.uChar.AsciiChar);
    if (alt && !ctrl) return 256 + key.wVirtualScanCode;
    if (character != 0) return character;
    // Some consoles (wine's) leave the character of these keys empty.
    switch (key.wVirtualKeyCode) {
        case VK_ESCAPE: return 27;
        case VK_RETURN: return 13;
        case VK_BACK: return 8;
        case VK_TAB: return 9;
        default: return 256 + key.wVirtualScanCode;
    }
}

}  // namespace

void setConsoleTitle(std::string_view title) { ::SetConsoleTitleA(std::string(title).c_str()); }

ConsoleSize consoleSize() {
    ConsoleSize size;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (screenInfo(info)) {
        size.columns = info.srWindow.Right - info.srWindow.Left + 1;
        size.rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    }
    return size;
}

bool setConsoleSize(int columns, int rows) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (columns <= 0 || rows <= 0 || !screenInfo(info)) return false;
    HANDLE output = outputHandle();
    // The window must fit into the buffer at every moment: shrink the window first, then set
    // the buffer, then the window to its final size.
    SMALL_RECT small {0, 0, static_cast<SHORT>(std::min<int>(columns, info.srWindow.Right - info.srWindow.Left + 1) - 1),
                      static_cast<SHORT>(std::min<int>(rows, info.srWindow.Bottom - info.srWindow.Top + 1) - 1)};
    ::SetConsoleWindowInfo(output, TRUE, &small);
    COORD buffer {static_cast<SHORT>(columns), static_cast<SHORT>(rows)};
    const bool bufferSet = ::SetConsoleScreenBufferSize(output, buffer) != 0;
    SMALL_RECT window {0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
    const bool windowSet = ::SetConsoleWindowInfo(output, TRUE, &window) != 0;
    return bufferSet && windowSet;
}

void writeOut(std::string_view text) {
    HANDLE output = outputHandle();
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
        if (!::WriteFile(output, text.data() + done, chunk, &written, nullptr) || written == 0) return;
        done += written;
    }
}

bool readConsoleCells(int row, int column, int count, std::vector<ConsoleCell>& cells) {
    cells.assign(static_cast<std::size_t>(std::max(count, 0)), ConsoleCell {});
    std::vector<CHAR_INFO> buffer;
    HANDLE output = outputHandle();
    return forEachRowRun(row, column, count, [&](int offset, int length, COORD shape, SMALL_RECT region) {
        buffer.resize(static_cast<std::size_t>(length));
        if (!::ReadConsoleOutputA(output, buffer.data(), shape, COORD {0, 0}, &region)) return false;
        for (int i = 0; i < length; ++i) {
            cells[offset + i].character = buffer[i].Char.AsciiChar;
            cells[offset + i].attribute = static_cast<std::uint8_t>(buffer[i].Attributes & 0xFF);
        }
        return true;
    });
}

bool writeConsoleCells(int row, int column, const std::vector<ConsoleCell>& cells) {
    std::vector<CHAR_INFO> buffer;
    HANDLE output = outputHandle();
    return forEachRowRun(row, column, static_cast<int>(cells.size()),
                         [&](int offset, int length, COORD shape, SMALL_RECT region) {
        buffer.resize(static_cast<std::size_t>(length));
        for (int i = 0; i < length; ++i) {
            buffer[i].Char.AsciiChar = cells[offset + i].character;
            buffer[i].Attributes = cells[offset + i].attribute;
        }
        return ::WriteConsoleOutputA(output, buffer.data(), shape, COORD {0, 0}, &region) != 0;
    });
}

namespace {

// One rectangle call for the image, in bands of rows small enough for the console's limit on
// one call (about 64 KB of cells); a screen of 80 x 50 is one call.
template <typename Transfer>
bool forEachBand(int columns, int rows, Transfer transfer) {
    if (columns <= 0 || rows <= 0) return false;
    constexpr int maxCellsPerCall = 8000;
    const int bandRows = std::max(1, maxCellsPerCall / columns);
    for (int top = 0; top < rows; top += bandRows) {
        const int height = std::min(bandRows, rows - top);
        SMALL_RECT region {0, static_cast<SHORT>(top), static_cast<SHORT>(columns - 1),
                           static_cast<SHORT>(top + height - 1)};
        if (!transfer(top, height, region)) return false;
    }
    return true;
}

}  // namespace

bool readScreenImage(int columns, int rows, std::vector<ConsoleCell>& cells) {
    cells.assign(static_cast<std::size_t>(std::max(columns, 0)) * static_cast<std::size_t>(std::max(rows, 0)),
                 ConsoleCell {});
    std::vector<CHAR_INFO> buffer;
    HANDLE output = outputHandle();
    return forEachBand(columns, rows, [&](int top, int height, SMALL_RECT region) {
        buffer.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(height), CHAR_INFO {});
        const COORD shape {static_cast<SHORT>(columns), static_cast<SHORT>(height)};
        if (!::ReadConsoleOutputA(output, buffer.data(), shape, COORD {0, 0}, &region)) return false;
        // Cells outside the console's buffer (the call cuts the region to it) stay blank.
        const std::size_t offset = static_cast<std::size_t>(top) * static_cast<std::size_t>(columns);
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            cells[offset + i].character = buffer[i].Char.AsciiChar == 0 ? ' ' : buffer[i].Char.AsciiChar;
            cells[offset + i].attribute = static_cast<std::uint8_t>(buffer[i].Attributes & 0xFF);
        }
        return true;
    });
}

bool writeScreenImage(const std::vector<ConsoleCell>& cells, int columns, int rows) {
    if (cells.size() < static_cast<std::size_t>(std::max(columns, 0)) * static_cast<std::size_t>(std::max(rows, 0)))
        return false;
    std::vector<CHAR_INFO> buffer;
    HANDLE output = outputHandle();
    return forEachBand(columns, rows, [&](int top, int height, SMALL_RECT region) {
        buffer.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(height));
        const std::size_t offset = static_cast<std::size_t>(top) * static_cast<std::size_t>(columns);
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            buffer[i].Char.AsciiChar = cells[offset + i].character;
            buffer[i].Attributes = cells[offset + i].attribute;
        }
        const COORD shape {static_cast<SHORT>(columns), static_cast<SHORT>(height)};
        return ::WriteConsoleOutputA(output, buffer.data(), shape, COORD {0, 0}, &region) != 0;
    });
}

// The console's cells can be read back, so the caller keeps the user's screen itself.
bool holdScreen() { return false; }
void releaseScreen() {}

bool consoleCursor(int& row, int& column, int& size, bool& visible) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    CONSOLE_CURSOR_INFO cursor;
    if (!screenInfo(info) || !::GetConsoleCursorInfo(outputHandle(), &cursor)) return false;
    row = info.dwCursorPosition.Y;
    column = info.dwCursorPosition.X;
    size = static_cast<int>(cursor.dwSize);
    visible = cursor.bVisible != 0;
    return true;
}

bool setConsoleCursor(int row, int column, int size, bool visible) {
    HANDLE output = outputHandle();
    COORD position {static_cast<SHORT>(column), static_cast<SHORT>(row)};
    CONSOLE_CURSOR_INFO cursor;
    cursor.dwSize = static_cast<DWORD>(std::clamp(size, 1, 100));
    cursor.bVisible = visible ? TRUE : FALSE;
    const bool placed = ::SetConsoleCursorPosition(output, position) != 0;
    const bool shaped = ::SetConsoleCursorInfo(output, &cursor) != 0;
    return placed && shaped;
}

namespace {

std::atomic<int> interruptPending {0};

// Ctrl+C and Ctrl+Break would end the process at once, with the user's screen still covered and
// nothing saved: once keys are read, they come as Escape instead.
BOOL WINAPI onConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    interruptPending.store(1);
    return TRUE;
}

}  // namespace

int pollKey() {
    static const bool interruptsCaught = ::SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
    (void)interruptsCaught;
    if (interruptPending.exchange(0) != 0) return 27;
    HANDLE input = inputHandle();
    for (;;) {
        // Peeking first keeps the read from waiting when nothing is pending.
        INPUT_RECORD record;
        DWORD available = 0;
        if (!::PeekConsoleInputA(input, &record, 1, &available) || available == 0) return 0;
        DWORD read = 0;
        if (!::ReadConsoleInputA(input, &record, 1, &read) || read == 0) return 0;
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
        const int key = keyOf(record.Event.KeyEvent);
        if (key != 0) return key;
    }
}

void discardConsoleInput() { ::FlushConsoleInputBuffer(inputHandle()); }

}  // namespace platform
