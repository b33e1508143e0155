/*
 * Keeps the screen image as columns times rows cells in row order; a 1-based row and column map to
 * index (row - 1) x columns + (column - 1). A size below 1 becomes 0, which gives an empty image.
 * drawFrame builds each line as text and stores it through putText, so frames share its cut-off.
 * The console compares images with operator== to skip writes of an unchanged picture.
 */
#include "console/ScreenImage.h"

#include <string>

namespace {

// Code page 437 box characters.
constexpr char topLeft = '\xDA', horizontal = '\xC4', topRight = '\xBF', vertical = '\xB3';
constexpr char bottomLeft = '\xC0', bottomRight = '\xD9';

}  // namespace

ScreenImage::ScreenImage(int columns, int rows, std::uint8_t attribute)
    : columns_(columns > 0 ? columns : 0), rows_(rows > 0 ? rows : 0) {
    cells_.assign(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_),
                  platform::ConsoleCell {' ', attribute});
}

const platform::ConsoleCell& ScreenImage::at(int row, int column) const {
    // No bounds check: in an 80-column image, row 2 and column 1 is index 80.
    return cells_[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns_) +
                  static_cast<std::size_t>(column - 1)];
}

void ScreenImage::fill(std::uint8_t attribute) {
    for (platform::ConsoleCell& cell : cells_) cell = platform::ConsoleCell {' ', attribute};
}

void ScreenImage::putText(int row, int column, std::string_view text, std::uint8_t attribute) {
    // 64-bit arithmetic: a far-off position must be cut off, not wrap round into the image.
    const long long start = (static_cast<long long>(row) - 1) * columns_ + (static_cast<long long>(column) - 1);
    const auto cellCount = static_cast<long long>(cells_.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const long long index = start + static_cast<long long>(i);
        // Cells before the image are skipped one by one, so a text that starts above it still
        // shows its tail. Row 0 and column 1 in an 80-column image start at -80, so the 81st
        // character lands in cell 0.
        if (index < 0) continue;
        if (index >= cellCount) break;
        cells_[static_cast<std::size_t>(index)] = platform::ConsoleCell {text[i], attribute};
    }
}

void ScreenImage::drawFrame(int row, int column, int height, int width, std::uint8_t attribute) {
    // The smallest frame is 3 by 3, with a one-cell interior.
    if (height - 2 <= 0 || width - 2 <= 0) return;
    const std::string rule(static_cast<std::size_t>(width - 2), horizontal);
    const std::string interior(static_cast<std::size_t>(width - 2), ' ');
    putText(row, column, topLeft + rule + topRight, attribute);
    for (int line = 1; line <= height - 2; ++line)
        putText(row + line, column, vertical + interior + vertical, attribute);
    putText(row + height - 1, column, bottomLeft + rule + bottomRight, attribute);
}

bool ScreenImage::operator==(const ScreenImage& other) const {
    // The sizes are compared first, so the cell loop never reads past the other image's cells.
    if (columns_ != other.columns_ || rows_ != other.rows_) return false;
    for (std::size_t i = 0; i < cells_.size(); ++i)
        if (cells_[i].character != other.cells_[i].character || cells_[i].attribute != other.cells_[i].attribute)
            return false;
    return true;
}
