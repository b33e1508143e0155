// Runs killed at random moments against the real servers, over a link slowed by a delay proxy so
// that every kill finds a transfer under way, natively and under wine (where the kill ends the
// Windows program itself). After the kills a last run goes to its end, and then: what came in is
// in the host's spool exactly once, what went out reached the mailbox or the group, and no partial
// file of the agent's is left anywhere the host looks.
//
// The moments come from a seed printed with every failure; QRELAY_KILL_SEED=<seed> repeats a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/Platform.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/e2e/NewsHost.h"
#include "tests/support/TestHost.h"
#include "tests/support/servers/DelayProxy.h"
#include "tests/support/servers/InnServer.h"
#include "tests/support/servers/MailServers.h"
#include "tests/support/servers/Shell.h"

namespace fs = std::filesystem;

namespace {

// 10 ms each way: a run of a few hundred messages lasts seconds, not a blink.
constexpr int OneWayDelayMs = 10;
constexpr int Kills = 5;

// The Message-ID header lines of a text, counted.
std::map<std::string, int> messageIds(const std::string& text) {
    std::map<std::string, int> counts;
    const std::string key = "\nMessage-ID: ";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        std::size_t start = at + key.size();
        ++counts[text.substr(start, text.find('\n', start) - start)];
    }
    return counts;
}

// The expected IDs that do not occur exactly once, with their counts: empty when all do.
std::string notExactlyOnce(const std::vector<std::string>& expected, const std::map<std::string, int>& counts) {
    std::string wrong;
    for (const std::string& id : expected) {
        auto found = counts.find(id);
        int count = found == counts.end() ? 0 : found->second;
        if (count != 1) wrong += id + " x" + std::to_string(count) + "\n";
    }
    return wrong;
}

// The files of the agent's own that only a run cut short leaves: spool files and replaced files
// under their partial names, the outgoing spool's notes and rewrites, and the posting marks.
std::vector<std::string> partialFiles(const std::string& directory) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::toupper);
        // A news worker's partial spool files carry its slot: ".T03" and up.
        const bool newsPartial = extension.size() == 4 && extension[1] == 'T' && std::isdigit(extension[2]) &&
                                 std::isdigit(extension[3]);
        if (extension == ".TMP" || newsPartial || extension == ".OUP" || extension == ".SNT" ||
            extension.starts_with(".~"))
            found.push_back(entry.path().filename().string());
    }
    return found;
}

std::string numbered(const std::string& what, int number) { return what + " " + std::to_string(number); }

// One protocol's part: the servers and the host installation it needs, and what must hold once the
// runs have come to their end.
class KillScenario {
public:
    virtual ~KillScenario() = default;
    // Empty when the servers run and the work is laid out; otherwise why not.
    virtual std::string ready() const = 0;
    virtual const TestHost& host() const = 0;
    virtual std::string arguments() const = 0;
    // The log line after which the transfer is under way.
    virtual std::string underWay() const = 0;
    // Directories of the host with the agent's spool files (the host directory itself is looked at too).
    virtual std::vector<std::string> spools() const = 0;
    // Called before every run.
    virtual void beforeRun() {}
    // Called after each kill that found the program running.
    virtual void killed() {}
    // After the last run's end: the exactly-once checks.
    virtual void checkEnd() = 0;
};

