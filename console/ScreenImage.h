// The drawing buffer: a screen image of character/attribute cells in row order, composed in memory
// and written to the console as a whole, so that a redraw never shows a half-drawn screen.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

class ScreenImage {
public:
    ScreenImage() = default;
    // columns x rows blank cells in the attribute.
    ScreenImage(int columns, int rows, std::uint8_t attribute = 0x07);

    int columns() const { return columns_; }
    int rows() const { return rows_; }
    const std::vector<platform::ConsoleCell>& cells() const { return cells_; }
    std::vector<platform::ConsoleCell>& cells() { return cells_; }
    // The cell at row and column (1-based); the caller keeps inside the image.
    const platform::ConsoleCell& at(int row, int column) const;

    void fill(std::uint8_t attribute);
    // Stores the text's bytes from cell (row - 1) x columns + (column - 1) on (1-based), in row
    // order: a text longer than the rest of its row continues at the start of the next row. Cells
    // before the first or after the last cell of the image are cut off, whatever the position.
    void putText(int row, int column, std::string_view text, std::uint8_t attribute);
    // A box of height x width cells with its top left corner at row and column, in the code page's
    // single-line box characters with a blank interior. Nothing when height or width is below 3.
    void drawFrame(int row, int column, int height, int width, std::uint8_t attribute);

    bool operator==(const ScreenImage& other) const;

private:
    int columns_ = 0;
    int rows_ = 0;
    std::vector<platform::ConsoleCell> cells_;
};
