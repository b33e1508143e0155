/*
 * Tests host detection and the host-wide setup built on it. Covered are splitting the program
 * directory from a command line, examineProgramDirectory choosing a host family from marker files,
 * and readHostConfiguration reading BWHOME.CFG and LOCAL.IP and opening the logs. Also covered are
 * openShared's error logging, connectionStartTime and rewriteMailerId. Detection must run before
 * the host configuration is read, so helpers set programDir and examine the directory first. The
 * host kind and help flag left in AgentState then decide which logs open and how mailer lines are
 * rewritten.
 */
#include <gtest/gtest.h>

#include "core/AgentState.h"
#include "core/HostInstallation.h"
#include "core/Log.h"
#include "core/LogFiles.h"
#include "tests/support/TestHost.h"

namespace {

// Points the agent at the scratch host and runs detection. Later host reads depend on the kind
// this sets.
void examine(AgentState& agent, const TestHost& host) {
    agent.programDir = host.path();
    examineProgramDirectory(agent);
}

TEST(ProgramDirectoryTest, DirectoryOfTheFirstWordOfTheCommandLine) {
    struct DirectoryCase {
        const char* commandLine;
        const char* expected;
    };
    // The result is the first word up to and including its last separator, with quotes removed and
    // leading blanks skipped. Both backslash and slash count as separators. A bare program name or
    // an empty line gives an empty string.
    const DirectoryCase cases[] = {
        {"C:\\BW\\Q-RELAY.EXE MAIN.BFG /NOSMTP", "C:\\BW\\"},
        {"\"C:\\BW\\Q-RELAY.EXE\" MAIN.BFG", "C:\\BW\\"},
        {"  C:\\BW\\Q-RELAY.EXE", "C:\\BW\\"},
        {"Q-RELAY.EXE MAIN.BFG", ""},
        {"Q-RELAY", ""},
        {"", ""},
        {"/tmp/host/Q-RELAY MAIN.BFG", "/tmp/host/"},
        // A quoted path keeps its blanks, so the host files are looked for where the program is.
        {"\"C:\\Program Files\\BW\\Q-RELAY.EXE\" MAIN.BFG", "C:\\Program Files\\BW\\"},
    };
    for (const DirectoryCase& c : cases) EXPECT_EQ(programDirectory(c.commandLine), c.expected) << c.commandLine;
}

TEST(DetectHostTest, RecognisesTheInstalledFamily) {
    struct FamilyCase {
        HostKind kind;
        int supported;
        int helpPresent;
    };
    // Each family's fixture yields that kind. Only Lanthorn sets the help flag, and None is
    // unsupported.
    const FamilyCase cases[] = {
        {HostKind::Brightwell2, 1, 0},
        {HostKind::Lanthorn, 1, 1},
        {HostKind::None, 0, 0},
    };
    for (const FamilyCase& c : cases) {
        TestHost host(c.kind);
        AgentState agent;
        examine(agent, host);
        EXPECT_EQ(agent.hostKind, c.kind);
        EXPECT_EQ(agent.hostSupported, c.supported);
        EXPECT_EQ(agent.lanthornHelpPresent, c.helpPresent);
    }
}

TEST(DetectHostTest, EveryRequiredFileAndBothMarkersAreNeeded) {
    struct MissingCase {
        const char* what;
        std::function<void(TestHost&)> spoil;
    };
    // Each row starts from a complete Brightwell host and spoils one thing, which alone is enough
    // to fail. BW.EXE needs the version marker BW2 and the domain marker, each in exactly the case
    // shown.
    const MissingCase cases[] = {
        {"no BWHOME.CFG", [](TestHost& host) { host.removeFile("BWHOME.CFG"); }},
        {"no BOXEN.DB1", [](TestHost& host) { host.removeFile("BOXEN.DB1"); }},
        {"no BW.EXE", [](TestHost& host) { host.removeFile("BW.EXE"); }},
        {"no domain marker", [](TestHost& host) { host.writeFile("BW.EXE", "MZ BW2 BW.DAT brightwell.example"); }},
        {"no version marker", [](TestHost& host) { host.writeFile("BW.EXE", "MZ BW.DAT brightwell-mail.org"); }},
        {"domain in upper case", [](TestHost& host) { host.writeFile("BW.EXE", "MZ BW2 BRIGHTWELL-MAIL.ORG"); }},
        {"version in lower case", [](TestHost& host) { host.writeFile("BW.EXE", "MZ bw2 brightwell-mail.org"); }},
        // The help file decides which file is examined: BW.EXE is then never read.
        {"help file without markers", [](TestHost& host) { host.writeFile("LANTHORN-D.HLP", "help text"); }},
    };
    for (const MissingCase& c : cases) {
        TestHost host(HostKind::Brightwell2);
        c.spoil(host);
        AgentState agent;
        examine(agent, host);
        EXPECT_EQ(agent.hostKind, HostKind::None) << c.what;
        EXPECT_EQ(agent.hostSupported, 0) << c.what;
    }
}

// Unlike the checks on BW.EXE, the lower-case text in the Lanthorn help file is still recognised.
TEST(DetectHostTest, LanthornMarkersInAnyCase) {
    TestHost host(HostKind::Lanthorn);
    host.writeFile("LANTHORN-D.HLP", "see lanthorn's bw.dat");
    AgentState agent;
    examine(agent, host);
    EXPECT_EQ(agent.hostKind, HostKind::Lanthorn);
}

// Places the two Brightwell markers at given offsets of an otherwise empty program file.
std::string programWithMarkers(std::size_t size, std::size_t versionAt, std::size_t domainAt) {
    // Zero bytes everywhere else keep a marker from appearing anywhere but at the given offsets.
    std::string content(size, '\0');
    content.replace(versionAt, 3, "BW2");
    content.replace(domainAt, brightwellDomainMarker.size(), brightwellDomainMarker);
    return content;
}

TEST(DetectHostTest, MarkersAreFoundAcrossChunks) {
    // Chunks are 32000 bytes long and each starts 32 bytes before the end of the previous one:
    // [0, 32000), [31968, 63968), [63936, 95936) ...
    struct ChunkCase {
        const char* what;
        std::size_t versionAt, domainAt;
    };
    // The version at 31998 covers bytes 31998 to 32000, so the first chunk [0, 32000) holds only
    // two of its bytes, but the chunk starting at 31968 holds all three. Offsets 31990 and 63960
    // likewise fall in the overlaps [31968, 32000) and [63936, 63968). The last two rows place the
    // domain so it ends on byte 31999, or on the file's final byte.
    const ChunkCase cases[] = {
        {"in different chunks", 100, 70000},
        {"domain across the first border", 10, 31990},
        {"version across the first border", 31998, 50},
        {"domain across the second border", 10, 63960},
        {"domain ending on the last byte of a chunk", 10, 32000 - brightwellDomainMarker.size()},
        {"domain in the last chunk", 40000, 200000 - brightwellDomainMarker.size()},
    };
    for (const ChunkCase& c : cases) {
        TestHost host(HostKind::Brightwell2);
        host.writeFile("BW.EXE", programWithMarkers(200000, c.versionAt, c.domainAt));
        AgentState agent;
        examine(agent, host);
        EXPECT_EQ(agent.hostKind, HostKind::Brightwell2) << c.what;
    }
}

class HostConfigurationTest : public testing::Test {
protected:
    TestHost host{HostKind::Brightwell2};
    AgentState agent;