// POP3 against dovecot: a mailbox of small messages, kept on the server or deleted there.
class Pop3Scenario : public KillScenario {
public:
    Pop3Scenario(Target, bool keep) : keep_(keep) {
        if (!dovecot_.started()) return;
        std::vector<std::string> messages;
        for (int number = 1; number <= Count; ++number) {
            ids_.push_back("<" + std::to_string(number) + ".pop3@example.net>");
            messages.push_back("From: Ann Sender <ann@example.net>\nTo: reader@example.net\nSubject: " +
                               numbered("message", number) + "\nMessage-ID: " + ids_.back() + "\n\nBody of " +
                               numbered("message", number) + ".\n");
        }
        dovecot_.deliverAll("ann", messages);
        host_.writeFile("SPOOL/.keep", "");
        host_.removeFile("SPOOL/.keep");
        host_.configure("MAIN.BFG", {"Pop3Server=127.0.0.1", "Pop3Port=" + std::to_string(proxy_.port()),
                                     "Pop3User=ann", "Pop3Pass=secret", keep ? "Pop3Keep=Y" : "Pop3Keep=N",
                                     "Pop3TimeOut=20", "Pop3Envelope=reader@example.net"});
    }
    std::string ready() const override {
        if (!dovecot_.started()) return "no private dovecot: " + dovecot_.startError();
        return proxy_.port() == 0 ? "no delay proxy" : "";
    }
    const TestHost& host() const override { return host_; }
    std::string arguments() const override { return "MAIN.BFG /NOSMTP /NONEWS"; }
    std::string underWay() const override { return "POP3 Connection established"; }
    std::vector<std::string> spools() const override { return {"SPOOL"}; }
    void checkEnd() override {
        std::vector<std::string> files = platform::listDirectory(host_.pathOf("SPOOL"), "M????.MSG");
        std::string all;
        for (const std::string& name : files) all += host_.readFile("SPOOL/" + name);
        EXPECT_EQ(notExactlyOnce(ids_, messageIds("\n" + all)), "");
        EXPECT_EQ(files.size(), ids_.size());
        EXPECT_EQ(dovecot_.messageCount("ann"), keep_ ? Count : 0);
    }

private:
    static constexpr int Count = 300;
    bool keep_;
    Dovecot dovecot_{{"ann:secret"}};
    DelayProxy proxy_{dovecot_.port(), OneWayDelayMs};
    TestHost host_{HostKind::Brightwell2};
    std::vector<std::string> ids_;
};

