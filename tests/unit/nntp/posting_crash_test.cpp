// The posting worker stopped after every single step it takes on the disk, by a power loss (what
// was not flushed is lost) or a kill (nothing is lost), then started again to its end: the server
// receives every article with a Message-ID exactly once, one without (which cannot be asked for)
// twice only when the stop came between the server taking it and its file's removal being
// durable, and nothing stays in the news spool. The starts after the first stop are stopped early
// as well, so that they meet the recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/LogFiles.h"
#include "core/RequestBase.h"
#include "core/Text.h"
#include "net/LineConnection.h"
#include "nntp/PostingWorker.h"
#include "platform/Platform.h"
#include "tests/support/FaultySpoolStorage.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestHost.h"

namespace {

using Answer = ScriptStep::Answer;

// How many starts after the first stop are stopped as well, after their first step, their
// second, and so on.
constexpr int FurtherStops = 8;

// The articles by subject; the second has no Message-ID, so the server gives it one.
const std::vector<std::string> Subjects = {"article 1", "article 2", "article 3", "article 4"};
const std::vector<std::string> MessageIds = {"<p1@example.net>", "", "<p3@example.net>", "<p4@example.net>"};

// A news server that outlives the sessions: it counts every article it received whole, by
// subject (a second copy of a Message-ID is refused as a duplicate, as a real server does), and
// STAT answers from what it received. Per session it keeps what happened in order: "POST", and
// "240 " with the subject of an article taken.
struct NewsServer {
    std::map<std::string, int> received;
    std::set<std::string> messageIds;
    std::vector<std::vector<std::string>> sessions;
    bool inArticle = false;
    std::string messageId;
    std::string subject;
    int assigned = 0;

    Answer answer(const std::string& line) {
        if (inArticle) {
            if (startsWith(line, "Message-ID: ")) messageId = line.substr(12);
            if (startsWith(line, "Subject: ")) subject = line.substr(9);
            if (line != ".") return {""};
            inArticle = false;
            if (messageId.empty()) messageId = "<" + std::to_string(++assigned) + "@news.example.net>";
            if (!messageIds.insert(messageId).second) return {"441 435 Duplicate\r\n"};
            ++received[subject];
            sessions.back().push_back("240 " + subject);
            return {"240 Article received " + messageId + "\r\n"};
        }
        if (line == "POST") {
            inArticle = true;
            messageId.clear();
            subject.clear();
            sessions.back().push_back("POST");
            return {"340 Ok, recommended Message-ID <r@news.example.net>\r\n"};
        }
        if (startsWith(line, "STAT ")) {
            std::string asked = line.substr(5);
            return {messageIds.count(asked) > 0 ? "223 0 " + asked + "\r\n" : "430 no such article\r\n"};
        }
        if (line == "QUIT") return {"205 Bye!\r\n", Answer::Then::End};
        return {"500 What?\r\n"};
    }

