// The SMTP worker stopped after every single step it takes on the disk, by a power loss (what was
// not flushed is lost) or a kill (nothing is lost), then started again to its end: the server
// takes every message, and takes none twice unless the stop cut into the window between its
// acceptance and the bookkeeping that follows it before the next message goes out. A refused
// message makes the first run rewrite its batch file, so the stops meet that bookkeeping too, and
// the starts after the first stop are stopped early as well, so that they meet the recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/LogFiles.h"
#include "core/Text.h"
#include "net/LineConnection.h"
#include "platform/Platform.h"
#include "smtp/SmtpWorker.h"
#include "tests/support/FaultySpoolStorage.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestHost.h"

namespace {

using Answer = ScriptStep::Answer;

// A mail server that outlives the sessions. It tells the messages apart by their Subject lines
// and keeps, per session, what happened in order: a transaction begun ("MAIL", or "RSET MAIL"
// when a reset led it), and a message
// accepted ("250 " and its subject). In the first session it refuses one message's text, so that
// its batch file is rewritten with what was not accepted; later sessions take it.
struct MailServer {
    static constexpr const char* RefusedFirst = "a2";
    bool pipelining = false;
    bool chunking = false;
    std::vector<std::vector<std::string>> sessions;

    // The session's side of the dialogue.
    enum class Reading { Commands, Dotted, Chunk };
    Reading reading = Reading::Commands;
    std::size_t chunkLeft = 0;
    bool lastChunk = false;
    bool resetBefore = false;
    int loginStep = 0;
    std::string subject;

    Script session() {
        sessions.emplace_back();
        reading = Reading::Commands;
        resetBefore = false;
        loginStep = 0;
        return {script::sendLine("220 smtp.example.test ESMTP"),
                script::serve([this](const std::string& line) { return answer(line); })};
    }

    Answer answer(const std::string& line) {
        if (reading != Reading::Commands) return text(line);
        if (loginStep == 1) {
            loginStep = 2;
            return {"334 UGFzc3dvcmQ6\r\n"};
        }
        if (loginStep == 2) {
            loginStep = 0;
            return {"235 2.7.0 ok\r\n"};
        }
        if (line == "EHLO me")
            return {std::string("250-smtp.example.test\r\n") + (pipelining ? "250-PIPELINING\r\n" : "")
                    + (chunking ? "250-CHUNKING\r\n" : "") + "250 AUTH LOGIN\r\n"};
        if (line == "AUTH LOGIN") {
            loginStep = 1;
            return {"334 VXNlcm5hbWU6\r\n"};
        }
        if (startsWith(line, "HELO ")) return {"250 ok\r\n"};
        if (line == "RSET") {
            resetBefore = true;
            return {"250 2.0.0 Ok\r\n"};
        }
        if (startsWith(line, "MAIL FROM:")) {
            sessions.back().push_back(resetBefore ? "RSET MAIL" : "MAIL");
            resetBefore = false;
            subject.clear();
            return {"250 2.1.0 Ok\r\n"};
        }
        if (startsWith(line, "RCPT TO:")) return {"250 2.1.5 Ok\r\n"};
        if (line == "DATA") {
            reading = Reading::Dotted;
            return {"354 go ahead\r\n"};
        }
        if (startsWith(line, "BDAT ")) {
            chunkLeft = static_cast<std::size_t>(std::atol(line.c_str() + 5));
            lastChunk = line.size() > 5 && line.substr(line.size() - 5) == " LAST";
            reading = Reading::Chunk;
            return {""};
        }
        if (line == "QUIT") return {"221 Bye\r\n", Answer::Then::End};
        return {"500 what?\r\n"};
    }

    Answer text(const std::string& line) {
        if (startsWith(line, "Subject: ") && subject.empty()) subject = line.substr(9);
        if (reading == Reading::Dotted) {
            if (line != ".") return {""};
            reading = Reading::Commands;
            return accept();
        }
        chunkLeft -= std::min(chunkLeft, line.size() + 2);
        if (chunkLeft > 0) return {""};
        reading = Reading::Commands;
        return lastChunk ? accept() : Answer{"250 2.0.0 chunk taken\r\n"};
    }

