// The status screen's pure parts: where it stands for a host's screen lines, the drawing buffer,
// the colour file, the byte-count texts and the composed picture, cell by cell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/ScreenColours.h"
#include "console/ScreenImage.h"
#include "console/ScreenSave.h"
#include "console/StatusLayout.h"
#include "console/StatusScreen.h"
#include "console/WorkerBlock.h"
#include "core/AgentState.h"
#include "core/LogFiles.h"
#include "core/WorkerStatus.h"
#include "tests/support/TestHost.h"

namespace {

// A row of an image as text, the box characters of code page 437 shown as + - |.
std::string rowText(const ScreenImage& image, int row) {
    // Columns are numbered from 1, as in image.at.
    std::string text;
    for (int column = 1; column <= image.columns(); ++column) {
        const char c = image.at(row, column).character;
        // Cast to unsigned char so that bytes above 0x7F match the case labels even where char is
        // signed.
        switch (static_cast<unsigned char>(c)) {
            // All six corner and junction codes become '+', so frames can be compared as plain
            // ASCII rows.
            case 0xDA: case 0xBF: case 0xC0: case 0xD9: case 0xC3: case 0xB4: text += '+'; break;
            case 0xC4: text += '-'; break;
            case 0xB3: text += '|'; break;
            default: text += c;
        }
    }
    return text;
}

// ---------------------------------------------------------------- layout

TEST(StatusLayoutTest, BlocksAndTopRowFollowTheHostsScreenLines) {
    // For a console exactly as tall as the host's lines, the number of blocks shown and the top
    // row of the frame.
    struct Case {
        int lines;
        int threadCount;
        int blocks;
        int top;   // for a console of exactly the host's lines
    };
    const Case cases[] = {
        {25, 3, 3, 5},     // 25 lines: one news block, however many news workers run
        {25, 9, 3, 5},
        {25, 2, 2, 5},
        {28, 5, 3, 7},
        {35, 9, 3, 10},
        {36, 9, 4, 8},     // 36 \ 2 - 7 = 11, then T - S + 1
        {39, 3, 3, 10},    // fewer threads than room: S = 3, 12 - 3 + 1
        {40, 9, 5, 8},     // 13 - 5
        {43, 9, 5, 9},
        {44, 9, 6, 9},     // 15 - 6
        {46, 4, 4, 12},
        {47, 9, 8, 6},     // 16 - 8 - 2
        {50, 9, 8, 8},
        {50, 5, 5, 11},
        {60, 9, 9, 10},    // 23 - 9 - 4
        {51, 9, 2, 18},    // heights the host does not offer: POP3 and SMTP only
        {59, 9, 2, 22},
        {61, 9, 2, 23},
    };
    // shownBlocks and planStatusLayout must agree, and since console rows equal host lines, the
    // plan keeps that height unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE("lines " + std::to_string(c.lines) + ", threads " + std::to_string(c.threadCount));
        EXPECT_EQ(shownBlocks(c.lines, c.threadCount), c.blocks);
        const StatusLayout layout = planStatusLayout(80, c.lines, c.lines, c.threadCount);
        EXPECT_EQ(layout.blocks, c.blocks);
        EXPECT_EQ(layout.top, c.top);
        EXPECT_EQ(layout.lines, c.lines);
        // Whatever the block count, the frame's last row may not pass the screen's last line.
        EXPECT_LE(layout.bottomRow(), c.lines) << "the frame fits the screen";
    }
}

// When the console's height differs from the host's, the height drawn for and the top row change,
// but the number of blocks does not.
TEST(StatusLayoutTest, AConsoleOfAnotherHeightGetsTheBlockAtRowFiveAndTheSmallerHeight) {
    struct Case {
        int consoleRows;
        int hostLines;
        int lines;
        int top;
    };
    const Case cases[] = {
        {30, 25, 25, 5},   // taller console: drawn for the host's 25 lines from row 5
        {50, 25, 25, 5},
        {25, 0, 25, 5},    // the host names no height: the console's own, centred
        {22, 25, 22, 5},   // lower console: the block still fits from row 5
        {20, 25, 20, 3},   // lower still: moved up just enough to show the flag rows
        {12, 25, 12, 1},   // far too low: from the first row, the rest cut off
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("console " + std::to_string(c.consoleRows) + ", host " + std::to_string(c.hostLines));
        // Width 80 and three threads throughout, so three blocks are expected in every case.
        const StatusLayout layout = planStatusLayout(80, c.consoleRows, c.hostLines, 3);
        EXPECT_EQ(layout.lines, c.lines);
        EXPECT_EQ(layout.top, c.top);
        EXPECT_EQ(layout.blocks, 3);
    }
}

