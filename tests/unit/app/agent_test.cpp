/*
 * Runs runAgent with fake worker, gate, base and screen entry points that write what they see into
 * a shared Record, then checks which events happened, their order, the slot layout, the exit code
 * and the closing lines of the log. The fixture points the global record at its own Record for the
 * test's lifetime and configures a host with a main configuration, so the fakes, plain function
 * pointers, can reach it. Later suites check argument normalisation, option parsing and the rate
 * text apart from a run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "console/ConsoleThread.h"
#include "app/Agent.h"
#include "console/RateText.h"
#include "core/AgentState.h"
#include "core/Text.h"
#include "nntp/PostingWorker.h"
#include "platform/Platform.h"
#include "tests/support/TestHost.h"

namespace {

// What the plugged-in parts saw, in the order they saw it. Parts are plain function pointers, so
// the record lives here.
struct Record {
    // The fakes can be called by workers running at the same time, so every append to events is
    // taken under this lock.
    std::mutex mutex;
    std::vector<std::string> events;
    // Returned by fakeGate; 0 makes the run start no SMTP worker, as the closed-gate test shows.
    int gateAnswer = 1;
    // The news slot whose fake sets its failed flag; -1 matches no slot.
    int failingSlot = -1;

    void add(std::string event) {
        std::lock_guard<std::mutex> hold(mutex);
        events.push_back(std::move(event));
    }
};
// Set by the fixture's constructor and cleared by its destructor; the fakes use it without a
// check, so they may only run inside a test.
Record* record = nullptr;
using WorkerEntryForTest = void (*)(AgentState&, int slot);

void fakePop3(AgentState&, int slot) { record->add("pop3 " + std::to_string(slot)); }
void fakeNews(AgentState& agent, int slot) {
    // Records the slot's configuration name, so a test can tell which file went to which slot.
    record->add("news " + std::to_string(slot) + " " + agent.slots[static_cast<std::size_t>(slot)].configName.get());
    if (slot == record->failingSlot) agent.slots[static_cast<std::size_t>(slot)].failed = 1;
}
void fakeSmtp(AgentState& agent, int slot) {
    // Records smtpRunning as the worker sees it: the tests expect 1 in the SMTP worker and 0 in
    // the posting worker.
    record->add("smtp " + std::to_string(slot) + " running " + std::to_string(agent.smtpRunning.load()));
}
void fakePosting(AgentState& agent, int slot) {
    record->add("posting " + std::to_string(slot) + " running " + std::to_string(agent.smtpRunning.load()));
}
int fakeGate(AgentState&) {
    record->add("gate");
    return record->gateAnswer;
}
void fakeLoadBases(AgentState&) { record->add("load bases"); }
void fakeSaveBases(AgentState& agent) {
    bool workerActive = false;
    // Any active thread in slots 1 and up marks the save as made while a worker still runs; the
    // tests never expect that suffix.
    for (int slot = 1; slot < SlotCount; ++slot) workerActive |= agent.slots[static_cast<std::size_t>(slot)].thread.isActive();
    record->add(std::string("save bases") + (workerActive ? " while a worker runs" : ""));
}
void fakeSaveScreen(AgentState& agent) {
    // The suffix appears only if the console thread had started, so the plain event shows the
    // screen was saved before the console.
    record->add(std::string("save screen") + (agent.slots[ConsoleSlot].thread.started() ? " after console start" : ""));
}
void fakeRestoreScreen(AgentState& agent) {
    // The tests expect 1 here, showing the screen is restored only after the console has stopped.
    record->add("restore screen, console stopped " + std::to_string(agent.consoleStopped.load()));
}

class AgentRunTest : public testing::Test {
protected:
    // inHost is built from host.path(), which works because host is declared before inHost and so
    // is constructed first.
    AgentRunTest() : inHost(host.path()) {
        record = &seen;
        parts.consoleMain = consoleMain;
        parts.pop3WorkerMain = fakePop3;
        parts.newsWorkerMain = fakeNews;
        parts.smtpWorkerMain = fakeSmtp;
        parts.postingWorkerMain = fakePosting;
        parts.smtpStartGate = fakeGate;
        parts.loadBases = fakeLoadBases;
        parts.saveBases = fakeSaveBases;
        parts.saveScreen = fakeSaveScreen;
        parts.restoreScreen = fakeRestoreScreen;
        host.configure("MAIN.BFG", {"Pop3Server=pop.example"});
    }
    ~AgentRunTest() override { record = nullptr; }

    int run(std::string_view arguments) {
        // The command line is the host's program path, "Q-RELAY" and the arguments; the arguments
        // are also passed on their own.
        return runAgent(agent, parts, host.path() + "Q-RELAY " + std::string(arguments), arguments);
    }

    bool saw(std::string_view event) const {
        return std::find(seen.events.begin(), seen.events.end(), event) != seen.events.end();
    }
    std::ptrdiff_t positionOf(std::string_view event) const {
        // A missing event gives events.size(), so an order check fails when its earlier event is
        // missing.
        return std::find(seen.events.begin(), seen.events.end(), event) - seen.events.begin();
    }
    std::size_t countStarting(std::string_view prefix) const {
        return static_cast<std::size_t>(std::count_if(seen.events.begin(), seen.events.end(),
                                                      [prefix](const std::string& e) { return e.starts_with(prefix); }));
    }
    std::string log() const { return host.readFile("LOG/TAVO.LOG"); }
    void expectRunEnded() const {
        std::string text = log();
        // The end line is 18 characters long, so end + 18 equal to the log size means it is the
        // log's last line.
        std::size_t end = text.rfind("  BWAGENT  : END\r\n");
        ASSERT_NE(end, std::string::npos) << text;
        EXPECT_EQ(end + 18, text.size()) << text;
        // The 36-character Cps line plus the 10-character head of the END line make 46, so the Cps
        // line must come right before it.
        EXPECT_EQ(text.rfind("  BWAGENT  : No Cps-Info available\r\n", end), end - 46) << text;
    }

    TestHost host{HostKind::Brightwell2};
    CurrentDirectoryScope inHost;
    Record seen;
    AgentParts parts;
    AgentState agent;
};

TEST_F(AgentRunTest, EveryWorkerStartsInItsSlotInTheFixedOrder) {
    EXPECT_EQ(run("MAIN.BFG NEWS2.BFG NEWS3.BFG"), 0);

    for (const char* event : {"save screen", "load bases", "pop3 1", "news 3 MAIN.BFG", "news 4 NEWS2.BFG",
                              "news 5 NEWS3.BFG", "gate", "smtp 2 running 1", "posting 2 running 0", "save bases",
                              "restore screen, console stopped 1"})
        EXPECT_TRUE(saw(event)) << event;
    // Exactly 11 events: no worker ran twice and nothing else was called.
    EXPECT_EQ(seen.events.size(), 11u);
    // These orders hold whatever the scheduler does: each later step waits for the earlier one.
    EXPECT_LT(positionOf("load bases"), positionOf("pop3 1"));
    EXPECT_LT(positionOf("smtp 2 running 1"), positionOf("posting 2 running 0"));
    EXPECT_EQ(seen.events.back(), "restore screen, console stopped 1");
    // threadCount is newsConfigCount + 2 here: 3 news slots plus POP3 and SMTP give 5; nine names
    // below give 7 + 2 = 9.
    EXPECT_EQ(agent.threadCount, 5);
    EXPECT_EQ(agent.newsConfigCount, 3);
    expectRunEnded();
}

TEST_F(AgentRunTest, NineNamesGiveSevenNewsSlotsAndOneWarning) {
    // Nine names exceed the seven news slots, so N8.BFG and N9.BFG get no worker.
    EXPECT_EQ(run("MAIN.BFG N2.BFG N3.BFG N4.BFG N5.BFG N6.BFG N7.BFG N8.BFG N9.BFG"), 0);
    EXPECT_EQ(agent.newsConfigCount, 7);
    EXPECT_EQ(agent.threadCount, 9);
    EXPECT_EQ(countStarting("news "), 7u);
    EXPECT_TRUE(saw("news 3 MAIN.BFG"));
    for (int i = 2; i <= 7; ++i)
        EXPECT_TRUE(saw("news " + std::to_string(i + 2) + " N" + std::to_string(i) + ".BFG")) << i;
    std::string text = log();
    std::size_t warning = text.find("? ");
    ASSERT_NE(warning, std::string::npos);
    // "? " opens the warning line and its message part starts 10 characters later, the head length
    // used in expectRunEnded.
    EXPECT_EQ(text.find("  BWAGENT  : Too many threads (maximal 7 Threads)\r\n", warning), warning + 10) << text;
    // The first "Too many threads" lies 23 characters past the warning's start, so searching from
    // 40 on finds only a second warning.
    EXPECT_EQ(text.find("Too many threads", warning + 40), std::string::npos) << text;
}

TEST_F(AgentRunTest, NoNewsLeavesNewsSlotsDisabledAndStartsNoPosting) {
    EXPECT_EQ(run("MAIN.BFG B.BFG C.BFG /NONEWS"), 0);
    EXPECT_TRUE(saw("pop3 1"));
    EXPECT_TRUE(saw("smtp 2 running 1"));
    EXPECT_EQ(countStarting("news "), 0u);
    EXPECT_EQ(countStarting("posting "), 0u);
    // /NONEWS marks the slots of the three given configurations "disabled" and leaves slot 6, past
    // them, with an empty server name.
    for (int slot = 3; slot <= 5; ++slot) EXPECT_EQ(agent.slots[static_cast<std::size_t>(slot)].serverName.get(), "disabled");
    EXPECT_EQ(agent.slots[6].serverName.get(), "");
}

TEST_F(AgentRunTest, ClosedGateStartsNoSmtpWorkerButStillThePostingWorker) {
    // fakeGate now returns 0 for the whole run.
    seen.gateAnswer = 0;
    EXPECT_EQ(run("MAIN.BFG"), 0);
    EXPECT_TRUE(saw("gate"));
    EXPECT_EQ(countStarting("smtp "), 0u);
    EXPECT_TRUE(saw("posting 2 running 0"));
}

// The real posting worker waits for the settings of every news slot; news workers that publish
// none (the fake ends at once, a missing one never runs) must release it when they end.
TEST_F(AgentRunTest, NewsWorkersEndingWithoutSettingsReleaseThePostingWorker) {
    // One pass with news fakes that end at once and one with no news worker at all, both with the
    // real posting worker.
    for (WorkerEntryForTest newsWorker : {WorkerEntryForTest(fakeNews), WorkerEntryForTest(nullptr)}) {
        SCOPED_TRACE(newsWorker ? "news workers that end at once" : "no news worker");
        AgentState fresh;
        parts.newsWorkerMain = newsWorker;
        parts.postingWorkerMain = postingWorkerMain;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(runAgent(fresh, parts, host.path() + "Q-RELAY", "MAIN.BFG TWO.BFG"), 0);
        // The start-up pause this replaces lasted 6 s for two configurations.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        // The real posting worker's state after the run: phase 1 and this text in the SMTP slot.
        EXPECT_EQ(fresh.postingPhase, 1);
        EXPECT_EQ(fresh.slots[SmtpSlot].infoText.get(), "Reading configuration");
    }
}

TEST_F(AgentRunTest, MissingMainConfigurationStartsNoWorkerButEndsTheRunProperly) {
    // Only MAIN.BFG is configured in the host, so the main configuration NONE.BFG is missing.
    EXPECT_EQ(run("NONE.BFG OTHER.BFG"), 0);
    EXPECT_EQ(countStarting("pop3 "), 0u);
    EXPECT_EQ(countStarting("news "), 0u);
    EXPECT_EQ(countStarting("gate"), 0u);
    EXPECT_EQ(countStarting("posting "), 0u);
    EXPECT_TRUE(saw("load bases"));
    EXPECT_TRUE(saw("save bases"));
    EXPECT_TRUE(saw("restore screen, console stopped 1"));
    std::string text = log();
    EXPECT_NE(text.find("  BWAGENT#1: Error: Configurationfile 'NONE.BFG' not found!\r\n"), std::string::npos) << text;
    expectRunEnded();
}

TEST_F(AgentRunTest, ExitCodeComesFromTheFailedFlagsOfTheUsedSlots) {
    struct ExitCase {
        int failingSlot;
        int presetSlot;
        int expected;
    };
    // Slots beyond newsConfigCount + 2 do not count, whatever their flags say.
    const ExitCase cases[] = {{-1, -1, 0}, {4, -1, 1}, {3, -1, 1}, {-1, 10, 0}, {-1, 5, 0}, {-1, 2, 1}};
    for (const ExitCase& c : cases) {
        AgentState fresh;
        // failingSlot stays set in the shared record across cases; each case sets it again before
        // its run.
        seen.failingSlot = c.failingSlot;
        if (c.presetSlot >= 0) fresh.slots[static_cast<std::size_t>(c.presetSlot)].failed = 1;
        EXPECT_EQ(runAgent(fresh, parts, host.path() + "Q-RELAY", "MAIN.BFG TWO.BFG"), c.expected)
            << "failing " << c.failingSlot << ", preset " << c.presetSlot;
    }
}

// A signal arriving while the workers run: stands in for the platform's request.
std::atomic<bool> signalArrived{false};
// The name is reported only once the POP3 fake has set signalArrived.
std::string_view fakeEndRequestName() { return signalArrived ? "SIGTERM" : ""; }
void pop3ThatIsSignalled(AgentState& agent, int slot) {
    signalArrived = true;
    // Bounded, so that a broken watch fails the test instead of hanging it.
    for (int waited = 0; agent.exitRequested == 0 && waited < 10000; waited += 10) platform::sleepMs(10);
    record->add("pop3 " + std::to_string(slot) + " exit requested " + std::to_string(agent.exitRequested.load()));
}

TEST_F(AgentRunTest, AnEndRequestedFromOutsideEndsTheRunLikeEscapeWithTheBasesSaved) {
    // The flag is global and outlives the test, so it is cleared before and after the run.
    signalArrived = false;
    parts.pop3WorkerMain = pop3ThatIsSignalled;
    parts.endRequestName = fakeEndRequestName;
    EXPECT_EQ(run("MAIN.BFG"), 0);
    signalArrived = false;

    EXPECT_TRUE(saw("pop3 1 exit requested 1"));
    EXPECT_TRUE(saw("save bases"));
    // The worker saw the exit request before the bases were saved, as escape would end it.
    EXPECT_LT(positionOf("pop3 1 exit requested 1"), positionOf("save bases"));
    EXPECT_EQ(seen.events.back(), "restore screen, console stopped 1");
    std::string text = log();
    EXPECT_NE(text.find("End requested by the system (SIGTERM)"), std::string::npos) << text;
    expectRunEnded();
}

TEST_F(AgentRunTest, AProgramWithoutWorkersRunsToTheEnd) {
    // A default AgentParts plugs in no part at all; the run must still write its end lines.
    AgentParts nothing;
    EXPECT_EQ(runAgent(agent, nothing, host.path() + "Q-RELAY", "MAIN.BFG NEWS.BFG"), 0);
    expectRunEnded();
}

TEST(ArgumentTest, TwoBlanksBecomeOneInOnePass) {
    struct NormaliseCase {
        const char* given;
        const char* expected;
    };
    // Pairs of blanks are replaced left to right without revisiting: three blanks become two, four
    // become two, five become three; blanks at either end go.
    const NormaliseCase cases[] = {
        {"  MAIN.BFG  ", "MAIN.BFG"}, {"A.BFG  B.BFG", "A.BFG B.BFG"}, {"A.BFG   B.BFG", "A.BFG  B.BFG"},
        {"A.BFG    B.BFG", "A.BFG  B.BFG"}, {"A.BFG     B.BFG", "A.BFG   B.BFG"}, {"", ""}, {"   ", ""},
    };
    for (const NormaliseCase& c : cases) EXPECT_EQ(normaliseArguments(c.given), c.expected) << "'" << c.given << "'";
}

TEST(ArgumentTest, OptionsAnywhereInAnyCaseAndNamesBeforeTheFirstSlash) {
    struct OptionCase {
        const char* arguments;
        const char* names;
        int pop3, statisticOnly, smtp, news, posting;
    };
    // Names are what comes before the first slash without trailing blanks; options may follow a
    // name with no blank, in any case; /OpenPop3Only keeps POP3 on and sets statistic-only;
    // /NoNntp turns news off like /NONEWS; the unknown /X changes nothing.
    const OptionCase cases[] = {
        {"MAIN.BFG", "MAIN.BFG", 1, 0, 1, 1, 1},
        {"MAIN.BFG /nosmtp", "MAIN.BFG", 1, 0, 0, 1, 1},
        {"A.BFG B.BFG/NOPOST", "A.BFG B.BFG", 1, 0, 1, 1, 0},
        {"/NoPop3", "", 0, 0, 1, 1, 1},
        {"MAIN.BFG /OpenPop3Only /NoNntp", "MAIN.BFG", 1, 1, 1, 0, 1},
        {"MAIN.BFG /nonews", "MAIN.BFG", 1, 0, 1, 0, 1},
        {"MAIN.BFG /NOPOP3/NOSMTP/NONEWS/NOPOST", "MAIN.BFG", 0, 0, 0, 0, 0},
        {"MAIN.BFG /X", "MAIN.BFG", 1, 0, 1, 1, 1},
    };
    for (const OptionCase& c : cases) {
        AgentState agent;
        applyOptions(agent, c.arguments);
        EXPECT_EQ(configurationNames(c.arguments), c.names) << c.arguments;
        EXPECT_EQ(agent.pop3Enabled, c.pop3) << c.arguments;
        EXPECT_EQ(agent.pop3StatisticOnly, c.statisticOnly) << c.arguments;
        EXPECT_EQ(agent.smtpEnabled, c.smtp) << c.arguments;
        EXPECT_EQ(agent.newsEnabled, c.news) << c.arguments;
        EXPECT_EQ(agent.postingEnabled, c.posting) << c.arguments;
    }
}

TEST(CpsTextTest, RateRightAlignedOrBlankOrEmpty) {
    struct CpsCase {
        std::uint32_t totalBytes;
        double startTime, now;
        const char* expected;
    };
    // Low rates give 27 blanks and an interval of 3 s an empty text; the elapsed time counts whole
    // seconds (110.4 - 100 gives 10, so 1234567 bytes make 123456 cps), the width of 27 grows to
    // fit 28 characters, and from 86390 to 10 the elapsed time is 20 s, giving 5000 cps.
    const CpsCase cases[] = {
        {5000, 100, 200, "                           "},
        {100000, 0, 200, "                           "},
        {100000, 100, 103, ""},
        {100000, 100, 110, "         100 kB / 10000 cps"},
        {1234567, 100, 110.4, "      1,234 kB / 123456 cps"},
        {4000000000u, 100, 140, "4,000,000 kB / 100000000 cps"},
        // Past midnight the clock starts again at 0.
        {100000, 86390, 10, "          100 kB / 5000 cps"},
    };
    for (const CpsCase& c : cases) EXPECT_EQ(cpsText(c.totalBytes, c.startTime, c.now), c.expected) << c.totalBytes;
}

}  // namespace
