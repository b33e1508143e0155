/*
 * Exercises readConfiguration against a scratch host directory from TestHost. Each test writes a
 * .BFG file, and sometimes its .BFE extension, then reads it into an AgentState and checks the
 * mail settings, slot texts or log lines that result. The fixture prepares the agent before any
 * read: it points programDir at the host, runs examineProgramDirectory to detect the host kind,
 * and opens the agent log in LOG/TAVO.LOG. The Lanthorn subclass changes the host kind and the
 * current directory, since that host resolves configuration names there rather than from the given
 * path.
 */
#include <gtest/gtest.h>

#include "core/AgentState.h"
#include "core/Configuration.h"
#include "core/HostInstallation.h"
#include "core/LogFiles.h"
#include "tests/support/TestHost.h"

namespace {

class ConfigurationTest : public testing::Test {
protected:
    // Detection must come before any read, because the tests show the host kind decides which key
    // family is read. LOG/KEEP is written so the log file has a directory to be opened in.
    explicit ConfigurationTest(HostKind kind = HostKind::Brightwell2) : host(kind) {
        agent.programDir = host.path();
        examineProgramDirectory(agent);
        host.writeFile("LOG/KEEP", "");
        openLogFile(agent, LogFileRole::Agent, host.pathOf("LOG/TAVO.LOG"));
    }
    ~ConfigurationTest() override { closeLogFiles(agent); }

    // Closes the agent log so its text is complete on disk, reads it, and then reopens the same
    // path. Later logging and later log() calls depend on that reopen. The filter test calls log()
    // several times and relies on the reopened file keeping the earlier lines.
    std::string log() {
        closeLogFiles(agent);
        std::string text = host.readFile("LOG/TAVO.LOG");
        openLogFile(agent, LogFileRole::Agent, host.pathOf("LOG/TAVO.LOG"));
        return text;
    }

    // Reads a host file by bare name. slot defaults to Pop3Slot and loader to none, and the return
    // value is readConfiguration's 1 or 0.
    int read(std::string_view name, int slot = Pop3Slot, FilterLoader loader = nullptr) {
        return readConfiguration(agent, host.pathOf(name), slot, loader);
    }

