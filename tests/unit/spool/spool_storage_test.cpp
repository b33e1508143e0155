// The spool-file seam with each step failed in turn: a spool file is either complete under its
// final name or not visible to the host at all, and the failure is reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/LogFiles.h"
#include "platform/Platform.h"
#include "spool/SpoolFile.h"
#include "tests/support/FaultySpoolStorage.h"
#include "tests/support/TestHost.h"

namespace {

using Step = FaultySpoolStorage::Step;

// One agent, host directory, log and storage per row, so that no row sees another's files or lines.
struct SpoolFixture {
    SpoolFixture() {
        agent.programDir = host.path();
        agent.spoolStorage = &storage;
        openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
        EXPECT_TRUE(platform::makeDirectory(host.pathOf("SPOOL")));
        directory = host.pathOf("SPOOL") + "\\";
    }
    std::vector<std::string> names() const { return platform::listDirectory(host.pathOf("SPOOL"), "*.*"); }
    std::string log() {
        closeLogFiles(agent);
        return host.readFile("TAVO.LOG");
    }

    TestHost host;
    AgentState agent;
    FaultySpoolStorage storage;
    std::string directory;
};

std::string messageLine(int number) { return "line " + std::to_string(number) + " of a message that is long enough"; }
constexpr int MessageLines = 20000;   // more than one write block

// Writes one message and finishes it, alone (flushed before the rename) or as part of a batch
// (flushed by the writer afterwards).
int writeMessage(SpoolFixture& fixture, std::vector<std::string>* batch) {
    SpoolFile file = createSpoolFile(fixture.agent, fixture.directory, "M", ".MSG", Pop3Slot);
    if (!file.isOpen())
        return 0;
    for (int line = 0; line < MessageLines; ++line)
        file.writeLine(messageLine(line));
    return finishSpoolFile(fixture.agent, file, Pop3Slot, batch);
}

std::string wholeMessage() {
    std::string text;
    for (int line = 0; line < MessageLines; ++line)
        text += messageLine(line) + "\n";
    return text;
}

TEST(SpoolStorage, EveryFailedStepLeavesNoHalfFileVisible) {
    const struct {
        const char* name;
        std::vector<Step> failing;
        bool batch;
        std::vector<std::string> visible;   // what the host can see afterwards
    } cases[] = {
        {"nothing fails", {}, false, {"M0000.MSG"}},
        {"create", {Step::Create}, false, {}},
        {"first write", {Step::Write}, false, {}},
        {"rename", {Step::Rename}, false, {}},
        {"flush of a single file", {Step::Flush}, false, {}},
        // The batch is flushed by its writer later: the rename is what the file needs now.
        {"flush of a batch file", {Step::Flush}, true, {"M0000.MSG"}},
        // The partial file cannot be removed: it stays, but under a name the host never imports.
        {"rename and then remove", {Step::Rename, Step::Remove}, false, {"M0000.TMP"}},
        {"write and then remove", {Step::Write, Step::Remove}, true, {"M0000.TMP"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpoolFixture fixture;
        for (Step step : c.failing)
            fixture.storage.failAt(step);
        std::vector<std::string> batch;
        int finished = writeMessage(fixture, c.batch ? &batch : nullptr);
        const bool complete = !c.visible.empty() && c.visible[0] == "M0000.MSG";
        EXPECT_EQ(finished, complete ? 1 : 0);
        EXPECT_EQ(fixture.names(), c.visible);
        std::string log = fixture.log();
        EXPECT_EQ(log.find("Error Spoolfile: ") != std::string::npos, !complete) << log;
        if (complete) {
            EXPECT_EQ(fixture.host.readFile("SPOOL/M0000.MSG"), wholeMessage());
            const std::vector<std::vector<std::string>> singleFlush = {{fixture.directory + "M0000.TMP"}};
            EXPECT_EQ(fixture.storage.flushes(), c.batch ? std::vector<std::vector<std::string>>{} : singleFlush);
        }
    }
}

// A failed step is not the end: the next message of the same writer takes the same number again.
TEST(SpoolStorage, NextFileAfterAFailureIsWrittenNormally) {
    for (Step step : FaultySpoolStorage::AllSteps) {
        SCOPED_TRACE(stepName(step));
        SpoolFixture fixture;
        fixture.storage.failAt(step, 1);
        // A removal happens only after another failure, so failing it alone changes nothing.
        const bool firstFails = step != Step::Remove;
        EXPECT_EQ(writeMessage(fixture, nullptr), firstFails ? 0 : 1);
        fixture.storage.failAt(step, 0);
        EXPECT_EQ(writeMessage(fixture, nullptr), 1);
        const std::vector<std::string> expected =
            firstFails ? std::vector<std::string>{"M0000.MSG"} : std::vector<std::string>{"M0000.MSG", "M0001.MSG"};
        EXPECT_EQ(fixture.names(), expected);
    }
}

}  // namespace