    Script session() {
        sessions.emplace_back();
        inArticle = false;
        return {script::sendLine("200 news.example.net InterNetNews NNRP server ready (posting ok)"),
                script::serve([this](const std::string& line) { return answer(line); })};
    }
};

// Whether an article without a Message-ID may be posted again: the server had taken it in a
// stopped session, and no article was offered after it (the server's answer may not have
// arrived, and the server cannot be asked for it).
bool inTheWindow(const std::vector<std::string>& stoppedSession, const std::string& subject) {
    auto taken = std::find(stoppedSession.begin(), stoppedSession.end(), "240 " + subject);
    return taken != stoppedSession.end() && std::find(taken, stoppedSession.end(), "POST") == stoppedSession.end();
}

// One start of the program on the host directory; crashAfter 0: no crash. Returns the steps taken.
int runOnce(TestHost& host, NewsServer& news, int crashAfter,
            FaultySpoolStorage::Loss loss = FaultySpoolStorage::Loss::Unflushed) {
    AgentState agent;
    FaultySpoolStorage storage;
    agent.programDir = host.path();
    agent.hostKind = HostKind::Brightwell2;
    agent.newsConfigCount = 1;
    agent.spoolStorage = &storage;
    openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
    // With no article left the worker opens no connection.
    const bool connects = !platform::listDirectory(host.pathOf("NEWS"), "n????.OUT").empty();
    ScriptedServer server(news.session(), connects ? 5000 : 1);
    NewsSettings settings;
    settings.configName = "MAIN.BFG";
    settings.serverName = "127.0.0.1";
    settings.nntpPort = server.port();
    settings.nntpTimeOut = 5;
    settings.nntpSpool = host.pathOf("NEWS") + "\\";
    settings.nntpPosting = 1;
    settings.replaceOwn = 1;
    agent.news.slotSettings[FirstNewsSlot].set(settings);
    storage.crashAfter(crashAfter, loss);
    storage.onCrash = [&agent] { killConnection(agent, agent.slots[SmtpSlot].socket.load()); };
    EXPECT_EQ(openRequestBase(agent), 1);
    postingWorkerMain(agent, SmtpSlot);
    closeRequestBase(agent);
    EXPECT_TRUE(server.waitFinished());
    if (!storage.crashed() && connects) {
        EXPECT_EQ(server.failures(), std::vector<std::string>{});
    }
    closeLogFiles(agent);
    return storage.steps();
}

void writeSpool(TestHost& host) {
    for (std::size_t k = 0; k < Subjects.size(); ++k)
        host.writeFile("NEWS/n000" + std::to_string(k + 1) + ".OUT",
                       "Newsgroups: test.group\nFrom: Ann <ann@example.net>\nSubject: " + Subjects[k] + "\n"
                           + (MessageIds[k].empty() ? "" : "Message-ID: " + MessageIds[k] + "\n") + "\nHello.\n");
}

// The articles the server took again after taking them outside the window: every session but
// the last was stopped.
std::vector<std::string> postedAgainOutsideTheWindow(const NewsServer& news) {
    std::vector<std::string> postedAgain;
    for (std::size_t stopped = 0; stopped + 1 < news.sessions.size(); ++stopped) {
        for (const std::string& event : news.sessions[stopped]) {
            if (!startsWith(event, "240 ")) continue;
            bool takenLater = false;
            for (std::size_t later = stopped + 1; later < news.sessions.size(); ++later)
                takenLater = takenLater || std::count(news.sessions[later].begin(), news.sessions[later].end(), event) > 0;
            if (takenLater && !inTheWindow(news.sessions[stopped], event.substr(4))) postedAgain.push_back(event.substr(4));
        }
    }
    return postedAgain;
}

TEST(PostingCrashTest, AfterAStopAtAnyStepEveryArticleReachesTheServerOnceAndNoneStays) {
    std::map<std::string, int> once;
    for (const std::string& subject : Subjects) once[subject] = 1;
    int stepsOfAWholeRun = 0;
    {
        TestHost host;
        ASSERT_TRUE(platform::makeDirectory(host.pathOf("NEWS")));
        writeSpool(host);
        NewsServer news;
        stepsOfAWholeRun = runOnce(host, news, 0);
        ASSERT_EQ(news.received, once) << host.readFile("TAVO.LOG");
    }
    ASSERT_GE(stepsOfAWholeRun, 3 * static_cast<int>(Subjects.size()));

    for (const CrashPoint& crash : everyCrashPoint(stepsOfAWholeRun)) {
        SCOPED_TRACE(crash.name());
        TestHost host;
        ASSERT_TRUE(platform::makeDirectory(host.pathOf("NEWS")));
        writeSpool(host);
        NewsServer news;
        runOnce(host, news, crash.afterStep, crash.loss);
        // Stopped again in the starts that follow, each a step later, then run to its end.
        for (int again = 1; again <= FurtherStops; ++again) runOnce(host, news, again, crash.loss);
        runOnce(host, news, 0);
        EXPECT_EQ(postedAgainOutsideTheWindow(news), std::vector<std::string>{});
        std::map<std::string, int> everyOne;
        for (const auto& [subject, count] : news.received) {
            everyOne[subject] = 1;
            // The others are asked for, and a second copy would be refused.
            if (count > 1) {
                EXPECT_EQ(subject, Subjects[1]);
            }
        }
        EXPECT_EQ(everyOne, once) << host.readFile("TAVO.LOG");
        EXPECT_EQ(platform::listDirectory(host.pathOf("NEWS"), "*.*"), std::vector<std::string>{});
    }
}

}  // namespace