// ---------------------------------------------------------------- drawing buffer

TEST(ScreenImageTest, TextContinuesOnTheNextRowAndIsCutAtTheImagesEdges) {
    // Where text starts (1-based row and column) and the three five-column rows expected
    // afterwards.
    struct Case {
        int row, column;
        std::string text;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {1, 1, "abc", {"abc..", ".....", "....."}},
        {2, 4, "abcd", {".....", "...ab", "cd..."}},        // continues at the next row's start
        {3, 4, "abcdef", {".....", ".....", "...ab"}},      // past the last cell: cut off
        {0, 4, "abcdef", {"cdef.", ".....", "....."}},      // before the first cell: cut off
        {-5, 1, "abc", {".....", ".....", "....."}},
        {9, 1, "abc", {".....", ".....", "....."}},
        {1, 1, "", {".....", ".....", "....."}},
        {2000000000, 2000000000, "abc", {".....", ".....", "....."}},  // no wrap-round into the image
        {-2000000000, 1, std::string(20, 'x'), {".....", ".....", "....."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " at " + std::to_string(c.row) + "/" + std::to_string(c.column));
        // Five columns by three rows; every row is first filled with dots so untouched cells show
        // '.'.
        ScreenImage image(5, 3);
        image.putText(1, 1, ".....", 0x07);
        image.putText(2, 1, ".....", 0x07);
        image.putText(3, 1, ".....", 0x07);
        // Text that runs past a row's last column continues on the next row: "abcd" at 2/4 puts
        // "ab" in columns 4 and 5 and "cd" at the start of row 3. At row 0, "ab" falls before the
        // image and only "cdef" lands on row 1.
        image.putText(c.row, c.column, c.text, 0x1E);
        for (int row = 1; row <= 3; ++row) EXPECT_EQ(rowText(image, row), c.rows[static_cast<std::size_t>(row - 1)]);
    }
}

// A frame needs height and width of at least 3; smaller ones draw nothing, and parts past the
// image's edge are left out.
TEST(ScreenImageTest, FramesDrawTheirBoxOrNothingAndAreCutAtTheEdges) {
    struct Case {
        int row, column, height, width;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {1, 1, 3, 4, {"+--+..", "|  |..", "+--+..", "......"}},
        {2, 3, 3, 3, {"......", "..+-+.", "..| |.", "..+-+."}},
        {1, 1, 2, 6, {"......", "......", "......", "......"}},   // height 2: nothing
        {1, 1, 4, 2, {"......", "......", "......", "......"}},   // width 2: nothing
        {3, 1, 5, 3, {"......", "......", "+-+...", "| |..."}},   // reaching past the bottom
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + "x" + std::to_string(c.width) + " at " + std::to_string(c.row));
        // Six columns by four rows, prefilled with dots so blanked interior cells stand out as
        // spaces.
        ScreenImage image(6, 4);
        for (int row = 1; row <= 4; ++row) image.putText(row, 1, "......", 0x07);
        // Case 3/1 of height 5 keeps its top edge on row 3 and a side row on row 4; its bottom
        // edge would fall below the image.
        image.drawFrame(c.row, c.column, c.height, c.width, 0x1F);
        for (int row = 1; row <= 4; ++row) EXPECT_EQ(rowText(image, row), c.rows[static_cast<std::size_t>(row - 1)]);
    }
    // A fresh image with no prefill: the cell outside the frame still reads 0x07, the attribute a
    // new image starts with.
    ScreenImage image(6, 4);
    image.drawFrame(1, 1, 3, 4, 0x1F);
    EXPECT_EQ(image.at(1, 1).attribute, 0x1F);
    EXPECT_EQ(image.at(2, 2).attribute, 0x1F) << "the interior is blanked in the frame's colour";
    EXPECT_EQ(image.at(2, 5).attribute, 0x07);
}

