// Q-RELAY fetching mail from a real dovecot POP3 server on a loopback port, natively and under wine.
// Each test gets a fresh dovecot in its own directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/RequestBase.h"
#include "platform/Platform.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/servers/MailServers.h"
#include "tests/support/TestHost.h"

namespace fs = std::filesystem;

namespace {

std::string message(const std::string& messageId, const std::string& subject, const std::string& body = "Hello.\n",
                    const std::string& extraHeader = "") {
    std::string text = "From: Ann Sender <ann@example.net>\nTo: reader@example.net\nSubject: " + subject + "\n";
    if (!messageId.empty())
        text += "Message-ID: " + messageId + "\n";
    return text + extraHeader + "\n" + body;
}

// The size a POP3 server reports: every line end counts two bytes.
std::size_t serverSize(const std::string& text) {
    return text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class Pop3EndToEnd : public testing::TestWithParam<Target> {
protected:
    void SetUp() override {
        SKIP_UNLESS_BUILT(GetParam());
        ASSERT_TRUE(dovecot.started()) << "a private dovecot POP3 server could not be started (install dovecot-core "
                                          "and dovecot-pop3d): "
                                       << dovecot.startError();
        host.writeFile("SPOOL/.keep", "");
        host.removeFile("SPOOL/.keep");
    }

    // Writes MAIN.BFG with the given lines plus the server and port of this test's dovecot.
    void configure(std::initializer_list<std::string> lines, const std::string& servers = "127.0.0.1") {
        std::string text = "Pop3Server=" + servers + "\r\nPop3Port=" + std::to_string(dovecot.port()) +
                           "\r\nPop3TimeOut=20\r\nPop3Envelope=reader@example.net\r\n";
        for (const std::string& line : lines)
            text += line + "\r\n";
        host.writeFile("MAIN.BFG", text);
    }
    RunResult run(const std::string& options = "") {
        RunResult result = runAgent(host, GetParam(), "MAIN.BFG /NOSMTP /NONEWS" + options);
        return result;
    }
    std::string log() const { return host.readFile("LOG/TAVO.LOG"); }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    std::vector<std::string> spool(const std::string& directory = "SPOOL") const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(host.pathOf(directory)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string spoolFile(const std::string& name, const std::string& directory = "SPOOL") const {
        return host.readFile(directory + "/" + name);
    }
    std::string allSpoolText(const std::string& directory = "SPOOL") const {
        std::string text;
        for (const std::string& name : spool(directory))
            text += spoolFile(name, directory);
        return text;
    }
    void clearSpool() {
        for (const std::string& name : spool())
            host.removeFile("SPOOL/" + name);
    }

    Dovecot dovecot{{"ann:secret", "bob:apop-pw"}};
    TestHost host{HostKind::Brightwell2};
};

TEST_P(Pop3EndToEnd, TwoAccountsWithFallbacksFetchAndDeleteEverything) {
    dovecot.deliver("ann", message("<a1@example.net>", "first for ann"));
    dovecot.deliver("ann", message("<a2@example.net>", "second for ann", "Line one.\n.starts with a dot\n"));
    dovecot.deliver("bob", message("<b1@example.net>", "for bob"));
    host.writeFile("SPOOL2/.keep", "");
    host.removeFile("SPOOL2/.keep");
    // One port and one time-out for both accounts; APOP only for the second.
    configure({"Pop3User=ann bob", "Pop3Pass=secret apop-pw", "Pop3Auth=N Y", "Pop3Spool=SPOOL SPOOL2"},
              "127.0.0.1 127.0.0.1");

    RunResult result = run();
    EXPECT_EQ(result.exitCode, 0) << log();
    EXPECT_EQ(spool(), (std::vector<std::string>{"M0000.MSG", "M0001.MSG"}));
    EXPECT_EQ(spool("SPOOL2"), std::vector<std::string>{"M0000.MSG"});
    EXPECT_EQ(dovecot.messageCount("ann"), 0);
    EXPECT_EQ(dovecot.messageCount("bob"), 0);
    EXPECT_TRUE(logged("POP3 Connection established"));
    EXPECT_TRUE(logged("POP3 Authentication established"));
    EXPECT_TRUE(dovecot.waitForLog("method=APOP")) << dovecot.log();
    EXPECT_TRUE(dovecot.waitForLog("del=2/2")) << dovecot.log();

    std::string bobs = spoolFile("M0000.MSG", "SPOOL2");
    EXPECT_EQ(bobs.rfind("HELO 127.0.0.1\nRCPT TO:<reader@example.net>\nDATA\nReceived: from 127.0.0.1 by localhost "
                         "(BWAgent v2.90g) with POP3;\n\t",
                         0),
              0u)
        << bobs;
    EXPECT_NE(bobs.find("Subject: for bob\nMessage-ID: <b1@example.net>\n\nHello.\n.\nQUIT\n"), std::string::npos) << bobs;
    EXPECT_EQ(bobs.find('\r'), std::string::npos);
    // The dot-stuffed body line is stored as the server sent it.
    EXPECT_NE(allSpoolText().find("Line one.\n..starts with a dot\n.\nQUIT\n"), std::string::npos);
}

// Entry i of every list belongs to server i: the empty server entry between the two blanks is
// skipped, and bob's user, password and spool stay with the third server.
TEST_P(Pop3EndToEnd, EmptyInnerListEntryKeepsTheListsAligned) {
    dovecot.deliver("ann", message("<a1@example.net>", "for ann"));
    dovecot.deliver("bob", message("<b1@example.net>", "for bob"));
    host.writeFile("SPOOL2/.keep", "");
    host.removeFile("SPOOL2/.keep");
    configure({"Pop3User=ann  bob", "Pop3Pass=secret  apop-pw", "Pop3Spool=SPOOL SPOOL SPOOL2"},
              "127.0.0.1  127.0.0.1");

    RunResult result = run();
    EXPECT_EQ(result.exitCode, 0) << log();
    EXPECT_TRUE(logged("Skipping configuration")) << log();
    EXPECT_EQ(spool(), std::vector<std::string>{"M0000.MSG"});
    EXPECT_EQ(spool("SPOOL2"), std::vector<std::string>{"M0000.MSG"});
    EXPECT_NE(spoolFile("M0000.MSG").find("Subject: for ann"), std::string::npos);
    EXPECT_NE(spoolFile("M0000.MSG", "SPOOL2").find("Subject: for bob"), std::string::npos);
    EXPECT_EQ(dovecot.messageCount("ann"), 0);
    EXPECT_EQ(dovecot.messageCount("bob"), 0);
}

TEST_P(Pop3EndToEnd, KeptMailIsFetchedOnceAcrossRuns) {
    dovecot.deliver("ann", message("<k1@example.net>", "kept one"));
    dovecot.deliver("ann", message("<k2@example.net>", "kept two"));
    configure({"Pop3User=ann", "Pop3Pass=secret", "Pop3Keep=Y"});

    ASSERT_EQ(run().exitCode, 0) << log();
    EXPECT_EQ(spool().size(), 2u);
    EXPECT_EQ(dovecot.messageCount("ann"), 2);
    EXPECT_TRUE(dovecot.waitForLog("del=0/")) << dovecot.log();
    std::string uidlBase = host.readFile("E-MAIL.UID");
    EXPECT_EQ(uidlBase.rfind("# TAVO/BWMAIL UIDL-Base, do not edit or delete! #\r\n<", 0), 0u) << uidlBase;
    EXPECT_EQ(host.readFile("E-MAIL.IDX"),
              "# TAVO/BWMAIL Dupebase, do not edit or delete! #\r\n<k1@example.net>\r\n<k2@example.net>\r\n");

    clearSpool();
    ASSERT_EQ(run().exitCode, 0) << log();
    EXPECT_TRUE(spool().empty());
    EXPECT_TRUE(logged("2 Messages on Hold"));

    dovecot.deliver("ann", message("<k3@example.net>", "kept three"));
    ASSERT_EQ(run().exitCode, 0) << log();
    ASSERT_EQ(spool(), std::vector<std::string>{"M0000.MSG"});
    EXPECT_NE(spoolFile("M0000.MSG").find("Subject: kept three"), std::string::npos);
    EXPECT_EQ(dovecot.messageCount("ann"), 3);
}

TEST_P(Pop3EndToEnd, MessageOfExactlyTheMaximumIsFetchedOneByteMoreGivesTheNotice) {
    std::string fits = message("<fits@example.net>", "fits", "12345\n");
    std::string tooLong = message("<long@example.net>", "long", "123456\n");
    ASSERT_EQ(serverSize(tooLong), serverSize(fits) + 1);
    dovecot.deliver("ann", fits);
    dovecot.deliver("ann", tooLong);
    configure({"Pop3User=ann", "Pop3Pass=secret", "Pop3MaxLen=" + std::to_string(serverSize(fits))});

    ASSERT_EQ(run().exitCode, 0) << log();
    ASSERT_EQ(spool().size(), 2u);
    std::string text = allSpoolText();
    EXPECT_NE(text.find("Subject: fits\nMessage-ID: <fits@example.net>\n\n12345\n.\nQUIT\n"), std::string::npos) << text;
    EXPECT_NE(text.find("X-BW-Mode: TopOfMail\nSummary: Message too long, ignored (Original Size: " +
                        std::to_string(serverSize(tooLong)) + " Byte)\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("123456"), std::string::npos);
    EXPECT_NE(text.find("Subject: long\nMessage-ID: <long@example.net>\n.\nQUIT\n"), std::string::npos) << text;
    EXPECT_TRUE(logged("Message to long: <long@example.net>"));
    // The long one stays on the server.
    EXPECT_EQ(dovecot.messageCount("ann"), 1);
}

TEST_P(Pop3EndToEnd, KnownMessageIdIsADupe) {
    host.writeFile("E-MAIL.IDX", "# TAVO/BWMAIL Dupebase, do not edit or delete! #\r\n<seen@example.net>\r\n");
    dovecot.deliver("ann", message("<seen@example.net>", "seen before"));
    dovecot.deliver("ann", message("<new@example.net>", "new"));
    configure({"Pop3User=ann", "Pop3Pass=secret", "Pop3Keep=Y"});

    ASSERT_EQ(run().exitCode, 0) << log();
    ASSERT_EQ(spool().size(), 1u);
    EXPECT_NE(allSpoolText().find("Subject: new"), std::string::npos);
    EXPECT_TRUE(logged("Message 1 (Ann Sender <ann@example.net>) is a dupe, skipped"));
}

TEST_P(Pop3EndToEnd, HostRequestsFetchOneMessageAndDeleteAnother) {
    dovecot.deliver("ann", message("<wanted@example.net>", "wanted"));
    dovecot.deliver("ann", message("<unwanted@example.net>", "unwanted"));
    dovecot.deliver("ann", message("<other@example.net>", "other"));
    // Kept mail that is already known: only the requests act.
    host.writeFile("E-MAIL.IDX", "# TAVO/BWMAIL Dupebase, do not edit or delete! #\r\n<other@example.net>\r\n");
    std::string requests = encodeRequestRecord({RequestMailFetch, 0, "*", "<wanted@example.net>"}) +
                           encodeRequestRecord({RequestMailDelete, 0, "*", "<unwanted@example.net>"}) +
                           encodeRequestRecord({RequestArticle, 0, "NEWS", "<article@example.net>"});
    host.writeFile("REQUEST.ID", requests);
    configure({"Pop3User=ann", "Pop3Pass=secret", "Pop3Keep=Y"});

    ASSERT_EQ(run().exitCode, 0) << log();
    ASSERT_EQ(spool(), std::vector<std::string>{"M0000.MSG"});
    std::string fetched = spoolFile("M0000.MSG");
    EXPECT_NE(fetched.find("with POP3;\n\t"), std::string::npos);
    EXPECT_NE(fetched.find("\nX-BW-Mode: Message-ID Request\nFrom: Ann Sender"), std::string::npos) << fetched;
    EXPECT_NE(fetched.find("Subject: wanted"), std::string::npos);
    EXPECT_TRUE(logged("Deleting:<unwanted@example.net>"));
    // The fetched one is kept (not asked to delete), the unwanted one is gone, the known one stays.
    EXPECT_EQ(dovecot.messageCount("ann"), 2);

    std::string base = host.readFile("REQUEST.ID");
    ASSERT_EQ(base.size(), 3 * RequestRecordSize);
    EXPECT_EQ(decodeRequestRecord(base.substr(0, RequestRecordSize)),
              (RequestRecord{RequestServed, RequestStatusDone, "*", "<wanted@example.net>"}));
    EXPECT_EQ(decodeRequestRecord(base.substr(RequestRecordSize, RequestRecordSize)),
              (RequestRecord{RequestDone, 0, "*", "<unwanted@example.net>"}));
    EXPECT_EQ(decodeRequestRecord(base.substr(2 * RequestRecordSize)),
              (RequestRecord{RequestArticle, 0, "NEWS", "<article@example.net>"}));
}

TEST_P(Pop3EndToEnd, StatisticsOnlyModeFetchesNothing) {
    dovecot.deliver("ann", message("<s1@example.net>", "stays"));
    configure({"Pop3User=ann", "Pop3Pass=secret"});
    ASSERT_EQ(run(" /OPENPOP3ONLY").exitCode, 0) << log();
    EXPECT_TRUE(spool().empty());
    EXPECT_EQ(dovecot.messageCount("ann"), 1);
    EXPECT_TRUE(logged("1 Messages with " + std::to_string(serverSize(message("<s1@example.net>", "stays"))) + " (Bytes)"));
}

TEST_P(Pop3EndToEnd, MissingSpoolDirectorySkipsTheAccount) {
    dovecot.deliver("ann", message("<m1@example.net>", "stays"));
    configure({"Pop3User=ann", "Pop3Pass=secret", "Pop3Spool=NOSUCH"});
    run();
    EXPECT_TRUE(logged("Missing directory: NOSUCH\\"));
    EXPECT_TRUE(logged("Skipping configuration"));
    EXPECT_EQ(dovecot.messageCount("ann"), 1);
    EXPECT_EQ(dovecot.log().find("Login: user=<ann>"), std::string::npos);
}

TEST_P(Pop3EndToEnd, RefusedPasswordFailsTheRun) {
    dovecot.deliver("ann", message("<m1@example.net>", "stays"));
    configure({"Pop3User=ann", "Pop3Pass=wrong"});
    EXPECT_EQ(run().exitCode, 1);
    EXPECT_TRUE(logged("-ERR"));
    EXPECT_EQ(dovecot.messageCount("ann"), 1);
}

INSTANTIATE_TEST_SUITE_P(Targets, Pop3EndToEnd, testing::ValuesIn(allTargets()), TargetParamName());

}  // namespace
