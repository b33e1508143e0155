// The outgoing spool: reading spool files in chunks, the checks a file must pass before it is
// sent, the header rewriting and the error mail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/LogFiles.h"
#include "platform/Platform.h"
#include "smtp/OutgoingSpool.h"
#include "spool/SpoolLineReader.h"
#include "tests/support/TestHost.h"

namespace {

// One result of readLine: the text and the end flag that came with it. Equality compares both, so
// a case fails if the end flag lands on the wrong line, not only if the text is wrong.
struct ReadLine {
    std::string text;
    bool end;
    bool operator==(const ReadLine& other) const { return text == other.text && end == other.end; }
};

// Lets gtest print ReadLine values in failure messages. Texts longer than 40 characters are cut to
// 40 plus "...", so a failure on the 200,000-byte case prints a short line instead of the whole
// run of x's.
std::ostream& operator<<(std::ostream& out, const ReadLine& line) {
    return out << '"' << (line.text.size() > 40 ? line.text.substr(0, 40) + "..." : line.text) << '"'
               << (line.end ? " (end)" : "");
}

// Reads a file to its end flag (bounded, so a reader that never ends fails instead of hanging).
std::vector<ReadLine> readAll(SpoolLineReader& reader) {
    std::vector<ReadLine> lines;
    bool end = false;
    while (!end && lines.size() < 100000) {
        // readLine hands back the text and sets end through its reference argument. The line that
        // carries end is still pushed, so "one\ntwo" gives {"one", false} and then {"two", true}.
        std::string text = reader.readLine(end);
        lines.push_back({text, end});
    }
    return lines;
}

struct ReaderCase {
    const char* name;
    std::string content;
    std::vector<ReadLine> expected;
};

TEST(SpoolLineReader, SplitsFilesIntoLines) {
    const std::string chunkLine(4095, 'a');   // with its LF exactly one chunk
    // At 5000 bytes this line is longer than the 4096-byte chunk, so the reader has to join its
    // pieces from two reads.
    const std::string acrossChunks(5000, 'b');
    // The cases fix two boundary rules. A final LF does not produce an extra empty line
    // ("one\ntwo\n" still ends at {"two", true}). An empty file yields one empty line flagged end
    // rather than no lines.
    const ReaderCase cases[] = {
        {"LF line ends", "one\ntwo\n", {{"one", false}, {"two", true}}},
        {"CR LF line ends", "one\r\ntwo\r\n", {{"one", false}, {"two", true}}},
        {"a CR inside a line is dropped", "o\rne\ntwo\n", {{"one", false}, {"two", true}}},
        {"a last line without LF", "one\ntwo", {{"one", false}, {"two", true}}},
        {"a single line without LF", "only", {{"only", true}}},
        {"empty lines are lines", "\n\nx\n", {{"", false}, {"", false}, {"x", true}}},
        {"an empty file", "", {{"", true}}},
        {"a line that fills the first chunk", chunkLine + "\nnext\n", {{chunkLine, false}, {"next", true}}},
        {"a file that ends at a chunk boundary", chunkLine + "\n", {{chunkLine, true}}},
        {"a line across two chunks", "x\n" + acrossChunks + "\ny", {{"x", false}, {acrossChunks, false}, {"y", true}}},
    };
    // Each case writes its file into a fresh TestHost, so no case can see another case's F.OUT.
    for (const ReaderCase& c : cases) {
        TestHost host;
        host.writeFile("F.OUT", c.content);
        platform::File file = platform::File::open(host.pathOf("F.OUT"), platform::File::Mode::Read);
        ASSERT_TRUE(file.isOpen());
        // The reader reads through `file`, which stays in scope for the whole loop body, including
        // the rewind and the second read.
        SpoolLineReader reader(file);
        EXPECT_EQ(readAll(reader), c.expected) << c.name;
        // None of these layouts counts as a failure, not even the empty file or the missing final
        // LF.
        EXPECT_FALSE(reader.failed()) << c.name;
        // Going back to the start reads the same lines again.
        ASSERT_TRUE(reader.rewind());
        // The second read must match the first line for line, end flag included. A caller such as
        // spoolFileFault can then read ahead and hand the file back unchanged.
        EXPECT_EQ(readAll(reader), c.expected) << c.name << " (read again)";
    }
}

// An overlong line is not returned in pieces. The reader gives the line before it, then an empty
// line flagged end, and reports tooLong and failed. Here the line "last" is never returned at all.
TEST(SpoolLineReader, ReportsAnOverlongLineInsteadOfKeepingIt) {
    TestHost host;
    host.writeFile("F.OUT", "first\n" + std::string(200000, 'x') + "\nlast\n");
    platform::File file = platform::File::open(host.pathOf("F.OUT"), platform::File::Mode::Read);
    SpoolLineReader reader(file);
    std::vector<ReadLine> lines = readAll(reader);
    EXPECT_EQ(lines, (std::vector<ReadLine>{{"first", false}, {"", true}}));
    EXPECT_TRUE(reader.tooLong());
    EXPECT_TRUE(reader.failed());
}

// A NUL byte sets sawNul but not failed: reading goes on to the end. The fault check then names "a
// NUL byte".
TEST(SpoolLineReader, ANulByteIsReportedWithItsLine) {
    TestHost host;
    // The length argument of 6 keeps the embedded '\0'. Built from the literal alone, the string
    // would stop at "a".
    host.writeFile("F.OUT", std::string("a\0b\nc\n", 6));
    platform::File file = platform::File::open(host.pathOf("F.OUT"), platform::File::Mode::Read);
    SpoolLineReader reader(file);
    readAll(reader);
    EXPECT_TRUE(reader.sawNul());
    EXPECT_FALSE(reader.failed());
}

struct FormatCase {
    std::string firstBytes;
    SpoolFormat format;
};

// The format comes from the first four bytes. "HELO" in either case gives Batch, and "From" in any
// case gives Single, with or without the colon. Anything else gives Unknown, including "MAIL", the
// three bytes "HEL" and an empty string.
TEST(SpoolFormat, IsDecidedByTheFirstFourBytes) {
    const FormatCase cases[] = {
        {"HELO host", SpoolFormat::Batch}, {"helo host", SpoolFormat::Batch}, {"From a@b", SpoolFormat::Single},
        {"FROM: a@b", SpoolFormat::Single}, {"from", SpoolFormat::Single}, {"MAIL FROM:", SpoolFormat::Unknown},
        {"HEL", SpoolFormat::Unknown}, {"", SpoolFormat::Unknown},
    };
    for (const FormatCase& c : cases) EXPECT_EQ(spoolFormatOf(c.firstBytes), c.format) << c.firstBytes;
}

struct FaultCase {
    const char* name;
    std::string content;
    SpoolFormat format;
    std::string fault;   // empty: sound
};

// One complete batch message: the envelope, DATA, a header, an empty line, a body and the closing
// "." line.
const std::string BatchMessage = "MAIL FROM:<ann@example.net>\nRCPT TO:<bob@example.test>\nDATA\nSubject: x\n\nbody\n.\n";

TEST(SpoolFileFault, NamesWhatIsWrongWithAFileBeforeAnythingIsSent) {
    // In these rows QUIT is optional, and a batch file with no messages is sound. "HELO me" alone
    // is still "no envelope". The expected texts are the exact words the worker later writes into
    // "Error in Spoolfile" log lines.
    const FaultCase cases[] = {
        {"one batch message", "HELO me\n" + BatchMessage + "QUIT\n", SpoolFormat::Batch, ""},
        {"two batch messages", "HELO me\n" + BatchMessage + BatchMessage + "QUIT\n", SpoolFormat::Batch, ""},
        {"a batch file without messages", "HELO me\nQUIT\n", SpoolFormat::Batch, ""},
        {"a batch file that ends after its message", "HELO me\n" + BatchMessage, SpoolFormat::Batch, ""},
        {"a batch file with CR LF", "HELO me\r\nMAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\nDATA\r\n\r\nx\r\n.\r\nQUIT\r\n",
         SpoolFormat::Batch, ""},
        {"a batch file of HELO alone", "HELO me\n", SpoolFormat::Batch, "no envelope"},
        {"a batch file without envelope", "HELO me\nSubject: x\n\nbody\n.\nQUIT\n", SpoolFormat::Batch, "no envelope"},
        {"a batch envelope without DATA", "HELO me\nMAIL FROM:<a@b>\nRCPT TO:<c@d>\nQUIT\n", SpoolFormat::Batch,
         "an envelope without DATA"},
        {"a batch file ending in the header", "HELO me\nMAIL FROM:<a@b>\nRCPT TO:<c@d>\nDATA\nSubject: x",
         SpoolFormat::Batch, "it ends inside a message"},
        {"a batch file ending without the final dot", "HELO me\nMAIL FROM:<a@b>\nRCPT TO:<c@d>\nDATA\n\nbody\n",
         SpoolFormat::Batch, "it ends inside a message"},
        {"a second message cut off", "HELO me\n" + BatchMessage + "MAIL FROM:<a@b>\nRCPT TO:<c@d>\nDATA\n\nx\n",
         SpoolFormat::Batch, "it ends inside a message"},
        {"a NUL byte in a batch message", "HELO me\nMAIL FROM:<a@b>\nRCPT TO:<c@d>\nDATA\n\nx" + std::string(1, '\0') + "y\n.\nQUIT\n",
         SpoolFormat::Batch, "a NUL byte"},
        {"a 200,000-byte line", "HELO me\nMAIL FROM:<a@b>\nRCPT TO:<c@d>\nDATA\n\n" + std::string(200000, 'x') + "\n.\nQUIT\n",
         SpoolFormat::Batch, "a line longer than 65536 bytes"},
        {"a single message", "From ann@example.net\nFrom: Ann <ann@example.net>\nTo: bob@example.test\n\nbody\n",
         SpoolFormat::Single, ""},
        {"a single message of header only", "From: ann@example.net\nTo: bob@example.test\n\n", SpoolFormat::Single, ""},
        {"a single message without sender", "From x\nTo: bob@example.test\n\nbody\n", SpoolFormat::Single,
         "no sender or no recipient"},
        {"a single message without recipient", "From: ann@example.net\nSubject: x\n\nbody\n", SpoolFormat::Single,
         "no sender or no recipient"},
        {"a single message ending in the header", "From: ann@example.net\nTo: bob@example.test\nSubject: x",
         SpoolFormat::Single, "it ends inside the header"},
    };
    for (const FaultCase& c : cases) {
        TestHost host;
        host.writeFile("F.OUT", c.content);
        platform::File file = platform::File::open(host.pathOf("F.OUT"), platform::File::Mode::Read);
        ASSERT_TRUE(file.isOpen());
        SpoolLineReader reader(file);
        // spoolFileFault returns an empty string for a sound file and the fault text otherwise.
        EXPECT_EQ(spoolFileFault(reader, c.format), c.fault) << c.name;
        // The check leaves the reader at the start for the transfer.
        bool end = false;
        // The first line read after the check must equal the content up to its first CR or LF. For
        // "HELO me\r\nMAIL..." that is "HELO me", so the check rewound the reader rather than
        // leaving it at the end.
        EXPECT_EQ(reader.readLine(end), c.content.substr(0, c.content.find_first_of("\r\n"))) << c.name;
    }
}

// Every rewrite case shares this host kind and client tag. The tag reappears at the start of the
// client line, as in "BWAgent/TAVO+ ...".
class HeaderRewriting : public testing::Test {
protected:
    void SetUp() override {
        agent.hostKind = HostKind::Brightwell2;
        agent.clientTag.set("TAVO+");
    }
    AgentState agent;
};

// An empty expectedClientLine means the rewrite adds no extra header line.
struct RewriteCase {
    const char* name;
    std::string line;
    SpoolFormat format;
    std::string redirect;
    std::string expectedLine;
    std::string expectedClientLine;
};

TEST_F(HeaderRewriting, RewritesTheSenderAndTheMailerLine) {
    const std::string client = "TAVO+ v2.90g (192.0.2.7); Q-RELAY developers";
    // Only a line starting with exactly "From: " is changed, and only its address is swapped: the
    // display name stays, while "FROM:" is left alone. An X-Mailer line gains "/Agent" plus ", via
    // BSMTP" or ", via SMTP" by format, and a matching client line.
    const RewriteCase cases[] = {
        {"a From line with redirect", "From: Ann Sender <ann@example.net>", SpoolFormat::Single, "box@example.org",
         "From: Ann Sender <box@example.org>", ""},
        {"a bare From line with redirect", "From: ann@example.net", SpoolFormat::Batch, "box@example.org",
         "From: box@example.org", ""},
        {"a From line without redirect", "From: Ann Sender <ann@example.net>", SpoolFormat::Single, "",
         "From: Ann Sender <ann@example.net>", ""},
        {"a From line in other case is kept", "FROM: ann@example.net", SpoolFormat::Single, "box@example.org",
         "FROM: ann@example.net", ""},
        {"an X-Mailer line of a batch file", "X-Mailer: BW2 1.23", SpoolFormat::Batch, "",
         "X-Mailer: BW2/Agent 1.23, via BSMTP", "X-BSmtp-Client: BWAgent/" + client},
        {"an X-Mailer line of a single-message file", "X-Mailer: BW2 1.23", SpoolFormat::Single, "",
         "X-Mailer: BW2/Agent 1.23, via SMTP", "X-Smtp-Client: BWAgent/" + client},
        {"any other line", "Subject: From: me <x@y>", SpoolFormat::Batch, "box@example.org", "Subject: From: me <x@y>", ""},
    };
    for (const RewriteCase& c : cases) {
        RewrittenHeader rewritten = rewriteHeaderLine(agent, c.line, c.format, c.redirect, "192.0.2.7");
        EXPECT_EQ(rewritten.line, c.expectedLine) << c.name;
        EXPECT_EQ(rewritten.clientLine, c.expectedClientLine) << c.name;
    }
}

// Splits on LF only. A final LF adds no empty last element: "a\nb\n" gives {"a", "b"}, while
// "a\n\nb" keeps its empty middle line.
std::vector<std::string> splitLines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        // When no LF is left, end is npos. npos - start still covers the rest of the string, so
        // substr takes the unterminated tail.
        lines.push_back(content.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

TEST(ErrorMail, QuotesTheRefusalToTheSenderInTheIncomingSpool) {
    TestHost host;
    AgentState agent;
    agent.programDir = host.path();
    // A log must be open: writeErrorMail is given the agent with its log files, and the log is
    // closed again before the spool is inspected.
    openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
    ASSERT_TRUE(platform::makeDirectory(host.pathOf("IN")));
    // The trailing backslash is part of the directory setting; the mail lands directly inside IN.
    agent.pop3SpoolDirectory.set(host.pathOf("IN") + "\\");
    // The server name shows up twice in the mail: as the HELO argument and in the "Smtp-Server:"
    // body line.
    agent.smtpStatus.serverName.set("smtp.example.net");
    const std::string reply = "550 5.1.1 <nobody@example.test>: Recipient address rejected";
    ASSERT_EQ(writeErrorMail(agent, "ann@example.net", reply), 1);
    closeLogFiles(agent);

    // The spool holds exactly one file, M0000.MSG, and no temporary or extra file is left beside
    // it.
    ASSERT_EQ(platform::listDirectory(host.pathOf("IN"), "*.*"), std::vector<std::string>{"M0000.MSG"});
    std::vector<std::string> lines = splitLines(host.readFile("IN/M0000.MSG"));
    const std::string rule(70, '-');
    // Twenty-two lines in all: eight leading lines (HELO, RCPT, DATA and five header lines), then
    // fourteen body lines ending in "." and QUIT.
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines[0], "HELO smtp.example.net");
    EXPECT_EQ(lines[1], "RCPT TO: ann@example.net");
    EXPECT_EQ(lines[2], "DATA");
    // The date and the Message-ID change from run to run, so only their field names are checked.
    EXPECT_EQ(lines[3].substr(0, 6), "Date: ");
    EXPECT_EQ(lines[4], "To: ann@example.net");
    EXPECT_EQ(lines[5], "From: " + errorMailSender(agent));
    EXPECT_EQ(lines[6], "Subject: Error Sending Message ");
    EXPECT_EQ(lines[7].substr(0, 12), "Message-ID: ");
    const std::vector<std::string> body(lines.begin() + 8, lines.end());
    EXPECT_EQ(body, (std::vector<std::string>{"", "", "", "Smtp-Server: smtp.example.net", "", "", rule, reply, rule, "",
                                              "", "", ".", "QUIT"}));
    // The file ends with LF: "QUIT" is a terminated line, not a cut-off tail.
    EXPECT_EQ(host.readFile("IN/M0000.MSG").back(), '\n');
}

}  // namespace
