// Where the status screen stands: the frame's top row and the number of worker blocks that fit
// the host's screen lines. Rows and columns are 1-based console positions.
#pragma once

struct StatusLayout {
    int columns = 0;   // W: console width
    int lines = 0;     // L: rows the screen is drawn for (the host's screen lines, at most the console's)
    int top = 0;       // T: row of the frame's top line
    int blocks = 2;    // S: POP3, SMTP/posting and the news blocks shown

    int newsBlocks() const { return blocks - 2; }
    int frameHeight() const { return 6 + 4 * blocks; }
    int frameWidth() const { return columns - 10; }
    // First row (the server row) of block k: 1 POP3, 2 SMTP or posting, 3.. the news slot k.
    int blockRow(int block) const { return top + 4 * block - 1; }
    // The separator under block k, and under the title for k = 0.
    int separatorRow(int block) const { return top + 4 * block + 2; }
    int firstFlagRow() const { return top + 4 * (blocks + 1) - 1; }
    int secondFlagRow() const { return firstFlagRow() + 1; }
    int bottomRow() const { return top + frameHeight() - 1; }
};

// How many blocks the host's screen lines leave room for, out of threadCount (2 + the news
// configurations); heights the host does not offer get the POP3 and SMTP blocks alone.
int shownBlocks(int lines, int threadCount);
// The top row once the blocks are known: taller screens move the block up to make room.
int shiftedTop(int lines, int top, int blocks);

// The layout for a console of columns x consoleRows showing a host of hostLines screen lines
// (0 when the host does not say). A console of the host's height centres the block vertically;
// any other starts it at row 5 and draws only the rows both have.
StatusLayout planStatusLayout(int columns, int consoleRows, int hostLines, int threadCount);
