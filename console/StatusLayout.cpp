#include "console/StatusLayout.h"

#include <algorithm>

int shownBlocks(int lines, int threadCount) {
    int most = 0;
    if (lines >= 1 && lines <= 35) most = 3;
    else if (lines >= 36 && lines <= 39) most = 4;
    else if (lines >= 40 && lines <= 43) most = 5;
    else if (lines >= 44 && lines <= 46) most = 6;
    else if (lines >= 47 && lines <= 50) most = 8;
    else if (lines == 60) most = 9;
    else return 2;
    return std::max(2, std::min(threadCount, most));
}

int shiftedTop(int lines, int top, int blocks) {
    if (lines >= 36 && lines <= 39) return top - blocks + 1;
    if (lines >= 40 && lines <= 46) return top - blocks;
    if (lines >= 47 && lines <= 50) return top - blocks - 2;
    if (lines == 60) return top - blocks - 4;
    return top;
}

StatusLayout planStatusLayout(int columns, int consoleRows, int hostLines, int threadCount) {
    StatusLayout layout;
    layout.columns = columns;
    // Without a screen height of its own the host is taken to use the whole console.
    if (hostLines <= 0) hostLines = consoleRows;
    layout.lines = std::min(hostLines, consoleRows);
    layout.top = hostLines == consoleRows ? consoleRows / 2 - 7 : 5;
    layout.blocks = shownBlocks(layout.lines, threadCount);
    layout.top = shiftedTop(layout.lines, layout.top, layout.blocks);
    // On a console too low for the block, move it up so that its lower rows (the flags and the
    // rate) stay visible, but never above the first row.
    if (layout.bottomRow() > layout.lines) layout.top = layout.lines - layout.frameHeight() + 1;
    layout.top = std::max(layout.top, 1);
    return layout;
}