// ---------------------------------------------------------------- saved screens

TEST(ScreenSaveTest, AtMostFifteenScreensAreKeptAndRestoresBeyondThemDoNothing) {
    // Sixteen saves keep MaxSavedScreens entries; seventeen restores empty the stack, and those
    // beyond it change nothing.
    AgentState agent;
    agent.screenLines = 25;
    for (int save = 1; save <= 16; ++save) saveScreen(agent);
    EXPECT_EQ(agent.savedScreens.size(), static_cast<std::size_t>(MaxSavedScreens)) << "the 16th save is ignored";
    for (int restore = 1; restore <= 17; ++restore) restoreScreen(agent);
    EXPECT_TRUE(agent.savedScreens.empty());
}

// With shell25 set the save uses 25 rows and drops screenLines to 25; otherwise it keeps the
// host's lines.
TEST(ScreenSaveTest, TheHostsScreenLinesOrItsShellOf25LinesDecideTheSavedHeight) {
    struct Case {
        int screenLines;
        int shell25;
        int savedRows;
        int linesAfter;
    };
    const Case cases[] = {
        {43, 0, 43, 43},
        {43, 1, 25, 25},
        {25, 1, 25, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.screenLines) + " lines, shell25 " + std::to_string(c.shell25));
        AgentState agent;
        agent.screenLines = c.screenLines;
        agent.shell25 = c.shell25;
        saveScreen(agent);
        ASSERT_EQ(agent.savedScreens.size(), 1u);
        EXPECT_EQ(agent.savedScreens.back().rows, c.savedRows);
        EXPECT_EQ(agent.screenLines, c.linesAfter);
        // Without a console (the tests' output is not one) nothing could be read, and what was
        // never read is never written back.
        if (platform::consoleSize().columns == 0) {
            EXPECT_TRUE(agent.savedScreens.back().cells.empty());
        }
        // screenLines is set to 50 before restoring; without shell25 it stays 50 afterwards, so
        // the restore does not bring back the 43 the save was made at.
        agent.screenLines = 50;
        restoreScreen(agent);
        EXPECT_TRUE(agent.savedScreens.empty());
        EXPECT_EQ(agent.screenLines, c.shell25 ? 25 : 50);
    }
}

// ---------------------------------------------------------------- colours

TEST(ScreenColoursTest, TheLastMailerLineGivesTheColours) {
    // Text given to parseMailerColours, the result it reports, and the three colours left in
    // ScreenColours.
    struct Case {
        std::string text;
        MailerLine result;
        int frame, value, unused;
    };
    // The keyword is matched regardless of case, '=' may follow it, and only the last MAILER line
    // counts, so a broken last line rejects even an earlier good one. Missing and Malformed both
    // leave the defaults 0x07, 0x0F, 0x0F.
    const Case cases[] = {
        {"MAILER=$1F $4E $0A\r\n", MailerLine::Read, 0x1F, 0x4E, 0x0A},
        {"EDITOR=$17 $1F $1E\r\nmailer $70 $74 $7F\r\n", MailerLine::Read, 0x70, 0x74, 0x7F},
        {"MAILER=$1F $4E $0A\r\nMAILER=$20 $2F $21", MailerLine::Read, 0x20, 0x2F, 0x21},  // last one, no line end
        {"MAILER=$1f $4e $0a\n", MailerLine::Read, 0x1F, 0x4E, 0x0A},
        {"MAILER=$1F $4E $0A $77 trailing words\r\n", MailerLine::Read, 0x1F, 0x4E, 0x0A},  // only 11 characters count
        {"", MailerLine::Missing, 0x07, 0x0F, 0x0F},
        {"EDITOR=$17 $1F $1E\r\n", MailerLine::Missing, 0x07, 0x0F, 0x0F},
        {"MAIL=$1F $4E $0A\r\n", MailerLine::Missing, 0x07, 0x0F, 0x0F},
        {"MAILER\r\n", MailerLine::Malformed, 0x07, 0x0F, 0x0F},
        {"MAILER=$1F $4E\r\n", MailerLine::Malformed, 0x07, 0x0F, 0x0F},
        {"MAILER=$1F $XY $0A\r\n", MailerLine::Malformed, 0x07, 0x0F, 0x0F},
        {"MAILER=$1F $4E0 $0\r\n", MailerLine::Malformed, 0x07, 0x0F, 0x0F},   // 3 digits
        {"MAILER=$1F $4E $0A\r\nMAILER=garbage\r\n", MailerLine::Malformed, 0x07, 0x0F, 0x0F},
        {std::string("MAILER=$1F\0$4E $0A", 18), MailerLine::Malformed, 0x07, 0x0F, 0x0F},
    };
    // A new ScreenColours per case, so any value other than the defaults can only come from a Read
    // result.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        ScreenColours colours;
        EXPECT_EQ(parseMailerColours(c.text, colours), c.result);
        EXPECT_EQ(colours.frame, c.frame);
        EXPECT_EQ(colours.value, c.value);
        EXPECT_EQ(colours.unused, c.unused);
    }
}

