/*
 * Checks how pop3Account builds the settings of one POP3 server from the blank-separated lists in
 * MailSettings, where entry i of each list belongs to server i. Each test starts from twoServers
 * and changes single lists. Together they cover four things: the fall-back to the first entry for
 * a missing entry (never for user or password), own entries winning, empty inner entries keeping
 * the lists aligned, and how listEntries splits a list. A Lanthorn host ignores the size limit.
 */
#include <gtest/gtest.h>

#include "core/AgentState.h"
#include "core/Text.h"
#include "pop3/Pop3Account.h"

namespace {

// Only pop3Servers has two entries, so for account 2 every other list lacks its own entry.
MailSettings twoServers() {
    MailSettings mail;
    mail.pop3Servers = "pop.one.net pop.two.net";
    mail.pop3Users = "ann";
    mail.pop3Passwords = "secret";
    mail.pop3Apop = "N";
    mail.pop3Ports = "995";
    mail.pop3Spools = "C:\\BW\\SPOOL";
    mail.pop3TimeOuts = "30";
    mail.pop3Envelopes = "ann@one.net";
    mail.pop3UseEnvelope = "N";
    mail.pop3Keep = "Y";
    mail.pop3MaxLen = "5000000";
    return mail;
}

TEST(Pop3AccountTest, SecondAccountFallsBackToTheFirstEntryExceptForUserAndPassword) {
    MailSettings mail = twoServers();
    ASSERT_EQ(pop3AccountCount(mail), 2u);
    // The index is 1-based; 2 is pop.two.net. User and password stay empty rather than taking ann
    // and secret.
    Pop3Account second = pop3Account(mail, 2, HostKind::Brightwell2);
    EXPECT_EQ(second.server, "pop.two.net");
    EXPECT_EQ(second.port, 995);
    EXPECT_EQ(second.user, "");
    EXPECT_EQ(second.password, "");
    EXPECT_FALSE(second.apop);
    // A trailing backslash is appended to the spool directory.
    EXPECT_EQ(second.spoolDirectory, "C:\\BW\\SPOOL\\");
    EXPECT_EQ(second.timeoutSeconds, 30);
    EXPECT_EQ(second.envelope, "ann@one.net");
    EXPECT_TRUE(second.keep);
    EXPECT_EQ(second.maximumSize, 5000000u);
}

TEST(Pop3AccountTest, EntriesOfTheSecondAccountWinWhereTheyExist) {
    struct Case {
        const char* name;
        std::string MailSettings::*field;
        std::string value;
        bool (*check)(const Pop3Account&);
    };
    // Each row puts a two-entry list into one field. Port 0 falls back to 110. "ein", "true" and
    // "Y" switch on and "off" switches off. A mechanism name such as SCRAM-SHA-256 turns APOP off,
    // and lowercase oauthbearer is inherited by account 2. In "plain Y" entry 2 is a switch word,
    // so account 2 gets APOP and no mechanism. "B\\" keeps its single backslash.
    const std::vector<Case> cases = {
        {"port 0 means the first", &MailSettings::pop3Ports, "110 0", [](const Pop3Account& a) { return a.port == 110; }},
        {"own port", &MailSettings::pop3Ports, "110 995", [](const Pop3Account& a) { return a.port == 995; }},
        {"apop switch words", &MailSettings::pop3Apop, "N ein", [](const Pop3Account& a) { return a.apop; }},
        {"login mechanism word", &MailSettings::pop3Apop, "N SCRAM-SHA-256",
         [](const Pop3Account& a) { return !a.apop && a.saslMechanism == SaslMechanism::ScramSha256; }},
        {"token mechanism stands in", &MailSettings::pop3Apop, "oauthbearer",
         [](const Pop3Account& a) { return a.saslMechanism == SaslMechanism::OAuthBearer; }},
        {"a switch word is no mechanism", &MailSettings::pop3Apop, "plain Y",
         [](const Pop3Account& a) { return a.apop && !a.saslMechanism; }},
        {"own spool gets its backslash", &MailSettings::pop3Spools, "A B\\",
         [](const Pop3Account& a) { return a.spoolDirectory == "B\\"; }},
        {"own keep", &MailSettings::pop3Keep, "Y off", [](const Pop3Account& a) { return !a.keep; }},
        {"own user", &MailSettings::pop3Users, "ann bob", [](const Pop3Account& a) { return a.user == "bob"; }},
        {"use envelope", &MailSettings::pop3UseEnvelope, "N true", [](const Pop3Account& a) { return a.useEnvelope; }},
    };
    for (const Case& c : cases) {
        MailSettings mail = twoServers();
        mail.*c.field = c.value;
        EXPECT_TRUE(c.check(pop3Account(mail, 2, HostKind::Brightwell2))) << c.name;
    }
}

// Entry i of every list belongs to server i: an empty inner entry (two blanks) takes its fall-back
// and leaves the entries after it on their own servers.
TEST(Pop3AccountTest, EmptyInnerEntriesKeepTheListsAligned) {
    MailSettings mail = twoServers();
    mail.pop3Servers = "pop.one.net  pop.three.net";
    mail.pop3Users = "ann  carl";
    mail.pop3Passwords = "a-pw  c-pw";
    mail.pop3Ports = "110  995";
    mail.pop3Spools = "ONE  THREE";
    ASSERT_EQ(pop3AccountCount(mail), 3u);
    const struct {
        std::size_t index;
        std::string server, user, password;
        int port;
        std::string spool;
    } accounts[] = {
        {1, "pop.one.net", "ann", "a-pw", 110, "ONE\\"},
        {2, "", "", "", 110, "ONE\\"},   // no server: the worker skips it ("Skipping configuration")
        {3, "pop.three.net", "carl", "c-pw", 995, "THREE\\"},
    };
    // Account 2's empty entries leave server, user and password empty, while port 110 and spool
    // ONE fall back to entry 1. Account 3 still gets the third entries.
    for (const auto& expected : accounts) {
        SCOPED_TRACE(expected.index);
        Pop3Account account = pop3Account(mail, expected.index, HostKind::Brightwell2);
        EXPECT_EQ(account.server, expected.server);
        EXPECT_EQ(account.user, expected.user);
        EXPECT_EQ(account.password, expected.password);
        EXPECT_EQ(account.port, expected.port);
        EXPECT_EQ(account.spoolDirectory, expected.spool);
    }
}

// Leading and trailing blanks are dropped. Each extra blank between two entries adds one empty
// entry, so "a   b" gives a, two empties, b.
TEST(Pop3AccountTest, ListEntriesSeparateAtEveryBlank) {
    const struct {
        const char* text;
        std::vector<std::string> entries;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"a", {"a"}},
        {" a b ", {"a", "b"}},
        {"a  b", {"a", "", "b"}},
        {"a   b", {"a", "", "", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(listEntries(c.text), c.entries) << '"' << c.text << '"';
}

TEST(Pop3AccountTest, LanthornHostHasNoSizeLimit) {
    // A Lanthorn host yields 0 despite pop3MaxLen 5000000.
    EXPECT_EQ(pop3Account(twoServers(), 1, HostKind::Lanthorn).maximumSize, 0u);
}

}  // namespace