    Answer accept() {
        if (sessions.size() == 1 && subject == RefusedFirst) return {"554 5.6.0 content refused\r\n"};
        sessions.back().push_back("250 " + subject);
        return {"250 2.0.0 Ok: queued\r\n"};
    }
};

struct CrashMode {
    const char* name;
    bool pipelining;
    bool chunking;
};

std::string batchMessage(const std::string& subject) {
    return "MAIL FROM:<ann@example.net>\nRCPT TO:<bob@example.test>\nDATA\nFrom: Ann <ann@example.net>\nSubject: "
           + subject + "\n\nHello.\n.\n";
}

std::string singleMessage(const std::string& subject) {
    return "From ann@example.net Sat Dec 12\nFrom: ann@example.net\nTo: bob@example.test\nSubject: " + subject
           + "\n\nHello.\n";
}

// How many starts after the first stop are stopped as well, after their first step, their
// second, and so on.
constexpr int FurtherStops = 12;

const std::vector<std::string> Subjects = {"a1", "a2", "a3", "b1", "b2", "c1", "s1", "s2"};

// Two batch files of several messages, one of a single message, and two single-message files.
void writeSpool(TestHost& host) {
    host.writeFile("OUT/M0001.OUT", "HELO me\n" + batchMessage("a1") + batchMessage("a2") + batchMessage("a3") + "QUIT\n");
    host.writeFile("OUT/M0002.OUT", "HELO me\n" + batchMessage("b1") + batchMessage("b2") + "QUIT\n");
    host.writeFile("OUT/M0003.OUT", "HELO me\n" + batchMessage("c1") + "QUIT\n");
    host.writeFile("OUT/S1.EML", singleMessage("s1"));
    host.writeFile("OUT/S2.EML", singleMessage("s2"));
}

// One start of the program on the host directory; crashAfter 0: no crash. Only a batch file opens
// a connection, so the host has one without a message in the spool at every start, as it has
// when the user wrote nothing new in between. Returns the steps taken.
int runOnce(TestHost& host, MailServer& mail, const CrashMode& mode, int crashAfter,
            FaultySpoolStorage::Loss loss = FaultySpoolStorage::Loss::Unflushed) {
    if (!platform::fileExists(host.pathOf("OUT/M0009.OUT"))) host.writeFile("OUT/M0009.OUT", "HELO me\nQUIT\n");
    AgentState agent;
    FaultySpoolStorage storage;
    agent.programDir = host.path();
    agent.hostKind = HostKind::Brightwell2;
    agent.spoolStorage = &storage;
    openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
    MailSettings& settings = agent.mail;
    settings.smtpServers = "127.0.0.1";
    settings.smtpSpool = host.pathOf("OUT");
    settings.smtpTimeOut = "5";
    settings.smtpBurst = "Y";
    settings.smtpTls.mode = TlsMode::Off;
    settings.pop3Spools = host.pathOf("IN");
    // EHLO, which tells whether the server pipelines, comes with a login.
    settings.smtpAuth = mode.pipelining ? "LOGIN" : "N";
    settings.smtpUsers = "ann";
    settings.smtpPasswords = "secret";
    mail.pipelining = mode.pipelining;
    mail.chunking = mode.chunking;
    ScriptedServer server(mail.session());
    settings.smtpPorts = std::to_string(server.port());
    SmtpWorkerOptions options;
    options.pause = [](int) {};
    storage.crashAfter(crashAfter, loss);
    storage.onCrash = [&agent] { killConnection(agent, agent.smtpStatus.socket.load()); };
    smtpWorkerMain(agent, SmtpSlot, options);
    EXPECT_TRUE(server.waitFinished());
    if (!storage.crashed()) {
        EXPECT_EQ(server.failures(), std::vector<std::string>{});
    }
    closeLogFiles(agent);
    return storage.steps();
}

// How often the server accepted each message, over every session.
std::map<std::string, int> acceptances(const MailServer& mail) {
    std::map<std::string, int> counts;
    for (const std::vector<std::string>& session : mail.sessions)
        for (const std::string& event : session)
            if (startsWith(event, "250 ")) ++counts[event.substr(4)];
    return counts;
}

// Whether the message may be sent again: its acceptance in a stopped session was followed by no
// transaction. Nothing goes out before an acceptance is noted, so only a stop between the server's
// reply and the note can send it again.
bool inTheWindow(const std::vector<std::string>& stoppedSession, const std::string& subject) {
    auto accepted = std::find(stoppedSession.begin(), stoppedSession.end(), "250 " + subject);
    if (accepted == stoppedSession.end()) return false;
    return std::none_of(accepted + 1, stoppedSession.end(),
                        [](const std::string& event) { return event == "MAIL" || event == "RSET MAIL"; });
}

// The messages the server took again after an acceptance outside its window: every session but
// the last was stopped.
std::vector<std::string> sentAgainOutsideTheWindow(const MailServer& mail) {
    std::vector<std::string> sentAgain;
    for (std::size_t stopped = 0; stopped + 1 < mail.sessions.size(); ++stopped) {
        for (const std::string& event : mail.sessions[stopped]) {
            if (!startsWith(event, "250 ")) continue;
            const std::string subject = event.substr(4);
            bool takenLater = false;
            for (std::size_t later = stopped + 1; later < mail.sessions.size(); ++later)
                takenLater = takenLater || std::count(mail.sessions[later].begin(), mail.sessions[later].end(), event) > 0;
            if (takenLater && !inTheWindow(mail.sessions[stopped], subject)) sentAgain.push_back(subject);
        }
    }
    return sentAgain;
}

class SmtpCrashTest : public testing::TestWithParam<CrashMode> {};

TEST_P(SmtpCrashTest, AfterAStopAtAnyStepEveryMessageGoesOnceOutsideTheWindowOfItsAcceptance) {
    const CrashMode& mode = GetParam();
    std::map<std::string, int> once;
    for (const std::string& subject : Subjects) once[subject] = 1;
    int stepsOfAWholeRun = 0;
    {
        TestHost host;
        ASSERT_TRUE(platform::makeDirectory(host.pathOf("OUT")));
        ASSERT_TRUE(platform::makeDirectory(host.pathOf("IN")));
        writeSpool(host);
        MailServer mail;
        stepsOfAWholeRun = runOnce(host, mail, mode, 0);
        std::map<std::string, int> allButTheRefused = once;
        allButTheRefused.erase(MailServer::RefusedFirst);
        ASSERT_EQ(acceptances(mail), allButTheRefused) << host.readFile("TAVO.LOG");
        ASSERT_EQ(platform::listDirectory(host.pathOf("OUT"), "*.*"), std::vector<std::string>{"M0001.OUT"});
    }
    ASSERT_GT(stepsOfAWholeRun, 8);

    for (const CrashPoint& crash : everyCrashPoint(stepsOfAWholeRun)) {
        SCOPED_TRACE(crash.name());
        TestHost host;
        ASSERT_TRUE(platform::makeDirectory(host.pathOf("OUT")));
        ASSERT_TRUE(platform::makeDirectory(host.pathOf("IN")));
        writeSpool(host);
        MailServer mail;
        runOnce(host, mail, mode, crash.afterStep, crash.loss);
        // Stopped again in the starts that follow, each a step later (each recovery meets the
        // stop too), then run to its end.
        for (int again = 1; again <= FurtherStops; ++again) runOnce(host, mail, mode, again, crash.loss);
        runOnce(host, mail, mode, 0);
        EXPECT_EQ(sentAgainOutsideTheWindow(mail), std::vector<std::string>{});
        std::map<std::string, int> everyOne;
        for (const auto& [subject, count] : acceptances(mail)) everyOne[subject] = 1;
        EXPECT_EQ(everyOne, once);
        EXPECT_EQ(platform::listDirectory(host.pathOf("OUT"), "*.*"), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SmtpCrashTest,
                         testing::Values(CrashMode{"LockStep", false, false}, CrashMode{"Pipelining", true, false},
                                         CrashMode{"PipeliningAndChunking", true, true}),
                         [](const testing::TestParamInfo<CrashMode>& row) { return std::string(row.param.name); });

}  // namespace