// loadScreenColours reads BWHOME.COL from programDir. Here a space stands between MAILER and the
// colours.
TEST(ScreenColoursTest, TheColourFileIsReadFromTheProgramDirectoryAndABrokenOneIsReported) {
    struct Case {
        const char* name;
        const char* content;   // null: no file
        int frame;
        bool warned;
    };
    const Case cases[] = {
        {"missing", nullptr, 0x07, false},
        {"good", "MAILER $1E $1F $1A\r\n", 0x1E, false},
        {"without MAILER line", "EDITOR $1E $1F $1A\r\n", 0x07, false},
        {"malformed", "MAILER $1E\r\n", 0x07, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        AgentState agent;
        agent.programDir = host.path();
        // debugMode is on for every case; the expected log holds the "Using ... Colors" line
        // whenever the file exists, even when it is unusable.
        agent.log.debugMode = true;
        openLogFile(agent, LogFileRole::Agent, host.pathOf("LOG/TAVO.LOG"));
        if (c.content) host.writeFile("BWHOME.COL", c.content);
        const ScreenColours colours = loadScreenColours(agent);
        closeLogFiles(agent);
        const std::string log = host.readFile("LOG/TAVO.LOG");
        EXPECT_EQ(colours.frame, c.frame);
        EXPECT_EQ(log.find("BWAGENT#0: Using Brightwell Mailer Colors") != std::string::npos, c.content != nullptr) << log;
        // Only a malformed file gives a warning, and that warning carries "BWAGENT  :" rather than
        // "BWAGENT#0:"; a file without a MAILER line falls back to the defaults in silence.
        EXPECT_EQ(log.find("? ") != std::string::npos && log.find("BWAGENT  : Error Reading BWHOME.COL") != std::string::npos,
                  c.warned)
            << log;
    }
}

// ---------------------------------------------------------------- worker blocks

// What a worker writes through its status view is what its block on the screen shows, whatever
// shape its status has in AgentState; its failure also sets the flag the exit code is made of.
TEST(WorkerBlockTest, WhatAWorkerWritesThroughItsViewIsWhatItsBlockShows) {
    // A view function gives the worker's WorkerStatus; slot is the block that readWorkerBlock
    // reads back.
    struct Case {
        const char* name;
        WorkerStatus (*view)(AgentState&);
        int slot;
        bool posting;
        std::string info;       // shown, for "Connecting ..."
        std::string transfer;   // shown, for 60 "t"
        bool connected;         // shown, for an open connection
    };
    // For SMTP, the 14 characters of "Connecting ..." are padded to 53 columns and the
    // 60-character transfer text is cut to 40.
    const Case cases[] = {
        // POP3 shows "Connect" from its login, not from the open connection.
        {"POP3", pop3WorkerStatus, Pop3Slot, false, "Connecting ...", std::string(60, 't'), false},
        {"SMTP, in fixed columns", smtpWorkerStatus, SmtpSlot, false, "Connecting ..." + std::string(53 - 14, ' '),
         std::string(40, 't'), true},
        {"posting, in the SMTP block", [](AgentState& agent) { return slotWorkerStatus(agent, SmtpSlot); }, SmtpSlot,
         true, "Connecting ...", std::string(60, 't'), true},
        {"news", [](AgentState& agent) { return slotWorkerStatus(agent, 4); }, 4, false, "Connecting ...",
         std::string(60, 't'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentState agent;
        // The posting phase is set before the view is taken, so the posting case writes into the
        // block that the SMTP view would otherwise use.
        agent.postingPhase = c.posting ? 1 : 0;
        const WorkerStatus status = c.view(agent);
        status.setServer("server.example");
        status.setInfo("Connecting ...");
        status.setTransfer(std::string(60, 't'));
        status.setConnected(true);
        status.setSecure(true);
        // Read before markFailed, so the failure seen afterwards can only come from that call.
        const WorkerBlock before = readWorkerBlock(agent, c.slot);
        EXPECT_FALSE(before.failed);
        status.markFailed();
        const WorkerBlock block = readWorkerBlock(agent, c.slot);
        EXPECT_EQ(block.serverName, "server.example");
        EXPECT_EQ(block.infoText, c.info);
        EXPECT_EQ(block.transferText, c.transfer);
        EXPECT_EQ(block.connected, c.connected);
        EXPECT_TRUE(block.secure);
        EXPECT_TRUE(block.failed);
        // markFailed also sets the failed flag of slots[slot].
        EXPECT_EQ(agent.slots[static_cast<std::size_t>(c.slot)].failed.load(), 1);
    }
}

// ---------------------------------------------------------------- byte counts

TEST(TransferTextTest, ByteCountsTakeTheTransferLineWhileTheWorkerShowsThem) {
    // Order of steps in each case: textBefore, then the count request, then textAfter; a text set
    // after the counts replaces them.
    struct Case {
        const char* name;
        int slot;
        const char* textBefore;        // set before the counts are asked for; null: none
        TransferDisplay asked;         // what the worker then asks for; Text: nothing
        const char* textAfter;         // set afterwards; null: none
        std::uint32_t a, b, c;         // POP3: message bytes, message size, mailbox bytes; SMTP: sent, to send
        bool counts;                   // the line holds the 40 columns of counts
        std::string expected;          // trailing blanks aside
    };
    const TransferDisplay text = TransferDisplay::Text;
    const TransferDisplay received = TransferDisplay::ReceivedBytes;
    const TransferDisplay sent = TransferDisplay::SentBytes;
    const Case cases[] = {
        {"received counts", Pop3Slot, nullptr, received, nullptr, 1200, 5000, 80000, true, "1200 of 5000 (80000 Bytes)"},
        {"unknown message size", Pop3Slot, nullptr, received, nullptr, 0, 0, 0, true, "0 of ???? (0 Bytes)"},
        {"counts replace the text before", Pop3Slot, "RETR 7", received, nullptr, 7, 4294967295u, 9, true,
         "7 of 4294967295 (9 Bytes)"},
        {"a POP3 text", Pop3Slot, "Scanning Message 3 (of 9 Messages)", text, nullptr, 1, 2, 3, false,
         "Scanning Message 3 (of 9 Messages)"},
        {"a text is shown as it is", Pop3Slot, "%RcvdBytes%", text, nullptr, 1, 2, 3, false, "%RcvdBytes%"},
        {"the next text ends the counts", Pop3Slot, nullptr, received, "Quit", 1, 2, 3, false, "Quit"},
        {"sent counts", SmtpSlot, nullptr, sent, nullptr, 1200, 5000, 0, true, "1200 of 5000 Bytes"},
        {"nothing to send", SmtpSlot, nullptr, sent, nullptr, 0, 0, 0, true, "0 of 0 Bytes"},
        {"an SMTP text", SmtpSlot, "Mail from: a@b", text, nullptr, 1, 2, 0, false, "Mail from: a@b"},
        {"SMTP shows no received counts", SmtpSlot, "Mail from: a@b", received, nullptr, 1, 2, 3, false,
         "Mail from: a@b"},
        {"POP3 shows no sent counts", Pop3Slot, "Mailbox Status", sent, nullptr, 1, 2, 3, false, "Mailbox Status"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentState agent;
        // Only POP3 and SMTP views take part, chosen by the case's slot.
        const WorkerStatus status = c.slot == Pop3Slot ? pop3WorkerStatus(agent) : smtpWorkerStatus(agent);
        status.itemBytes->store(c.a);
        // The POP3 size and mailbox fields are set in every case; the SMTP view takes its total
        // from setFileBytes instead.
        agent.pop3MessageSize = c.b;
        agent.pop3MailboxBytes = c.c;
        if (c.slot == SmtpSlot) status.setFileBytes(c.b);
        if (c.textBefore != nullptr) status.setTransfer(c.textBefore);
        if (c.asked == received) status.showReceivedBytes();
        if (c.asked == sent) status.showSentBytes();
        if (c.textAfter != nullptr) status.setTransfer(c.textAfter);
        std::string shown = readWorkerBlock(agent, c.slot).transferText;
        // While counts are shown, the line is padded to 40 columns.
        if (c.counts) {
            EXPECT_EQ(shown.size(), 40u);
        }
        // Trailing blanks are cut off; for an all-blank line find_last_not_of gives npos, npos + 1
        // wraps to 0, and the whole line is erased.
        shown.erase(shown.find_last_not_of(' ') + 1);
        EXPECT_EQ(shown, c.expected);
    }
}

// Each block's fields are set directly in AgentState, with no view involved, to check which fields
// readWorkerBlock takes for which block.
TEST(TransferTextTest, EveryBlockIsReadWithItsOwnCountsAndPostingTakesOverTheSmtpBlock) {
    AgentState agent;
    agent.pop3ServerName.set("pop.example");
    pop3WorkerStatus(agent).showReceivedBytes();
    agent.pop3MessageBytes = 10;
    agent.pop3MessageSize = 20;
    agent.pop3MailboxBytes = 30;
    // POP3 shows as connected through pop3Authenticated, not through a socket.
    agent.pop3Authenticated = 1;
    agent.smtpStatus.serverName.set("smtp.example");
    smtpWorkerStatus(agent).showSentBytes();
    agent.smtpStatus.bytesSent = 4;
    agent.smtpStatus.bytesToSend = 8;
    agent.smtpStatus.failed = 1;
    agent.slots[SmtpSlot].serverName.set("news.example");
    agent.slots[SmtpSlot].transferText.set("Posting 1");
    agent.slots[4].serverName.set("news4.example");
    agent.slots[4].infoText.set("Group 2");
    agent.slots[4].connected = 1;

    const WorkerBlock pop3 = readWorkerBlock(agent, Pop3Slot);
    EXPECT_EQ(pop3.serverName, "pop.example");
    EXPECT_EQ(pop3.transferText.substr(0, 19), "10 of 20 (30 Bytes)");
    EXPECT_TRUE(pop3.connected);
    EXPECT_FALSE(pop3.failed);
    WorkerBlock smtp = readWorkerBlock(agent, SmtpSlot);
    EXPECT_EQ(smtp.serverName, "smtp.example");
    EXPECT_EQ(smtp.transferText.substr(0, 13), "4 of 8 Bytes ");
    EXPECT_TRUE(smtp.failed);
    // In the posting phase the SMTP block reads slots[SmtpSlot]: its server, its plain text
    // without counts, and its own failed flag, which is 0 even though smtpStatus.failed is 1.
    agent.postingPhase = 1;
    smtp = readWorkerBlock(agent, SmtpSlot);
    EXPECT_EQ(smtp.serverName, "news.example");
    EXPECT_EQ(smtp.transferText, "Posting 1");
    EXPECT_FALSE(smtp.failed);
    const WorkerBlock news = readWorkerBlock(agent, 4);
    EXPECT_EQ(news.serverName, "news4.example");
    EXPECT_EQ(news.infoText, "Group 2");
    EXPECT_TRUE(news.connected);
}

// ---------------------------------------------------------------- the picture

StatusValues sampleValues() {
    // Blocks are listed as server, transfer text, information, connected, failed, in the order
    // POP3, SMTP, news.
    StatusValues values;
    values.title = "Brightwell/Agent - TAVO v2.90g" + std::string(21, ' ');
    values.onlineTime = "01:02:03";
    values.blocks.push_back({"pop.example", "Scanning Message 2 (of 5 Messages)", "Reading header", true, false});
    values.blocks.push_back({"smtp.example", "Mail from: a@b", "Sending", false, true});
    values.blocks.push_back({"news.example", "Group 3 of 9", "Fetching articles", true, true});
    values.smtpAfterPop = true;
    values.mailFilter = true;
    values.threadCount = 5;
    values.rateText = "        12 kB / 4096 cps";
    // Right-aligns the rate in 27 columns: its 24 characters get 3 more leading blanks.
    values.rateText = std::string(27 - values.rateText.size(), ' ') + values.rateText;
    return values;
}

TEST(StatusScreenTest, EveryLabelAndValueStandsAtItsRowAndColumnOn25Lines) {
    // 80 by 25 with five threads gives three blocks, with the frame starting at row 5.
    const StatusLayout layout = planStatusLayout(80, 25, 25, 5);
    ScreenImage image(80, 25);
    ScreenColours colours;
    colours.frame = 0x1B;
    colours.value = 0x1E;
    composeStatusScreen(image, layout, colours, sampleValues());

    const std::vector<std::string> expected = {
        "",
        "",
        "",
        "",
        "     +--------------------------------------------------------------------+",
        "     | Brightwell/Agent - TAVO v2.90g                            01:02:03 |",
        "     +--------------------------------------------------------------------+",
        "     | Pop3-Server: pop.example                              Connect: [x] |",
        "     | Sent/Rcvd  : Scanning Message 2 (of 5 Messages)       Errors : [ ] |",
        "     | Information: Reading header                                        |",
        "     +--------------------------------------------------------------------+",
        "     | Smtp-Server: smtp.example                             Connect: [ ] |",
        "     | Sent/Rcvd  : Mail from: a@b                           Errors : [x] |",
        "     | Information: Sending                                               |",
        "     +--------------------------------------------------------------------+",
        "     | News-Server: news.example                             Connect: [x] |",
        "     | Sent/Rcvd  : Group 3 of 9                             Errors : [x] |",
        "     | Information: Fetching articles                                     |",
        "     +--------------------------------------------------------------------+",
        "     | Smtp after Pop: [x]  Batched Smtp: [ ]  Threads: 5  [Kill]  [Mail] |",
        "     | Keep on Server: [ ]  Mail Filter : [x]            12 kB / 4096 cps |",
        "     +--------------------------------------------------------------------+",
        "",
        "",
        "",
    };
    // Trailing blanks are cut, so rows above and below the frame compare as empty strings.
    for (int row = 1; row <= 25; ++row) {
        std::string line = rowText(image, row);
        line.erase(line.find_last_not_of(' ') + 1);
        EXPECT_EQ(line, expected[static_cast<std::size_t>(row - 1)]) << "row " << row;
    }
    struct CellColour {
        int row, column;
        std::uint8_t attribute;
    };
    // Frame lines and labels take the frame colour 0x1B, while values, marks and the rate take
    // 0x1E; cell 3/3 lies outside the frame and keeps 0x07.
    const CellColour cells[] = {
        {5, 6, 0x1B},  {6, 8, 0x1B},  {6, 66, 0x1E},  {7, 40, 0x1B}, {8, 8, 0x1B},  {8, 21, 0x1E},
        {8, 62, 0x1B}, {8, 72, 0x1E}, {10, 60, 0x1E}, {20, 25, 0x1E}, {20, 48, 0x1B}, {20, 57, 0x1E},
        {20, 60, 0x1B}, {20, 68, 0x1B}, {21, 70, 0x1E}, {3, 3, 0x07},
    };
    for (const CellColour& c : cells)
        EXPECT_EQ(image.at(c.row, c.column).attribute, c.attribute) << c.row << "/" << c.column;
}

// The posting phase renames the second block "Post-Server:"; mailKilled and newMail give the
// [Kill] and [Mail] cells their own attributes.
TEST(StatusScreenTest, MarksPostingLabelAndBlindSupportLineFollowTheValues) {
    StatusValues values = sampleValues();
    values.postingPhase = true;
    values.mailKilled = true;
    values.newMail = true;
    values.blindSupportLine = blindSupportText(TransferDisplay::ReceivedBytes, "Retrieving", "Message 2 of 5", "Group 3 of 9",
                                               values.rateText, 80);
    const StatusLayout layout = planStatusLayout(80, 25, 25, 5);
    ScreenImage image(80, 25);
    composeStatusScreen(image, layout, ScreenColours {}, values);
    EXPECT_EQ(rowText(image, 12).substr(7, 12), "Post-Server:");
    EXPECT_EQ(image.at(20, 60).attribute, 0xC1);
    EXPECT_EQ(image.at(20, 68).attribute, 0xE1);
    // The blind-support line fills row 1 to the full width of 80: 51 characters of text plus 29
    // blanks, in the plain attribute.
    EXPECT_EQ(rowText(image, 1), "Message 2 of 5 / Group 3 of 9 /    12 kB / 4096 cps" + std::string(29, ' '));
    EXPECT_EQ(image.at(1, 1).attribute, 0x07);

    // While no counts are shown the transfer text itself is read out, cut to 35 characters.
    EXPECT_EQ(blindSupportText(TransferDisplay::Text, std::string(50, 't'), "info", std::string(30, 'n'), values.rateText, 60),
              std::string(35, 't') + " / " + std::string(20, 'n') + " /");
}

// "TLS" sits in fixed columns just before "Connect:", so a secure server name is cut to 35
// characters and the marks stay in the same columns as for a block in the clear.
TEST(StatusScreenTest, ATlsConnectionIsMarkedBesideItsServerAndNothingMoves) {
    StatusValues values = sampleValues();
    values.blocks[0].secure = true;
    values.blocks[2].secure = true;
    values.blocks[2].serverName = std::string(60, 'n');
    const StatusLayout layout = planStatusLayout(80, 25, 25, 5);
    ScreenImage image(80, 25);
    composeStatusScreen(image, layout, ScreenColours {}, values);
    EXPECT_EQ(rowText(image, 8), "     | Pop3-Server: pop.example" + std::string(25, ' ') + "TLS  Connect: [x] |     ");
    // Columns 21 to 61 of the SMTP row hold only the name and blanks.
    EXPECT_EQ(rowText(image, 12).substr(20, 41), "smtp.example" + std::string(29, ' ')) << "a block in the clear has no mark";
    EXPECT_EQ(rowText(image, 16), "     | News-Server: " + std::string(35, 'n') + " TLS  Connect: [x] |     ");
}

// A 100-character server name is cut to 40, and a 100-character information text to 53, on an
// 80-column screen.
TEST(StatusScreenTest, LongValuesAreCutToTheirFieldsAndTinyConsolesDrawWithoutHarm) {
    StatusValues values = sampleValues();
    values.blocks[0].serverName = std::string(100, 's');
    values.blocks[0].infoText = std::string(100, 'i');
    const StatusLayout layout = planStatusLayout(80, 25, 25, 3);
    ScreenImage image(80, 25);
    composeStatusScreen(image, layout, ScreenColours {}, values);
    EXPECT_EQ(rowText(image, 8).substr(20, 41), std::string(40, 's') + " ") << "server names: W - 40";
    EXPECT_EQ(rowText(image, 10).substr(20, 54), std::string(53, 'i') + " ") << "information: W - 27";

    // Tiny sizes with nine threads against a host of 25 lines: composing must neither fail nor
    // change the image's cell count.
    for (int columns : {1, 5, 12, 20, 39, 41}) {
        for (int rows : {1, 3, 10}) {
            SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
            const StatusLayout small = planStatusLayout(columns, rows, 25, 9);
            ScreenImage tiny(columns, rows);
            composeStatusScreen(tiny, small, ScreenColours {}, values);
            EXPECT_EQ(tiny.cells().size(), static_cast<std::size_t>(columns * rows));
        }
    }
}

}  // namespace
