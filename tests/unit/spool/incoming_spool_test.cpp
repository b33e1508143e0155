/*
 * Tests the incoming spool: how header lines are scanned, how envelope addresses are checked, and
 * how POP3 lines become spool files. Each `SpoolTest` gets a fresh `TestHost` directory with a
 * SPOOL subdirectory and a debug log in TAVO.LOG, so tests can assert on both files and log text.
 * `ScriptedLines` stands in for the server connection. It feeds `writeSpoolMessage`, which writes
 * a .TMP file and renames it to the lowest free .MSG number; with an uncommitted list set, the
 * rename waits for `commitIncoming`. `AgentState` and `SpoolTarget` carry the settings and
 * counters that every call reads or updates.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/LogFiles.h"
#include "core/Text.h"
#include "platform/Platform.h"
#include "message/HeaderScan.h"
#include "spool/IncomingJournal.h"
#include "spool/IncomingSpool.h"
#include "spool/SpoolFile.h"
#include "message/HeaderUtils.h"
#include "tests/support/TestHost.h"

namespace {

// Lines as a server would deliver them; after the last one the connection counts as gone.
class ScriptedLines : public LineSource {
public:
    explicit ScriptedLines(std::vector<std::string> lines) : lines_(std::move(lines)) {}
    // Hands out the scripted lines in order, one per call, and returns false once they are used
    // up, the way a dropped connection ends the read loop in the code under test.
    bool nextLine(std::string& line) override {
        if (next_ >= lines_.size())
            return false;
        line = lines_[next_++];
        return true;
    }
    // Counts the lines not yet read, so a test can check that a reader stopped at the message's
    // closing dot and took nothing past it.
    std::size_t unread() const { return lines_.size() - next_; }

private:
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
};

// Splits on '\n' only, so any '\r' stays inside a line. A trailing newline adds no empty element:
// "a\n\nb\n" gives {"a", "", "b"}. Empty content gives an empty vector, and a final piece with no
// newline is kept.
std::vector<std::string> splitLines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start));
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

class SpoolTest : public testing::Test {
protected:
    // The spool directory ends in a backslash because the spool functions and these tests build
    // file paths by appending a name to it directly.
    void SetUp() override {
        agent.programDir = host.path();
        agent.log.debugMode = true;
        openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
        ASSERT_TRUE(platform::makeDirectory(host.pathOf("SPOOL")));
        target.spoolDirectory = host.pathOf("SPOOL") + "\\";
        target.serverName = "pop.example.net";
        target.envelope = "ann@example.net";
    }
    // Closes the log so the next test's `openLogFile` starts on its own host's file.
    void TearDown() override { closeLogFiles(agent); }

    std::string log() const { return host.readFile("TAVO.LOG"); }
    std::vector<std::string> spoolNames() const { return platform::listDirectory(host.pathOf("SPOOL"), "*.*"); }
    std::vector<std::string> spoolLines(const std::string& name) const { return splitLines(host.readFile("SPOOL/" + name)); }

    TestHost host;
    AgentState agent;
    SpoolTarget target;
};

// ---------------------------------------------------------------- header scan

struct ScanCase {
    const char* name;
    std::vector<std::string> lines;
    bool useEnvelope;
    std::string from, subject, envelope, messageId, headerText;
};

// Keys count only at the start of a line and regardless of case. "From:" needs a blank after the
// colon to be a key, while "SUBJECT:" does not. Trailing blanks are trimmed from From, Subject and
// Envelope-To but kept on Message-ID. `headerText` receives every kept line with '\n' appended,
// and an X-BW-Mode line at the start of a line is left out of it.
TEST_F(SpoolTest, HeaderScanPicksTheValuesByTheirKeysFromTheFirstCharacter) {
    const std::vector<ScanCase> cases = {
        {"from with blank", {"From: Ann Smith <ann@example.net>  "}, false, "Ann Smith <ann@example.net>", "", "acct@x.y", "",
         "From: Ann Smith <ann@example.net>  \n"},
        {"from without blank is no key", {"From:ann@example.net"}, false, "", "", "acct@x.y", "", "From:ann@example.net\n"},
        {"subject without blank", {"SUBJECT:Hello there "}, false, "", "Hello there", "acct@x.y", "", "SUBJECT:Hello there \n"},
        {"later line replaces", {"Subject: one", "Subject: two"}, false, "", "two", "acct@x.y", "", "Subject: one\nSubject: two\n"},
        {"key later in the line does not count", {"Comment: From: bob@x.y"}, false, "", "", "acct@x.y", "",
         "Comment: From: bob@x.y\n"},
        {"envelope when switched on", {"Envelope-To: bob@example.net "}, true, "", "", "bob@example.net", "",
         "Envelope-To: bob@example.net \n"},
        {"envelope ignored when off", {"Envelope-To: bob@example.net"}, false, "", "", "acct@x.y", "",
         "Envelope-To: bob@example.net\n"},
        {"message-id keeps trailing text", {"Message-ID:    <id-1@example.net> "}, false, "", "", "acct@x.y",
         "<id-1@example.net> ", "Message-ID:    <id-1@example.net> \n"},
        {"backdoor line removed in any case", {"x-bw-mode: Message-ID Request", "Subject: s"}, false, "", "s", "acct@x.y", "",
         "Subject: s\n"},
        {"backdoor key later in a line is kept", {"Comment: X-BW-Mode: TopOfMail"}, false, "", "", "acct@x.y", "",
         "Comment: X-BW-Mode: TopOfMail\n"},
        {"continuation does not extend subject", {"Subject: first", "\tsecond"}, false, "", "first", "acct@x.y", "",
         "Subject: first\n\tsecond\n"},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderScan scan;
        scan.useEnvelope = c.useEnvelope;
        // Preset so that cases where Envelope-To is ignored or missing can expect this value
        // unchanged.
        scan.envelope = "acct@x.y";
        for (const std::string& line : c.lines)
            scanHeaderLine(agent, scan, line);
        EXPECT_EQ(scan.from, c.from);
        EXPECT_EQ(scan.subject, c.subject);
        EXPECT_EQ(scan.envelope, c.envelope);
        EXPECT_EQ(scan.messageId, c.messageId);
        EXPECT_EQ(scan.headerText, c.headerText);
    }
}

TEST_F(SpoolTest, BackdoorLineIsLoggedAndReportedAsRemoved) {
    HeaderScan scan;
    // Each call reports how the line was classed: removed, recognised as the Message-ID, or kept
    // as an ordinary header line.
    EXPECT_EQ(scanHeaderLine(agent, scan, "X-BW-MODE: Message-ID Request"), HeaderLine::Removed);
    EXPECT_EQ(scanHeaderLine(agent, scan, "Message-ID: <a@b>"), HeaderLine::MessageId);
    EXPECT_EQ(scanHeaderLine(agent, scan, "Subject: x"), HeaderLine::Kept);
    EXPECT_NE(log().find("Security Violation (Backdoor attack), String removed!"), std::string::npos);
}

// With entries collected, each To or Cc line is stored as it came and then once more per
// comma-separated recipient, always under "To: " and with surrounding blanks trimmed. A tab
// continuation is appended to the previous entry without its tab, turning "Subject: one" and
// "\ttwo" into "Subject: onetwo".
TEST_F(SpoolTest, FilterEntriesSplitRecipientsAndJoinContinuations) {
    HeaderScan scan;
    scan.collectEntries = true;
    for (const char* line : {"From: Ann <ann@x.y>", "To: a@x.y, Bob <b@x.y> ,c@x.y", "Cc: d@x.y", "Subject: one",
                             "\ttwo", "X-Mailer: m"})
        scanHeaderLine(agent, scan, line);
    std::vector<std::string> expected = {"From: Ann <ann@x.y>", "To: a@x.y, Bob <b@x.y> ,c@x.y", "To: a@x.y",
                                         "To: Bob <b@x.y>", "To: c@x.y", "Cc: d@x.y", "To: d@x.y",
                                         "Subject: onetwo", "X-Mailer: m"};
    EXPECT_EQ(scan.entries, expected);
}

TEST_F(SpoolTest, FilterEntriesStopAt999AndTheirContinuationsWithThem) {
    HeaderScan scan;
    scan.collectEntries = true;
    // 1005 lines go in, but only indices 0 to 998 are stored, so the cap is 999. The continuation
    // sent after the cap is dropped rather than appended to "X-Line: 998".
    for (int i = 0; i < 1005; ++i)
        scanHeaderLine(agent, scan, "X-Line: " + std::to_string(i));
    scanHeaderLine(agent, scan, "\tcontinued");
    ASSERT_EQ(scan.entries.size(), MaxHeaderEntries);
    EXPECT_EQ(scan.entries.back(), "X-Line: 998");
}

// ---------------------------------------------------------------- envelope check

TEST_F(SpoolTest, EnvelopeCheckWantsLowerCaseAddressCharactersAroundTheAtSign) {
    // A display name around the address is accepted. Capital letters anywhere fail the check, as
    // do an empty part on either side of '@' and a missing '@'; "X@y" fails only because of its
    // capital.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ann@example.net", true},  {"Ann Smith <ann@example.net>", true}, {"a.b_c-d@e-f.g", true},
        {"ANN@EXAMPLE.NET", false}, {"@example.net", false},               {"ann@", false},
        {"", false},                {"ann at example.net", false},         {"X@y", false},
    };
    for (const auto& [envelope, valid] : cases)
        EXPECT_EQ(envelopeLooksValid(envelope), valid) << envelope;
}

TEST_F(SpoolTest, EnvelopeInCapitalsIsReplacedByTheAccountsAndLogged) {
    // An invalid envelope is replaced by the account's envelope and logged; a valid one is
    // returned as given.
    EXPECT_EQ(checkedEnvelope(agent, "BOB@EXAMPLE.NET", "ann@example.net"), "ann@example.net");
    EXPECT_EQ(checkedEnvelope(agent, "bob@example.net", "ann@example.net"), "bob@example.net");
    EXPECT_NE(log().find("Incorrect Envelope-To (BOB@EXAMPLE.NET), using Pop3Envelope (ann@example.net) for "
                         "internal Sievewright."),
              std::string::npos);
}

// ---------------------------------------------------------------- spool file layout

struct LayoutCase {
    const char* name;
    bool requested;
    std::vector<std::string> received;       // what the server sends after the RETR status line
    std::vector<std::string> messageLines;   // what follows the Received lines in the file
};

// Every spool file starts with HELO naming the server, RCPT TO with the account envelope in angle
// brackets, DATA, and a two-line Received header whose second line begins with a tab. The message
// lines follow exactly as received, including dot-stuffing and the closing dot, and QUIT ends the
// file. A requested message gets an X-BW-Mode line in front, and a header without its empty line
// before the dot gets one added.
TEST_F(SpoolTest, SpoolFileHoldsEnvelopeReceivedLinesAndTheMessageAsSent) {
    const std::vector<LayoutCase> cases = {
        {"plain message, dot-stuffed body kept",
         false,
         {"From: a@x.y", "Subject: s", "", "body", "..stuffed", "."},
         {"From: a@x.y", "Subject: s", "", "body", "..stuffed", "."}},
        {"requested message",
         true,
         {"Subject: s", "", "b", "."},
         {"X-BW-Mode: Message-ID Request", "Subject: s", "", "b", "."}},
        {"backdoor header line dropped, same text in the body kept",
         false,
         {"X-BW-Mode: Message-ID Request", "Subject: s", "", "X-BW-Mode: body", "."},
         {"Subject: s", "", "X-BW-Mode: body", "."}},
        {"message ending before its empty line gets one",
         false,
         {"From: a@x.y", "Subject: s", "."},
         {"From: a@x.y", "Subject: s", "", "."}},
        {"message without header", false, {"", "only body", "."}, {"", "only body", "."}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptying the spool between cases lets each case expect its file under number 0000.
        for (const std::string& name : spoolNames())
            platform::removeFile(target.spoolDirectory + name);
        target.requested = c.requested;
        ScriptedLines lines(c.received);
        ASSERT_EQ(writeSpoolMessage(agent, target, lines), 1);
        ASSERT_EQ(spoolNames(), std::vector<std::string>{"M0000.MSG"});
        std::vector<std::string> file = spoolLines("M0000.MSG");
        ASSERT_GE(file.size(), 5u);
        EXPECT_EQ(file[0], "HELO pop.example.net");
        EXPECT_EQ(file[1], "RCPT TO:<ann@example.net>");
        EXPECT_EQ(file[2], "DATA");
        EXPECT_EQ(file[3], "Received: from pop.example.net by localhost (BWAgent v2.90g) with POP3;");
        EXPECT_EQ(file[4].substr(0, 1), "\t");
        std::vector<std::string> rest(file.begin() + 5, file.end());
        std::vector<std::string> expected = c.messageLines;
        expected.push_back("QUIT");
        EXPECT_EQ(rest, expected);
        // Lines are ended with '\n' alone; no carriage return is written.
        EXPECT_EQ(host.readFile("SPOOL/M0000.MSG").find('\r'), std::string::npos);
    }
}

TEST_F(SpoolTest, ReceivedLinesCarryTheZoneOfTheBias) {
    // The expected string shows how the fields are read: Friday, 7 March 2003, 14:05:09.
    platform::LocalTime time{2003, 3, 7, 5, 14, 5, 9, 0};
    // The bias is the minutes to add to local time to reach UTC, so its sign is flipped: -330
    // becomes "+0530" and 300 becomes "-0500". A zero bias is written as "-0000".
    const std::vector<std::pair<int, std::string>> cases = {
        {-60, "+0100"}, {-120, "+0200"}, {0, "-0000"}, {-330, "+0530"}, {300, "-0500"}};
    for (const auto& [bias, zone] : cases) {
        EXPECT_EQ(receivedHeader(agent, "pop.x", rfcDateTime(time, bias)),
                  "Received: from pop.x by localhost (BWAgent v2.90g) with POP3;\n\tFri, 07 Mar 2003 14:05:09 " + zone);
    }
}

TEST_F(SpoolTest, ByteCountersFollowEveryLineRead) {
    ScriptedLines lines({"Subject: s", "", "body", "."});
    agent.pop3MessageBytes = 0;
    agent.totalBytes = 0;
    ASSERT_EQ(writeSpoolMessage(agent, target, lines), 1);
    // The message counter adds each line's length plus one: 10+1, 0+1, 4+1 and 1+1 for the dot,
    // which is 19.
    EXPECT_EQ(agent.pop3MessageBytes.load(), 11u + 1u + 5u + 2u);
    // The total counter adds length plus two per line, as if each line ended in CRLF: 12+2+6+3 =
    // 23.
    EXPECT_EQ(agent.totalBytes.load(), 12u + 2u + 6u + 3u);
}

// ---------------------------------------------------------------- names and completeness

TEST_F(SpoolTest, NextFileTakesTheLowestFreeNumber) {
    // Numbers 0 and 2 are taken, so the two new messages must land on 1 and then 3, leaving the
    // old files untouched.
    host.writeFile("SPOOL/M0000.MSG", "old 0");
    host.writeFile("SPOOL/M0002.MSG", "old 2");
    SpoolNumbers numbers(target.spoolDirectory, "M", ".MSG");
    target.numbers = &numbers;
    for (int i = 0; i < 2; ++i) {
        ScriptedLines lines({"Subject: new", "", "."});
        ASSERT_EQ(writeSpoolMessage(agent, target, lines), 1);
    }
    EXPECT_EQ(spoolNames(), (std::vector<std::string>{"M0000.MSG", "M0001.MSG", "M0002.MSG", "M0003.MSG"}));
    EXPECT_EQ(host.readFile("SPOOL/M0000.MSG"), "old 0");
    EXPECT_EQ(host.readFile("SPOOL/M0002.MSG"), "old 2");
    EXPECT_NE(log().find("Creating Spoolfile: " + target.spoolDirectory + "M0001.MSG"), std::string::npos);
}

// A .TMP file reserves its number even though no .MSG exists yet, so the new message skips to
// 0001.
TEST_F(SpoolTest, NumberOfAPartialFileIsNotTaken) {
    host.writeFile("SPOOL/M0000.TMP", "another writer's message in progress");
    ScriptedLines lines({"Subject: new", "", "."});
    ASSERT_EQ(writeSpoolMessage(agent, target, lines), 1);
    EXPECT_EQ(spoolNames(), (std::vector<std::string>{"M0000.TMP", "M0001.MSG"}));
}

// Whether the lines run out in the header, in the body or before anything arrives, the result is 0
// and no file, not even a .TMP, remains.
TEST_F(SpoolTest, MessageThatBreaksOffLeavesNothingBehind) {
    const std::vector<std::vector<std::string>> brokenMessages = {
        {"Subject: s", "From: a@x.y"},               // in the header
        {"Subject: s", "", "first body line"},       // in the body
        {},                                          // before anything
    };
    for (const auto& received : brokenMessages) {
        ScriptedLines lines(received);
        EXPECT_EQ(writeSpoolMessage(agent, target, lines), 0);
        EXPECT_TRUE(spoolNames().empty());
    }
}

TEST_F(SpoolTest, PartialFileIsInvisibleUntilFinishedAndNeverOverwritesATakenName) {
    // Creating the file reserves the lowest free number under its .TMP name, so it stays out of
    // the .MSG listing while it is being written.
    SpoolFile spoolFile = createSpoolFile(agent, target.spoolDirectory, "M", ".MSG", Pop3Slot);
    ASSERT_TRUE(spoolFile.isOpen());
    spoolFile.writeLine("ours");
    EXPECT_EQ(spoolNames(), std::vector<std::string>{"M0000.TMP"});

    // Someone else puts a file under the reserved name meanwhile: ours moves on.
    host.writeFile("SPOOL/M0000.MSG", "theirs");
    // Finishing renames to .MSG. If that name was taken in the meantime, the file moves on to the
    // next free number instead of overwriting, and the call still returns 1.
    ASSERT_EQ(finishSpoolFile(agent, spoolFile, Pop3Slot), 1);
    EXPECT_EQ(spoolNames(), (std::vector<std::string>{"M0000.MSG", "M0001.MSG"}));
    EXPECT_EQ(host.readFile("SPOOL/M0000.MSG"), "theirs");
    EXPECT_EQ(host.readFile("SPOOL/M0001.MSG"), "ours\n");
}

// A batch's files stay under their partial names until the batch is committed; a name taken
// meanwhile sends a file on to the next free number.
TEST_F(SpoolTest, BatchWriterLeavesCompleteFilesPartialUntilTheirCommit) {
    // With an uncommitted list set, complete files stay as .TMP and their partial and final names
    // are recorded. The broken message is neither recorded nor kept, so the notice written after
    // it reuses number 0001.
    std::vector<PartialSpoolFile> uncommitted;
    target.uncommittedFiles = &uncommitted;
    ScriptedLines complete({"Subject: s", "", "body", "."});
    ScriptedLines broken({"Subject: s", "", "first body line"});
    ASSERT_EQ(writeSpoolMessage(agent, target, complete), 1);
    EXPECT_EQ(writeSpoolMessage(agent, target, broken), 0);
    ASSERT_EQ(writeNotice(agent, target, tooLongNotice(99, "Subject: s\n\n")), 1);
    const std::string& directory = target.spoolDirectory;
    EXPECT_EQ(uncommitted, (std::vector<PartialSpoolFile>{{directory + "M0000.TMP", directory + "M0000.MSG"},
                                                          {directory + "M0001.TMP", directory + "M0001.MSG"}}));
    EXPECT_EQ(spoolNames(), (std::vector<std::string>{"M0000.TMP", "M0001.TMP"}));

    // Taking M0000.MSG forces the complete message past it. 0001 is still reserved by the notice's
    // .TMP, so the message lands on M0002, as its HELO line confirms, while the notice keeps
    // M0001.
    host.writeFile("SPOOL/M0000.MSG", "theirs");
    // A successful commit renames every recorded file and empties the list.
    ASSERT_EQ(commitIncoming(agent, mailJournalPath(agent), uncommitted, {}, nullptr), CommitOutcome::Committed);
    EXPECT_TRUE(uncommitted.empty());
    EXPECT_EQ(spoolNames(), (std::vector<std::string>{"M0000.MSG", "M0001.MSG", "M0002.MSG"}));
    EXPECT_EQ(host.readFile("SPOOL/M0000.MSG"), "theirs");
    EXPECT_EQ(spoolLines("M0002.MSG")[0], "HELO pop.example.net");
}

TEST_F(SpoolTest, MissingSpoolDirectoryIsReportedAsSpoolfileError) {
    target.spoolDirectory = host.pathOf("NOSUCH") + "\\";
    ScriptedLines lines({"Subject: s", "", "body", ".", "+OK after the message"});
    EXPECT_EQ(writeSpoolMessage(agent, target, lines), 0);
    // The log names the file the writer tried to create, even though its directory does not exist.
    EXPECT_NE(log().find("Error Spoolfile: " + target.spoolDirectory + "M0000.MSG"), std::string::npos);
    // The message is read to its end all the same, so that the dialogue stays in step.
    EXPECT_EQ(lines.unread(), 1u);
}

// ---------------------------------------------------------------- notices and local messages

TEST_F(SpoolTest, NoticesCarryTheHeaderWithoutBody) {
    const std::string headerText = "Message-ID: <m@x>\nFrom: a@x.y\nSubject: big\n\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {tooLongNotice(123456, headerText), "Summary: Message too long, ignored (Original Size: 123456 Byte)"},
        {filteredNotice(99, headerText), "Summary: Message filtered (Original Size: 99 Byte)"},
    };
    for (const auto& [notice, summary] : cases) {
        for (const std::string& name : spoolNames())
            platform::removeFile(target.spoolDirectory + name);
        ASSERT_EQ(writeNotice(agent, target, notice), 1);
        std::vector<std::string> file = spoolLines("M0000.MSG");
        // Twelve lines: the five-line prefix, X-BW-Mode, the summary, the three header lines, the
        // dot and QUIT. The header text's closing empty line does not appear and no body is
        // written.
        ASSERT_EQ(file.size(), 12u);
        EXPECT_EQ(file[1], "RCPT TO:<ann@example.net>");
        std::vector<std::string> rest(file.begin() + 5, file.end());
        EXPECT_EQ(rest, (std::vector<std::string>{"X-BW-Mode: TopOfMail", summary, "Message-ID: <m@x>", "From: a@x.y",
                                                  "Subject: big", ".", "QUIT"}));
    }
}

TEST_F(SpoolTest, LocalMessageGoesToTheAccountsSpoolInBatchForm) {
    // Setting the POP3 spool directory sends the local message into the test's SPOOL directory,
    // and the SMTP server name goes into the HELO line.
    agent.pop3SpoolDirectory.set(target.spoolDirectory);
    agent.smtpStatus.serverName.set("smtp.example.net");
    SpoolFile message = beginLocalMessage(agent, "ann@example.net", "Mail Delivery <agent@localhost>",
                                          "Subject: Undeliverable", SmtpSlot);
    ASSERT_TRUE(message.isOpen());
    writeLocalLine(message, "The server said no.");
    // Until `endLocalMessage` runs, the message exists only under its .TMP name.
    EXPECT_TRUE(spoolNames() == std::vector<std::string>{"M0000.TMP"});
    ASSERT_EQ(endLocalMessage(agent, message, SmtpSlot), 1);

    std::vector<std::string> file = spoolLines("M0000.MSG");
    ASSERT_EQ(file.size(), 12u);
    EXPECT_EQ(file[0], "HELO smtp.example.net");
    // Unlike fetched mail, the RCPT TO line of a local message has a blank after the colon and no
    // angle brackets.
    EXPECT_EQ(file[1], "RCPT TO: ann@example.net");
    EXPECT_EQ(file[2], "DATA");
    EXPECT_EQ(file[3].substr(0, 6), "Date: ");
    EXPECT_EQ(file[4], "To: ann@example.net");
    EXPECT_EQ(file[5], "From: Mail Delivery <agent@localhost>");
    EXPECT_EQ(file[6], "Subject: Undeliverable");
    EXPECT_EQ(file[7].substr(0, 12), "Message-ID: ");
    EXPECT_NE(file[7].find('@'), std::string::npos);
    // The generated Message-ID contains an '@' and no blank after the "Message-ID: " prefix.
    EXPECT_EQ(file[7].find(' ', 12), std::string::npos);
    EXPECT_EQ(file[8], "");
    EXPECT_EQ(file[9], "The server said no.");
    EXPECT_EQ(file[10], ".");
    EXPECT_EQ(file[11], "QUIT");
}

TEST_F(SpoolTest, LocalSpoolDirectoryFallsBackToTheFirstAccount) {
    // Without a POP3 spool directory set, the first blank-separated entry of this list is used
    // with a backslash appended. Once a directory is set, it wins over the list.
    agent.mail.pop3Spools = "C:\\BW\\SPOOL D:\\OTHER\\";
    EXPECT_EQ(localSpoolDirectory(agent), "C:\\BW\\SPOOL\\");
    agent.pop3SpoolDirectory.set("D:\\OTHER\\");
    EXPECT_EQ(localSpoolDirectory(agent), "D:\\OTHER\\");
}

}  // namespace
