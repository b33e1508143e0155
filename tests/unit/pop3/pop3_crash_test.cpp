// The POP3 worker stopped after every single step it takes on the disk, by a power loss (what was
// not flushed is lost) or a kill (nothing is lost), then started again to its end: every message
// is in the host's spool exactly once, no partial file is left, and nothing stays behind on a
// server that deletes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/LogFiles.h"
#include "core/MailBases.h"
#include "core/Text.h"
#include "net/LineConnection.h"
#include "platform/Platform.h"
#include "pop3/Pop3Worker.h"
#include "spool/IncomingJournal.h"
#include "tests/unit/pop3/Pop3TestSupport.h"
#include "tests/support/FaultySpoolStorage.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestHost.h"

namespace {

using Answer = ScriptStep::Answer;

struct StoredMessage {
    std::string uid;
    std::string messageId;
    std::string text() const {
        return "From: s@example.net\r\nSubject: " + uid + "\r\nMessage-ID: " + messageId + "\r\n\r\nbody of " + uid
               + "\r\n.\r\n";
    }
};

// A maildrop that outlives the sessions: DELE marks, QUIT removes; a session that ends any other
// way removes nothing. The numbers are those of the messages left, as a server gives them.
struct Maildrop {
    std::vector<StoredMessage> messages;
    std::vector<bool> marked;

    std::string reply(const std::string& line) {
        std::vector<std::string> words = blankFields(line);
        std::string verb = words.empty() ? "" : words[0];
        int number = words.size() > 1 ? std::atoi(words[1].c_str()) : 0;
        int count = static_cast<int>(messages.size());
        if (verb == "USER" || verb == "PASS" || verb == "RSET") {
            if (verb == "RSET")
                marked.assign(messages.size(), false);
            return "+OK\r\n";
        }
        if (verb == "STAT")
            return "+OK " + std::to_string(count) + " " + std::to_string(count * 100) + "\r\n";
        if ((verb == "UIDL" || verb == "LIST") && words.size() == 1) {
            std::string bytes = "+OK\r\n";
            for (int n = 1; n <= count; ++n)
                bytes += std::to_string(n) + " "
                         + (verb == "UIDL" ? messages[static_cast<std::size_t>(n - 1)].uid
                                           : std::to_string(messages[static_cast<std::size_t>(n - 1)].text().size()))
                         + "\r\n";
            return bytes + ".\r\n";
        }
        if (number < 1 || number > count || marked[static_cast<std::size_t>(number - 1)])
            return "-ERR no such message\r\n";
        const StoredMessage& message = messages[static_cast<std::size_t>(number - 1)];
        std::string text = message.text();
        if (verb == "LIST")
            return "+OK " + std::to_string(number) + " " + std::to_string(text.size()) + "\r\n";
        if (verb == "TOP")
            return "+OK\r\n" + text.substr(0, text.find("\r\n\r\n") + 4) + ".\r\n";
        if (verb == "RETR")
            return "+OK " + std::to_string(text.size()) + " octets\r\n" + text;
        if (verb == "DELE") {
            marked[static_cast<std::size_t>(number - 1)] = true;
            return "+OK\r\n";
        }
        return "-ERR unknown command\r\n";
    }