    // The logs go into the host's own log directory, wherever the test runs.
    std::string logDirectoryLine() { return "LOGDIR=" + host.pathOf("LOG") + host.path().substr(host.path().size() - 1); }

    // Detection runs first because readHostConfiguration works on the support decision it records.
    void read() {
        examine(agent, host);
        readHostConfiguration(agent);
    }
};

TEST_F(HostConfigurationTest, VersionTextMustStartAtCharacter35Or36) {
    struct VersionCase {
        int column;
        int supported;
    };
    // A fresh agent per column keeps one result from leaking into the next. Only columns 35 and 36
    // are supported, and column 0 fails as well.
    const VersionCase cases[] = {{35, 1}, {36, 1}, {34, 0}, {37, 0}, {0, 0}};
    for (const VersionCase& c : cases) {
        AgentState fresh;
        host.writeHomeConfiguration(c.column, {logDirectoryLine()});
        fresh.programDir = host.path();
        examineProgramDirectory(fresh);
        readHostConfiguration(fresh);
        EXPECT_EQ(fresh.hostSupported, c.supported) << "column " << c.column;
        // The host's PPP log is opened before the check and stays open either way.
        EXPECT_TRUE(fresh.log.sharedLog.isOpen()) << "column " << c.column;
        EXPECT_EQ(fresh.log.agentLog.isOpen(), c.supported == 1) << "column " << c.column;
        closeLogFiles(fresh);
    }
}

TEST_F(HostConfigurationTest, ReadsTheHomeSettings) {
    // 'j' and 'Y' both switch their flags on. Both host logs, BW-PPP.LOG and TAVO.LOG, are created
    // in the LOGDIR directory.
    host.writeHomeConfiguration(35, {logDirectoryLine(), "SCREENLINES=50", "SHELL25=j", "BLINDENSUPPORT=Y"});
    read();
    EXPECT_EQ(agent.screenLines, 50);
    EXPECT_EQ(agent.shell25, 1);
    EXPECT_EQ(agent.blindSupport, 1);
    EXPECT_TRUE(host.exists("LOG/BW-PPP.LOG"));
    EXPECT_TRUE(host.exists("LOG/TAVO.LOG"));
    closeLogFiles(agent);
}

TEST_F(HostConfigurationTest, DefaultsWhenTheKeysAreMissing) {
    // The 34 filler characters put ' (BW2)' where the column check accepts it, and there are no
    // other keys. screenLines defaults to 0 and the log directory to LOG\.
    host.writeFile("BWHOME.CFG", std::string(34, ';') + " (BW2)\r\n");
    read();
    EXPECT_EQ(agent.hostSupported, 1);
    EXPECT_EQ(agent.screenLines, 0);
    EXPECT_EQ(agent.logDir, "LOG\\");
    EXPECT_EQ(agent.shell25, 0);
    EXPECT_EQ(agent.blindSupport, 0);
    closeLogFiles(agent);
}

TEST_F(HostConfigurationTest, LocalIpLinesCountOnlyWhenLongerThanFourCharacters) {
    struct LocalIpCase {
        const char* content;
        const char* address;
        const char* brightwellText;
        const char* lanthornText;
    };
    // A line counts only with more than four characters: '1.2.3' (5) becomes the address, while
    // '1.2.' (4) and 'abcd' do not. The second and third lines become the Brightwell and Lanthorn
    // mailer texts, with each $Version replaced by v2.90g. Blank first lines give no address and
    // no Brightwell text.
    const LocalIpCase cases[] = {
        {"1.2.3\r\nAgent $Version of BW\r\nLanthorn $Version\r\n", "1.2.3", "Agent v2.90g of BW", "Lanthorn v2.90g"},
        {"1.2.\r\nabcd\r\nab\r\n", "", "", ""},
        {"10.0.0.1\n", "10.0.0.1", "", ""},
        {"", "", "", ""},
        {"\r\n\r\nonly $Version and $Version\r\n", "", "", "only v2.90g and v2.90g"},
    };
    for (const LocalIpCase& c : cases) {
        AgentState fresh;
        host.writeHomeConfiguration(35, {logDirectoryLine()});
        host.writeFile("LOCAL.IP", c.content);
        fresh.programDir = host.path();
        examineProgramDirectory(fresh);
        readHostConfiguration(fresh);
        EXPECT_EQ(fresh.fixedLocalAddress, c.address) << c.content;
        EXPECT_EQ(fresh.mailerTextBrightwell, c.brightwellText) << c.content;
        EXPECT_EQ(fresh.mailerTextLanthorn, c.lanthornText) << c.content;
        closeLogFiles(fresh);
    }
}

// Without BOXEN.DB1 the host is unsupported, so neither log opens and TAVO.LOG is never created. A
// failed version check, by contrast, still leaves the shared log open.
TEST_F(HostConfigurationTest, UnsupportedHostOpensNoLog) {
    host.removeFile("BOXEN.DB1");
    host.writeHomeConfiguration(35, {logDirectoryLine()});
    read();
    EXPECT_FALSE(agent.log.agentLog.isOpen());
    EXPECT_FALSE(agent.log.sharedLog.isOpen());
    EXPECT_FALSE(host.exists("LOG/TAVO.LOG"));
}

// A missing LOG directory still leaves the host supported, but with no logs. Logging then writes
// nothing and does not create the directory.
TEST_F(HostConfigurationTest, MissingLogDirectoryIsTolerated) {
    host.removeDirectory("LOG");
    host.writeHomeConfiguration(35, {logDirectoryLine()});
    read();
    EXPECT_EQ(agent.hostSupported, 1);
    EXPECT_FALSE(agent.log.agentLog.isOpen());
    EXPECT_FALSE(agent.log.sharedLog.isOpen());
    logLine(agent, "nowhere to go", NoSlot, LogKind::Info);
    EXPECT_FALSE(host.exists("LOG"));
}

// Only the failed open is logged, as a '? ' line with the error number, the path and slot 4.
// Opening the present file adds no line naming it.
TEST(OpenSharedTest, FailureIsLoggedWithCodeNameAndSlot) {
    TestHost host(HostKind::None);
    AgentState agent;
    host.writeFile("LOG/KEEP", "");
    openLogFile(agent, LogFileRole::Agent, host.pathOf("LOG/TAVO.LOG"));
    std::string missing = host.pathOf("MISSING.BFG");
    platform::File file = openShared(agent, missing, 4, platform::File::Mode::Read);
    EXPECT_FALSE(file.isOpen());
    platform::File present = openShared(agent, host.pathOf("LOG/KEEP"), 4, platform::File::Mode::Read);
    EXPECT_TRUE(present.isOpen());
    closeLogFiles(agent);

    std::string log = host.readFile("LOG/TAVO.LOG");
    // The missing file's error number is 2 on both systems (ENOENT, ERROR_FILE_NOT_FOUND).
    EXPECT_NE(log.find("? "), std::string::npos);
    EXPECT_NE(log.find("  BWAGENT#4: Error (2) Opening " + missing + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("KEEP"), std::string::npos) << log;
}

TEST(ConnectionStartTimeTest, ReadsTheDialerFileOrTakesTheTimeOfDay) {
    struct DialCase {
        const char* content;
        double expected;
    };
    // The dialer file's leading number is taken as seconds, with leading blanks and a line end
    // skipped. The twelve-digit value is cut to its first nine digits, and text that is not a
    // number gives 0. With no file, the result lies in [0, 86400).
    const DialCase cases[] = {
        {"36000", 36000}, {"4521\r\n", 4521}, {"  77", 77}, {"123456789012", 123456789}, {"x", 0},
    };
    for (const DialCase& c : cases) {
        TestHost host(HostKind::None);
        host.writeFile("WDial.Dat", c.content);
        AgentState agent;
        agent.programDir = host.path();
        EXPECT_EQ(connectionStartTime(agent), c.expected) << c.content;
    }
    TestHost host(HostKind::None);
    AgentState agent;
    agent.programDir = host.path();
    double now = connectionStartTime(agent);
    EXPECT_GE(now, 0.0);
    EXPECT_LT(now, 24 * 3600.0);
}

// One rewrite row: the host kind, help flag and both mailer texts prepare the agent, then line is
// rewritten and compared with expected.
struct MailerCase {
    HostKind kind;
    int helpPresent;
    const char* mailerTextBrightwell;
    const char* mailerTextLanthorn;
    const char* line;
    const char* expected;
};

TEST(RewriteMailerIdTest, NamesTheAgentOnEachHost) {
    // With no mailer text, a Brightwell host appends /Agent to each Brightwell or BW2 word. A line
    // naming neither becomes 'Brightwell/Agent [BW2]', and a word already ending in /Agent leaves
    // the line alone. A mailer text for the host's family replaces the whole value. Lanthorn with
    // its help file appends '; Brightwell/Agent', and HostKind::None never rewrites.
    const MailerCase cases[] = {
        {HostKind::Brightwell2, 0, "", "", "X-Mailer: Brightwell 2.4", "X-Mailer: Brightwell/Agent 2.4"},
        {HostKind::Brightwell2, 0, "", "", "X-Mailer: BW2 Release 4", "X-Mailer: BW2/Agent Release 4"},
        {HostKind::Brightwell2, 0, "", "", "X-Mailer: Brightwell BW2 4", "X-Mailer: Brightwell/Agent BW2/Agent 4"},
        {HostKind::Brightwell2, 0, "", "", "X-Mailer: BW2", "X-Mailer: Brightwell/Agent [BW2]"},
        {HostKind::Brightwell2, 0, "", "", "X-Mailer: SomeMailer 1.0", "X-Mailer: Brightwell/Agent [BW2]"},
        {HostKind::Brightwell2, 0, "", "", "X-Mailer: Foo/Agent 3", "X-Mailer: Foo/Agent 3"},
        // A line that names the agent already is not named twice.
        {HostKind::Brightwell2, 0, "", "", "X-Mailer: Brightwell/Agent 2", "X-Mailer: Brightwell/Agent 2"},
        {HostKind::Brightwell2, 0, "Q v2.90g", "L", "X-Mailer: Brightwell 2.4", "X-Mailer: Q v2.90g"},
        {HostKind::Lanthorn, 1, "", "", "X-Mailer: Lanthorn 1.2", "X-Mailer: Lanthorn 1.2; Brightwell/Agent"},
        {HostKind::Lanthorn, 0, "", "", "X-Mailer: Brightwell 1.2", "X-Mailer: Brightwell/Agent 1.2"},
        {HostKind::Lanthorn, 0, "", "", "X-Mailer: Lanthorn 1.2", "X-Mailer: Brightwell/Agent [Lanthorn]"},
        {HostKind::Lanthorn, 1, "B", "Lanthorn+Agent v2.90g", "X-Mailer: Lanthorn 1.2", "X-Mailer: Lanthorn+Agent v2.90g"},
        {HostKind::Lanthorn, 0, "B", "LA", "X-Mailer: Lanthorn 1.2", "X-Mailer: LA"},
        {HostKind::None, 0, "B", "L", "X-Mailer: Brightwell 2.4", "X-Mailer: Brightwell 2.4"},
    };
    for (const MailerCase& c : cases) {
        AgentState agent;
        agent.hostKind = c.kind;
        agent.lanthornHelpPresent = c.helpPresent;
        agent.mailerTextBrightwell = c.mailerTextBrightwell;
        agent.mailerTextLanthorn = c.mailerTextLanthorn;
        EXPECT_EQ(rewriteMailerId(agent, c.line), c.expected) << c.line;
    }
}

}  // namespace