// SMTP against postfix: batch files of several messages and single-message files. A message
// reaches the mailbox once more only for each kill that fell between the server's acceptance of it
// and the agent's note of that acceptance. Each acceptance is noted before the next command, so a
// kill catches one message at most.
class SmtpScenario : public KillScenario {
public:
    explicit SmtpScenario(Target) {
        if (!postfix_.started()) return;
        for (const char* directory : {"OUT", "IN"}) {
            host_.writeFile(std::string(directory) + "/.keep", "");
            host_.removeFile(std::string(directory) + "/.keep");
        }
        // Files go in name order, single-message and batch files by turns. Single-message files
        // go only along with a batch file, so the last file is one.
        for (int file = 1; file <= 2 * Pairs; ++file) {
            const std::string name = "OUT/M" + std::to_string(1000 + file);
            if (file % 2 == 1) {
                host_.writeFile(name + ".EML", "From ann@example.net Sat Dec 12 10:00:00 2026\n" + header() + "\nHello.\n");
                continue;
            }
            std::string text = "HELO ann.example.net\n";
            for (int message = 0; message < BatchSize; ++message) text += batchMessage();
            host_.writeFile(name + ".OUT", text + "QUIT\n");
        }
        host_.configure("MAIN.BFG", {"SmtpServer=127.0.0.1", "SmtpPort=" + std::to_string(proxy_.port()),
                                     "SmtpSpool=OUT", "SmtpTimeOut=20", "Pop3Spool=IN", "SmtpAuth=N"});
    }
    std::string ready() const override {
        if (!dovecot_.started()) return "no private dovecot: " + dovecot_.startError();
        if (!postfix_.started()) return "no private postfix: " + postfix_.startError();
        return proxy_.port() == 0 ? "no delay proxy" : "";
    }
    const TestHost& host() const override { return host_; }
    std::string arguments() const override { return "MAIN.BFG /NOPOP3 /NONEWS"; }
    std::string underWay() const override { return "SMTP Connection established"; }
    std::vector<std::string> spools() const override { return {"OUT", "IN"}; }
    // Single-message files go only along with a batch file (and after the batch files): when a
    // kill left only single-message files, the host has written a batch file once more.
    void beforeRun() override {
        if (!platform::listDirectory(host_.pathOf("OUT"), "M????.OUT").empty() ||
            platform::listDirectory(host_.pathOf("OUT"), "*.EML").empty())
            return;
        host_.writeFile("OUT/M" + std::to_string(2000 + ++addedBatches_) + ".OUT",
                        "HELO ann.example.net\n" + batchMessage() + "QUIT\n");
    }
    void killed() override { deliveredBy_.push_back(settledDeliveries()); }
    void checkEnd() override {
        EXPECT_TRUE(fs::is_empty(host_.pathOf("OUT")));
        EXPECT_TRUE(fs::is_empty(host_.pathOf("IN")));   // no error mail: nothing was refused
        std::map<std::string, int> delivered = settledDeliveries();
        // What each kill caught: messages its run delivered that went once more later.
        std::map<std::string, int> caughtBy, before;
        int caught = 0;
        for (std::size_t kill = 0; kill < deliveredBy_.size(); ++kill) {
            std::vector<std::string> again;
            for (const auto& [id, count] : deliveredBy_[kill])
                if (count > before[id] && delivered[id] > count) again.push_back(id);
            EXPECT_LE(again.size(), 1u) << "kill " << kill + 1 << ": " << testing::PrintToString(again);
            for (const std::string& id : again) ++caughtBy[id];
            caught += static_cast<int>(again.size());
            before = deliveredBy_[kill];
        }
        // Every message arrived, and once more only for each kill that caught it.
        std::string wrong;
        for (const std::string& id : ids_)
            if (delivered[id] != 1 + caughtBy[id])
                wrong += id + " x" + std::to_string(delivered[id]) + ", caught " + std::to_string(caughtBy[id]) + "\n";
        EXPECT_EQ(wrong, "");
        std::cout << "[          ] SMTP: " << caught << " message(s) caught between acceptance and note by "
                  << deliveredBy_.size() << " kill(s)\n";
    }

private:
    // A new message's header, with an ID of its own.
    std::string header() {
        ids_.push_back("<" + std::to_string(ids_.size() + 1) + ".smtp@ann.example.net>");
        return "From: Ann Sender <ann@example.net>\nTo: reader@example.test\nSubject: " +
               numbered("message", static_cast<int>(ids_.size())) + "\nDate: 12 Dec 2026 10:00:00\nMessage-ID: " +
               ids_.back() + "\n";
    }
    std::string batchMessage() {
        return "MAIL FROM:<ann@example.net>\nRCPT TO:<reader@example.test>\nDATA\n" + header() + "\nHello.\n.\n";
    }
    // The mailbox's Message-IDs once postfix has delivered what it took (no change for a second).
    std::map<std::string, int> settledDeliveries() const {
        int count = -1;
        for (int stable = 0, waited = 0; stable < 1000 && waited < 15000; waited += 100) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            int now = dovecot_.messageCount("reader");
            stable = now == count ? stable + 100 : 0;
            count = now;
        }
        std::string all;
        for (const std::string& message : dovecot_.messages("reader")) all += "\n" + message;
        return messageIds(all);
    }

    static constexpr int Pairs = 20, BatchSize = 4;
    Dovecot dovecot_{{"reader:secret"}};
    Postfix postfix_{dovecot_};
    DelayProxy proxy_{postfix_.port(), OneWayDelayMs};
    TestHost host_{HostKind::Brightwell2};
    std::vector<std::string> ids_;
    int addedBatches_ = 0;
    std::vector<std::map<std::string, int>> deliveredBy_;   // after each kill
};

InnServer& sharedInn() {
    static std::unique_ptr<InnServer> server = std::make_unique<InnServer>(std::vector<std::string>{"ann:secret"});
    return *server;
}