    Script session() {
        marked.assign(messages.size(), false);
        return {script::sendLine("+OK POP3 ready"), script::serve([this](const std::string& line) -> Answer {
                    if (line != "QUIT")
                        return {reply(line)};
                    std::vector<StoredMessage> left;
                    for (std::size_t k = 0; k < messages.size(); ++k)
                        if (!marked[k])
                            left.push_back(messages[k]);
                    messages = left;
                    return {"+OK bye\r\n", Answer::Then::End};
                })};
    }
};

struct CrashMode {
    const char* name;
    bool keep;
    Capabilities capabilities;
};

// One start of the program on the host directory: bases and journal loaded and recovered as main
// does, the worker run, the bases saved. crashAfter 0: no crash.
int runOnce(TestHost& host, Maildrop& maildrop, const CrashMode& mode, int crashAfter,
            FaultySpoolStorage::Loss loss = FaultySpoolStorage::Loss::Unflushed) {
    AgentState agent;
    FaultySpoolStorage storage;
    agent.programDir = host.path();
    agent.hostKind = HostKind::Brightwell2;
    openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
    agent.spoolStorage = &storage;
    useTestAccount(agent.mail, host);
    agent.mail.pop3Keep = mode.keep ? "Y" : "N";

    loadMailDupebase(agent);
    loadUidlBase(agent);
    recoverMailJournal(agent);
    removeUncommittedPartialFiles(agent, host.pathOf("SPOOL") + "\\", "M");

    ScriptedServerOptions options;
    options.capabilities = mode.capabilities;
    ScriptedServer server(maildrop.session(), options);
    agent.mail.pop3Ports = std::to_string(server.port());
    storage.crashAfter(crashAfter, loss);
    storage.onCrash = [&agent] { killConnection(agent, agent.pop3Socket.load()); };
    pop3WorkerMain(agent, Pop3Slot);
    server.waitFinished();
    if (!storage.crashed()) {
        EXPECT_EQ(server.failures(), std::vector<std::string>{});
        saveUidlBase(agent);
        saveMailDupebase(agent);
        compactMailJournal(agent);
    }
    closeLogFiles(agent);
    return storage.steps();
}

std::vector<StoredMessage> storedMessages() {
    std::vector<StoredMessage> messages;
    for (int n = 1; n <= 4; ++n)
        messages.push_back({"uid-" + std::to_string(n), "<c" + std::to_string(n) + "@example.net>"});
    return messages;
}

// How often each message's Message-ID occurs in the spool files the host reads, and the names of
// any other file left there.
std::map<std::string, int> spoolCounts(TestHost& host, std::vector<std::string>& otherFiles) {
    std::map<std::string, int> counts;
    for (const std::string& name : platform::listDirectory(host.pathOf("SPOOL"), "*.*")) {
        if (name.size() != 9 || name.substr(5) != ".MSG") {
            otherFiles.push_back(name);
            continue;
        }
        std::string content = host.readFile("SPOOL/" + name);
        for (const StoredMessage& message : storedMessages())
            if (content.find("Message-ID: " + message.messageId) != std::string::npos)
                ++counts[message.messageId];
    }
    return counts;
}

class Pop3CrashTest : public testing::TestWithParam<CrashMode> {};

TEST_P(Pop3CrashTest, AfterAKillAtAnyStepEveryMessageIsInTheSpoolExactlyOnce) {
    const CrashMode& mode = GetParam();
    int stepsOfAWholeRun = 0;
    {
        TestHost host;
        ASSERT_TRUE(platform::makeDirectory(host.pathOf("SPOOL")));
        Maildrop maildrop{storedMessages(), {}};
        stepsOfAWholeRun = runOnce(host, maildrop, mode, 0);
    }
    ASSERT_GT(stepsOfAWholeRun, 8);
    std::map<std::string, int> once;
    for (const StoredMessage& message : storedMessages())
        once[message.messageId] = 1;

    for (const CrashPoint& crash : everyCrashPoint(stepsOfAWholeRun)) {
        SCOPED_TRACE(crash.name());
        TestHost host;
        ASSERT_TRUE(platform::makeDirectory(host.pathOf("SPOOL")));
        Maildrop maildrop{storedMessages(), {}};
        runOnce(host, maildrop, mode, crash.afterStep, crash.loss);
        runOnce(host, maildrop, mode, 0);
        // A third start finds nothing new to fetch.
        runOnce(host, maildrop, mode, 0);
        std::vector<std::string> otherFiles;
        EXPECT_EQ(spoolCounts(host, otherFiles), once);
        EXPECT_EQ(otherFiles, std::vector<std::string>{});
        EXPECT_EQ(maildrop.messages.size(), mode.keep ? storedMessages().size() : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Pop3CrashTest,
                         testing::Values(CrashMode{"KeptLockStep", true, Capabilities::WithoutPipelining},
                                         CrashMode{"KeptPipelined", true, Capabilities::WithPipelining},
                                         CrashMode{"DeletedLockStep", false, Capabilities::WithoutPipelining},
                                         CrashMode{"DeletedPipelined", false, Capabilities::WithPipelining}),
                         [](const testing::TestParamInfo<CrashMode>& row) { return std::string(row.param.name); });

}  // namespace