    TestHost host;
    AgentState agent;
};

// With only a comment in the file, every mail field takes its Brightwell default. The client tag
// is TAVO+, while the Lanthorn test expects plain TAVO.
TEST_F(ConfigurationTest, BrightwellDefaults) {
    host.configure("MAIN.BFG", {"; nothing but a comment"});
    ASSERT_EQ(read("MAIN.BFG"), 1);
    const MailSettings& mail = agent.mail;
    EXPECT_EQ(mail.pop3Servers, "");
    EXPECT_EQ(mail.pop3Apop, "N");
    EXPECT_EQ(mail.pop3Ports, "110");
    EXPECT_EQ(mail.pop3Spools, "SPOOL");
    EXPECT_EQ(mail.pop3TimeOuts, "15");
    EXPECT_EQ(mail.pop3Envelopes, defaultPop3Envelope);
    EXPECT_EQ(mail.pop3UseEnvelope, "N");
    EXPECT_EQ(mail.pop3Keep, "N");
    EXPECT_EQ(mail.pop3MaxLen, "5000000");
    EXPECT_EQ(mail.smtpAuth, "N");
    EXPECT_EQ(mail.smtpPorts, "25");
    EXPECT_EQ(mail.smtpSpool, "SPOOL");
    EXPECT_EQ(mail.smtpTimeOut, "15");
    EXPECT_EQ(mail.smtpBurst, "Y");
    EXPECT_EQ(mail.smtpAfterPop, 0);
    EXPECT_EQ(mail.smtpAfterPopTimeOut, 10);
    EXPECT_EQ(mail.smtpAfterPopDelay, 1);
    EXPECT_EQ(mail.killFile, "");
    EXPECT_EQ(agent.clientTag.get(), "TAVO+");
}

TEST_F(ConfigurationTest, BrightwellKeysIntoTheMailSettings) {
    // Keys of this family land unchanged in the mail settings, including space-separated lists for
    // several servers. Only the SmtpAfterPop fields are turned into numbers: 'Ein' gives 1 and '12
    // s' gives 12.
    host.configure("MAIN.BFG", {
        "Pop3Server=pop1.example.org pop2.example.org", "Pop3User=ann bob", "Pop3Pass=secret1 secret2",
        "Pop3Auth=Y N", "Pop3Port=110 995", "Pop3Spool=SPOOL1 SPOOL2", "Pop3TimeOut=30",
        "Pop3Envelope=ann@example.org", "Pop3UseEnvelope=J", "Pop3Keep=Y", "Pop3MaxLen=100000",
        "SmtpServer=smtp.example.org", "SmtpUser=ann", "SmtpPass=pw", "SmtpAuth=Y", "SmtpPort=587",
        "SmtpSpool=OUT", "SmtpTimeOut=20", "SmtpBurst=N", "SmtpEnvelope=ann@example.org",
        "SmtpAfterPop=Ein", "SmtpAfterPopTimeOut=12 s", "SmtpAfterPopDelay=3", "SmtpRedirect=all@example.org",
        // Keys of the other family are not read on this host.
        "Client-MailInServer=wrong.example.org",
    });
    ASSERT_EQ(read("MAIN.BFG"), 1);
    const MailSettings& mail = agent.mail;
    EXPECT_EQ(mail.pop3Servers, "pop1.example.org pop2.example.org");
    EXPECT_EQ(mail.pop3Users, "ann bob");
    EXPECT_EQ(mail.pop3Passwords, "secret1 secret2");
    EXPECT_EQ(mail.pop3Apop, "Y N");
    EXPECT_EQ(mail.pop3Ports, "110 995");
    EXPECT_EQ(mail.pop3Spools, "SPOOL1 SPOOL2");
    EXPECT_EQ(mail.pop3TimeOuts, "30");
    EXPECT_EQ(mail.pop3Envelopes, "ann@example.org");
    EXPECT_EQ(mail.pop3UseEnvelope, "J");
    EXPECT_EQ(mail.pop3Keep, "Y");
    EXPECT_EQ(mail.pop3MaxLen, "100000");
    EXPECT_EQ(mail.smtpServers, "smtp.example.org");
    EXPECT_EQ(mail.smtpUsers, "ann");
    EXPECT_EQ(mail.smtpPasswords, "pw");
    EXPECT_EQ(mail.smtpAuth, "Y");
    EXPECT_EQ(mail.smtpPorts, "587");
    EXPECT_EQ(mail.smtpSpool, "OUT");
    EXPECT_EQ(mail.smtpTimeOut, "20");
    EXPECT_EQ(mail.smtpBurst, "N");
    EXPECT_EQ(mail.smtpEnvelope, "ann@example.org");
    EXPECT_EQ(mail.smtpAfterPop, 1);
    EXPECT_EQ(mail.smtpAfterPopTimeOut, 12);
    EXPECT_EQ(mail.smtpAfterPopDelay, 3);
    EXPECT_EQ(mail.smtpRedirect, "all@example.org");
}

// MAIN.BFE is read along with MAIN.BFG. Keys found only there are added, and a plain key repeated
// there loses to the main file's value. An Ex-prefixed key replaces the main value.
TEST_F(ConfigurationTest, ExtensionFileAddsKeysButOnlyExKeysOverride) {
    host.configure("MAIN.BFG", {"SmtpServer=smtp.main.example", "Pop3Server=pop.main.example"});
    host.configure("MAIN.BFE", {"ExSmtpServer=smtp.extension.example", "Pop3Server=pop.extension.example",
                                "SmtpUser=only-in-extension"});
    ASSERT_EQ(read("MAIN.BFG"), 1);
    EXPECT_EQ(agent.mail.smtpServers, "smtp.extension.example");
    EXPECT_EQ(agent.mail.pop3Servers, "pop.main.example");
    EXPECT_EQ(agent.mail.smtpUsers, "only-in-extension");
}

// Password commands and login words such as xoauth2 come through unchanged from the extension
// file. That holds with the Ex prefix, and also without it when the main file lacks the key.
TEST_F(ConfigurationTest, PasswordCommandsAndLoginWordsStandInTheExtensionFile) {
    host.configure("MAIN.BFG", {"Pop3Server=pop.example", "Pop3Auth=N", "NntpServer=news.example"});
    host.configure("MAIN.BFE", {"ExPop3Auth=xoauth2", "Pop3PasswordCommand=oauth-token --account ann",
                                "ExSmtpPasswordCommand=pass show mail/smtp", "SmtpAuth=XOAUTH2"});
    ASSERT_EQ(read("MAIN.BFG"), 1);
    EXPECT_EQ(agent.mail.pop3Apop, "xoauth2");
    EXPECT_EQ(agent.mail.pop3PasswordCommand, "oauth-token --account ann");
    EXPECT_EQ(agent.mail.smtpPasswordCommand, "pass show mail/smtp");
    EXPECT_EQ(agent.mail.smtpAuth, "XOAUTH2");
}

TEST_F(ConfigurationTest, KeysBeyondTheReadWindowsAreNotSeen) {
    struct WindowCase {
        const char* file;
        std::size_t window;
        bool fits;
    };
    const WindowCase cases[] = {
        {"MAIN.BFG", 16024, true}, {"MAIN.BFG", 16024, false},
        {"MAIN.BFE", 32048, true}, {"MAIN.BFE", 32048, false},
    };
    for (const WindowCase& c : cases) {
        // The key line ends exactly at the window's last byte, or starts right after it.
        std::string line = "SmtpServer=far.example";
        // The filler is the window minus the CRLF, minus the 22-byte key line when it should fit.
        // For MAIN.BFG that is 16024 - 2 - 22 = 16000 semicolons, so the line's last byte is byte
        // 16024. Without the subtraction the line starts at byte 16025 and must be ignored.
        std::string filler(c.window - 2 - (c.fits ? line.size() : 0), ';');
        std::string content = filler + "\r\n" + line;
        // Removing MAIN.BFE first stops a previous case's extension from supplying the key. When
        // this case writes MAIN.BFE itself, MAIN.BFG is rewritten without the key, so the value
        // can only come from the extension.
        host.removeFile("MAIN.BFE");
        if (std::string_view(c.file) == "MAIN.BFE") host.configure("MAIN.BFG", {"; main"});
        host.writeFile(c.file, content);
        ASSERT_EQ(read("MAIN.BFG"), 1);
        // The same agent is reused across cases. An empty result after a fitting case therefore
        // also shows that each read resets the field to its default.
        EXPECT_EQ(agent.mail.smtpServers, c.fits ? "far.example" : "") << c.file << (c.fits ? " fits" : " too far");
    }
}

// A key line followed by 20000 bytes of varied binary data is still read, and the read still
// reports success.
TEST_F(ConfigurationTest, BinaryContentIsReadWithoutHarm) {
    std::string binary;
    for (int i = 0; i < 20000; ++i) binary += static_cast<char>((i * 7919) % 256);
    host.writeFile("MAIN.BFG", "SmtpServer=smtp.example\r\n" + binary);
    ASSERT_EQ(read("MAIN.BFG"), 1);
    EXPECT_EQ(agent.mail.smtpServers, "smtp.example");
}

TEST_F(ConfigurationTest, ExtensionOtherThanBfgIsRefusedSilently) {
    struct RefusedCase {
        const char* file;
        int expected;
    };
    // The decision does not rest on the final extension alone. MAIN.BFG.OLD and lower-case
    // MAIN.bfg are read, while DOT.TED/MAIN.BFG, whose directory name holds a dot, is refused.
    const RefusedCase cases[] = {
        {"MAIN.CFG", 0}, {"MAIN.BFE", 0}, {"MAIN.BFG.OLD", 1}, {"MAIN.bfg", 1}, {"MAIN", 0}, {"DOT.TED/MAIN.BFG", 0},
    };
    for (const RefusedCase& c : cases) {
        host.configure(c.file, {"SmtpServer=smtp.example"});
        EXPECT_EQ(read(c.file), c.expected) << c.file;
    }
    // A refusal writes no error or warning line. The log is searched for the '! ' and '? ' markers
    // that such lines carry.
    std::string text = log();
    EXPECT_EQ(text.find("! "), std::string::npos) << text;
    EXPECT_EQ(text.find("? "), std::string::npos) << text;
}

// The missing-file message becomes slot 3's info text. The same text is logged as a '! ' line
// tagged BWAGENT#3.
TEST_F(ConfigurationTest, MissingFileIsReportedOnTheSlot) {
    ASSERT_EQ(read("NONE.BFG", 3), 0);
    std::string expected = "Error: Configurationfile '" + host.pathOf("NONE.BFG") + "' not found!";
    EXPECT_EQ(agent.slots[3].infoText.get(), expected);
    std::string text = log();
    EXPECT_NE(text.find("! "), std::string::npos);
    EXPECT_NE(text.find("  BWAGENT#3: " + expected + "\r\n"), std::string::npos) << text;
}

// Without a loader, the kill-file name is still stored, filterLoaded stays 0 and an info line says
// the filter configuration was not found. With a loader, it receives the name exactly as written
// and filterLoaded becomes 1.
TEST_F(ConfigurationTest, FilterFileGoesThroughTheLoader) {
    host.configure("MAIN.BFG", {"PPP_Killfile=FILTER.SW"});
    ASSERT_EQ(read("MAIN.BFG"), 1);
    EXPECT_EQ(agent.mail.killFile, "FILTER.SW");
    EXPECT_EQ(agent.filterLoaded, 0);
    EXPECT_NE(log().find("+ "), std::string::npos);
    EXPECT_NE(log().find("  BWAGENT  : Sievewright Configuration not found\r\n"), std::string::npos);

    static std::string loadedPath;
    // The lambda captures nothing, so the path it receives is carried out through a static.
    FilterLoader loader = [](AgentState&, const std::string& path) {
        loadedPath = path;
        return 1;
    };
    ASSERT_EQ(read("MAIN.BFG", Pop3Slot, loader), 1);
    EXPECT_EQ(loadedPath, "FILTER.SW");
    EXPECT_EQ(agent.filterLoaded, 1);
    EXPECT_NE(log().find("  BWAGENT  : Loading Sievewright Configuration\r\n"), std::string::npos);
}

// A read on slot 4 leaves the mail settings and the kill file alone, so no filter line reaches the
// log.
TEST_F(ConfigurationTest, NewsSlotsLeaveTheMailSettingsAlone) {
    host.configure("NEWS.BFG", {"SmtpServer=other.example", "PPP_Killfile=FILTER.SW"});
    ASSERT_EQ(read("NEWS.BFG", 4), 1);
    EXPECT_EQ(agent.mail.smtpServers, "");
    EXPECT_EQ(agent.mail.killFile, "");
    EXPECT_EQ(log().find("Sievewright"), std::string::npos);
}

// A read on Pop3Slot blanks the mail status. The POP3 text becomes eight spaces, and the SMTP text
// keeps its 53-character length but is filled with spaces. Both failure flags drop to 0.
TEST_F(ConfigurationTest, SlotOneClearsTheMailStatus) {
    agent.pop3InfoText.set("old text");
    agent.smtpStatus.infoText.set(std::string(53, 'x'));
    agent.pop3Failed = 1;
    agent.smtpStatus.failed = 1;
    host.configure("MAIN.BFG", {"; empty"});
    ASSERT_EQ(read("MAIN.BFG"), 1);
    EXPECT_EQ(agent.pop3InfoText.get(), "        ");
    EXPECT_EQ(agent.smtpStatus.infoText.get(), std::string(53, ' '));
    EXPECT_EQ(agent.pop3Failed, 0);
    EXPECT_EQ(agent.smtpStatus.failed, 0);
}

// A Lanthorn host's configurations are read from the current directory, whatever path is given.
class LanthornConfigurationTest : public ConfigurationTest {
protected:
    // Members are built after the base class, so the Lanthorn host files exist before inHost makes
    // their directory current.
    LanthornConfigurationTest() : ConfigurationTest(HostKind::Lanthorn), inHost(host.path()) {}
    // Passes a bare name, since on this host the path part of a name is dropped anyway.
    int readMain() { return readConfiguration(agent, "MAIN.BFG", Pop3Slot); }