// News against INN: a few groups fetched, and articles posted in the same runs.
class NewsScenario : public KillScenario {
public:
    explicit NewsScenario(Target target) : suffix_(target == Target::Win32 ? ".w" : ".n") {
        if (!sharedInn().started()) return;
        std::string subscriptions;
        for (int group = 1; group <= Groups; ++group) {
            std::string name = uniqueGroup("g" + std::to_string(group)) + suffix_;
            groups_.push_back(name);
            if (!sharedInn().newGroup(name)) return;
            std::vector<std::string> articles;
            for (int number = 1; number <= PerGroup; ++number) {
                fetchedIds_.push_back("<" + std::to_string(number) + "." + name + "@example.net>");
                articles.push_back(newsArticle(fetchedIds_.back(), name, numbered("article", number)));
            }
            if (!sharedInn().post(articles)) return;
            subscriptions += name + " 0\r\n";
        }
        postGroup_ = uniqueGroup("posted") + suffix_;
        if (!sharedInn().newGroup(postGroup_)) return;
        news_.configure("MAIN.BFG", proxy_.port(), {"NntpList=N"});
        news_.host.writeFile("MAIN.RC", subscriptions);
        for (int number = 1; number <= Posted; ++number) {
            postedIds_.push_back("<" + std::to_string(number) + "." + postGroup_ + "@example.net>");
            news_.host.writeFile("SPOOL/n" + std::to_string(1000 + number) + ".OUT",
                                 outgoingArticle(postedIds_.back(), postGroup_, numbered("posted", number)));
        }
        laidOut_ = true;
    }
    std::string ready() const override {
        if (!sharedInn().started()) return "no private INN: " + sharedInn().startError();
        if (!laidOut_) return "the groups could not be made";
        return proxy_.port() == 0 ? "no delay proxy" : "";
    }
    const TestHost& host() const override { return news_.host; }
    std::string arguments() const override { return "MAIN.BFG /NOPOP3 /NOSMTP"; }
    std::string underWay() const override { return "NNTP Connection established"; }
    std::vector<std::string> spools() const override { return {"SPOOL"}; }
    void checkEnd() override {
        std::string fetched;
        for (const std::string& article : news_.articles()) fetched += "\n" + article;
        EXPECT_EQ(notExactlyOnce(fetchedIds_, messageIds(fetched)), "");
        EXPECT_EQ(news_.articles().size(), fetchedIds_.size());
        std::string pointers;
        for (const std::string& name : groups_) pointers += name + " " + std::to_string(PerGroup) + "\r\n";
        EXPECT_EQ(news_.host.readFile("MAIN.RC"), pointers);
        EXPECT_TRUE(news_.files("SPOOL", "n????.OUT").empty()) << news_.log();

        // The posting group, read by a host of its own, holds every posted article once.
        NewsHost reader;
        reader.configure("MAIN.BFG", sharedInn().port(), {"NntpList=N"});
        reader.host.writeFile("MAIN.RC", postGroup_ + " 0\r\n");
        EXPECT_EQ(reader.run(Target::Native, "MAIN.BFG").exitCode, 0) << reader.log();
        std::string posted;
        for (const std::string& article : reader.articles()) posted += "\n" + article;
        EXPECT_EQ(notExactlyOnce(postedIds_, messageIds(posted)), "");
    }

private:
    static constexpr int Groups = 3, PerGroup = 100, Posted = 30;
    std::string suffix_;
    DelayProxy proxy_{sharedInn().port(), OneWayDelayMs};
    NewsHost news_;
    std::vector<std::string> groups_, fetchedIds_, postedIds_;
    std::string postGroup_;
    bool laidOut_ = false;
};

struct KillCase {
    const char* name;
    std::function<std::unique_ptr<KillScenario>(Target)> make;
    int windowMs;   // the kill falls this long at most after the transfer got under way (a run
                    // takes some 250 ms for POP3, 4 s for SMTP and news over the slowed link)
};

