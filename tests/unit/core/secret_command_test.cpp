// Secrets from a command: the first line taken, and one clear line for each way a command can let
// the login down. The command is a probe program, the same on both systems.
#include <gtest/gtest.h>

#include <string>

#include "core/AgentState.h"
#include "core/SecretCommand.h"
#include "core/WorkerStatus.h"

namespace {

std::string probe(const std::string& arguments) { return std::string("\"") + QRELAY_SECRET_PROBE + "\" " + arguments; }

TEST(SecretCommand, TakesTheFirstLineWithoutItsLineEnd) {
    AgentState agent;
    std::string secret;
    ASSERT_EQ(secretFromCommand(agent, pop3WorkerStatus(agent), probe("print s3cret=+/ second-line"), 5, secret), 1);
    EXPECT_EQ(secret, "s3cret=+/");
    EXPECT_EQ(agent.pop3Failed.load(), 0);
    // A megabyte without a line break is read to its end but kept only up to the limit.
    ASSERT_EQ(secretFromCommand(agent, pop3WorkerStatus(agent), probe("flood"), 5, secret), 1);
    EXPECT_EQ(secret, std::string(SecretCommandOutputLimit, 'x'));
}

TEST(SecretCommand, EachFailureEndsTheLoginWithItsOwnLine) {
    struct Row {
        std::string command;
        int timeoutSeconds;
        std::string line;
    };
    const Row rows[] = {
        {probe("exit 3"), 5, "Password command failed with exit code 3"},
        {probe("silent"), 5, "Password command printed nothing"},
        {probe("hang"), 1, "Password command timed out after 1 seconds"},
    };
    for (const Row& row : rows) {
        AgentState agent;
        std::string secret;
        int result = secretFromCommand(agent, pop3WorkerStatus(agent), row.command, row.timeoutSeconds, secret);
        EXPECT_EQ(result, 0) << row.command;
        EXPECT_TRUE(secret.empty()) << row.command;
        EXPECT_EQ(agent.pop3InfoText.get(), row.line) << row.command;
        EXPECT_EQ(agent.pop3Failed.load(), 1) << row.command;
    }
}

TEST(SecretCommand, ACommandThatCannotStartIsSaid) {
    AgentState agent;
    std::string secret;
    EXPECT_EQ(secretFromCommand(agent, pop3WorkerStatus(agent), "\"qrelay-no-such-program\" --token", 5, secret), 0);
    EXPECT_EQ(agent.pop3Failed.load(), 1);
    EXPECT_NE(agent.pop3InfoText.get(), "");
}

}  // namespace