    CurrentDirectoryScope inHost;
};

TEST_F(LanthornConfigurationTest, NameIsTakenBareWithBfgFromTheCurrentDirectory) {
    struct NameCase {
        const char* given;
        const char* expected;
    };
    // The stem after the last backslash is kept, up to its first dot, and BFG is put after that
    // dot. D:\A.B\MAIN.TXT.OLD gives MAIN.BFG, main.cfg keeps its lower-case stem, and a name with
    // no dot comes back unchanged.
    const NameCase cases[] = {
        {"C:\\HOST\\CONFIG\\MAIN.XYZ", "MAIN.BFG"},
        {"MAIN.BFG", "MAIN.BFG"},
        {"D:\\A.B\\MAIN.TXT.OLD", "MAIN.BFG"},
        {"main.cfg", "main.BFG"},
        {"NODOT", "NODOT"},
    };
    for (const NameCase& c : cases) EXPECT_EQ(lanthornConfigurationName(c.given), c.expected) << c.given;

    // The file is found under its Lanthorn name even though the given path points elsewhere.
    // Client- keys are read, and the client tag is plain TAVO.
    host.configure("MAIN.BFG", {"Client-MailInServer=pop.lanthorn.example"});
    ASSERT_EQ(readConfiguration(agent, "C:\\ELSEWHERE\\MAIN.XYZ", Pop3Slot), 1);
    EXPECT_EQ(agent.mail.pop3Servers, "pop.lanthorn.example");
    EXPECT_EQ(agent.clientTag.get(), "TAVO");
}

TEST_F(LanthornConfigurationTest, LanthornKeysAndTheClientLog) {
    // Client-Path is the host's CLIENT directory followed by the last character of host.path(), so
    // it ends the same way the host path does.
    host.configure("MAIN.BFG", {
        "Client-MailInServer=pop.example", "Client-MailInUser=ann", "Client-MailInPassword=pw",
        "Client-MailInAPOP=Y", "Client-MailInPort=995", "Pop3TimeOut=40", "Client-MailInEnvelope=ann@example",
        "Client-MailInUseEnvTo=Y", "Client-MailInKeep=Y", "Pop3MaxLen=123",
        "Client-MailOutServer=smtp.example", "Client-MailOutUser=bob", "Client-MailOutPassword=pw2",
        "SmtpAuth=Y", "Client-MailOutPort=587", "Client-Spool=COMMON", "SmtpTimeOut=50", "SmtpBurst=N",
        "Client-MailOutEnvelope=bob@example", "Client-MailOutSMTPafterPOP=on", "SmtpRedirect=ignored@example",
        "Pop3Server=wrong.example",
        "Client-Path=" + host.pathOf("CLIENT") + host.path().substr(host.path().size() - 1),
    });
    // KEEP gives the client log its directory.
    host.writeFile("CLIENT/KEEP", "");
    ASSERT_EQ(readMain(), 1);
    // Lanthorn reads Client- keys where they exist and shares Pop3TimeOut, Pop3MaxLen, SmtpAuth,
    // SmtpTimeOut and SmtpBurst with Brightwell. Pop3Server and SmtpRedirect are ignored, and
    // Client-Spool fills both spools.
    const MailSettings& mail = agent.mail;
    EXPECT_EQ(mail.pop3Servers, "pop.example");
    EXPECT_EQ(mail.pop3Users, "ann");
    EXPECT_EQ(mail.pop3Passwords, "pw");
    EXPECT_EQ(mail.pop3Apop, "Y");
    EXPECT_EQ(mail.pop3Ports, "995");
    EXPECT_EQ(mail.pop3TimeOuts, "40");
    EXPECT_EQ(mail.pop3Envelopes, "ann@example");
    EXPECT_EQ(mail.pop3UseEnvelope, "Y");
    EXPECT_EQ(mail.pop3Keep, "Y");
    EXPECT_EQ(mail.pop3MaxLen, "123");
    EXPECT_EQ(mail.pop3Spools, "COMMON");
    EXPECT_EQ(mail.smtpServers, "smtp.example");
    EXPECT_EQ(mail.smtpUsers, "bob");
    EXPECT_EQ(mail.smtpPasswords, "pw2");
    EXPECT_EQ(mail.smtpAuth, "Y");
    EXPECT_EQ(mail.smtpPorts, "587");
    EXPECT_EQ(mail.smtpSpool, "COMMON");
    EXPECT_EQ(mail.smtpTimeOut, "50");
    EXPECT_EQ(mail.smtpBurst, "N");
    EXPECT_EQ(mail.smtpEnvelope, "bob@example");
    EXPECT_EQ(mail.smtpAfterPop, 1);
    EXPECT_EQ(mail.smtpRedirect, "");

    // Once Client-Path is set, an info line reaches BWCLIENT.LOG there, and that file starts with
    // a dash line. The logs are closed first so the text is on disk.
    logLine(agent, "to the client log", NoSlot, LogKind::Info);
    closeLogFiles(agent);
    std::string clientLog = host.readFile("CLIENT/BWCLIENT.LOG");
    EXPECT_TRUE(clientLog.starts_with("----------  ")) << clientLog;
    EXPECT_NE(clientLog.find("  BWAGENT  : to the client log\r\n"), std::string::npos) << clientLog;
}

// Client-MailInSpool beats Client-Spool for POP3 only. A second read with no keys shows that both
// spools and SmtpAfterPop fall back to empty or 0, not to SPOOL.
TEST_F(LanthornConfigurationTest, OwnSpoolKeysWinOverTheCommonOneAndDefaultsAreEmpty) {
    host.configure("MAIN.BFG", {"Client-MailInSpool=IN", "Client-Spool=COMMON"});
    ASSERT_EQ(readMain(), 1);
    EXPECT_EQ(agent.mail.pop3Spools, "IN");
    EXPECT_EQ(agent.mail.smtpSpool, "COMMON");

    host.configure("MAIN.BFG", {"; nothing"});
    ASSERT_EQ(readMain(), 1);
    EXPECT_EQ(agent.mail.pop3Spools, "");
    EXPECT_EQ(agent.mail.smtpSpool, "");
    EXPECT_EQ(agent.mail.smtpAfterPop, 0);
}

}  // namespace