void PrintTo(const KillCase& row, std::ostream* out) { *out << row.name; }

const KillCase killCases[] = {
    {"Pop3KeptOnTheServer", [](Target target) { return std::make_unique<Pop3Scenario>(target, true); }, 120},
    {"Pop3DeletedOnTheServer", [](Target target) { return std::make_unique<Pop3Scenario>(target, false); }, 200},
    {"Smtp", [](Target target) { return std::make_unique<SmtpScenario>(target); }, 1200},
    {"News", [](Target target) { return std::make_unique<NewsScenario>(target); }, 1500},
};

unsigned killSeed() {
    if (const char* given = std::getenv("QRELAY_KILL_SEED")) return static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    return std::random_device{}();
}

// Polls the log from offset on for text, while the program runs; true when it appeared.
bool awaitLogLine(const TestHost& host, std::size_t offset, const std::string& text, StartedAgent& agent) {
    for (int waited = 0; waited < 60000; waited += 20) {
        std::string log = host.readFile("LOG/TAVO.LOG");
        if (log.size() > offset && log.find(text, offset) != std::string::npos) return true;
        if (!agent.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class KilledRuns : public testing::TestWithParam<std::tuple<Target, KillCase>> {};

TEST_P(KilledRuns, EverythingArrivesOnceAndNoPartialFileStays) {
    const auto& [target, row] = GetParam();
    SKIP_UNLESS_BUILT(target);
    std::unique_ptr<KillScenario> scenario = row.make(target);
    ASSERT_EQ(scenario->ready(), "");
    const TestHost& host = scenario->host();
    const unsigned seed = killSeed();
    SCOPED_TRACE("QRELAY_KILL_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);

    int landed = 0;
    for (int kill = 0; kill < Kills; ++kill) {
        const std::size_t logStart = host.readFile("LOG/TAVO.LOG").size();
        scenario->beforeRun();
        StartedAgent agent(host, target, scenario->arguments());
        ASSERT_TRUE(agent.started());
        if (!awaitLogLine(host, logStart, scenario->underWay(), agent)) break;   // ended before: nothing left to cut
        const int delayMs = std::uniform_int_distribution<int>(0, row.windowMs)(random);
        for (int waited = 0; waited < delayMs && agent.running(); waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The process is the program itself (comm holds 15 characters at most).
        const std::string program = fs::path(programFile(target, "Q-RELAY")).filename().string().substr(0, 15);
        const std::string name = agent.processName();
        if (!agent.kill()) break;
        EXPECT_EQ(name, program);
        ++landed;
        scenario->killed();
    }
    std::cout << "[          ] " << landed << " kill(s) in a running transfer, seed " << seed << "\n";
    // The windows are a fraction of a run's length here, so most kills land; a run that ended
    // before its kill leaves nothing for the next.
    EXPECT_GE(landed, 1) << "the runs end too soon for the kills";

    scenario->beforeRun();
    RunResult last = runAgent(host, target, scenario->arguments());
    std::string log = host.readFile("LOG/TAVO.LOG");
    EXPECT_EQ(last.exitCode, 0) << log.substr(std::min(log.rfind("----------"), log.size()));
    scenario->checkEnd();
    std::vector<std::string> left = partialFiles(host.path());
    for (const std::string& spool : scenario->spools())
        for (const std::string& name : partialFiles(host.pathOf(spool))) left.push_back(spool + "/" + name);
    EXPECT_EQ(left, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Protocols, KilledRuns, testing::Combine(testing::ValuesIn(allTargets()), testing::ValuesIn(killCases)),
                         [](const testing::TestParamInfo<std::tuple<Target, KillCase>>& row) {
                             return targetName(std::get<0>(row.param)) + std::get<1>(row.param).name;
                         });

}  // namespace
