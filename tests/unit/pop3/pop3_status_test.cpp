// The POP3 worker's own figures in its status view: what the SMTP start gate and the console read
// from the fields of AgentState after the worker wrote them through the view.
#include <gtest/gtest.h>

#include "core/AgentState.h"
#include "core/WorkerStatus.h"

namespace {

// The SMTP start gate must open for a session that logged in and out again within one of its
// polling steps: the login stays seen.
TEST(Pop3Status, ALoginStaysSeenAfterTheLogout) {
    AgentState agent;
    WorkerStatus status = pop3WorkerStatus(agent);
    status.setLoggedIn(true);
    EXPECT_EQ(agent.pop3Authenticated.load(), 1);
    EXPECT_EQ(agent.pop3LoginSeen.load(), 1);
    status.setLoggedIn(false);
    EXPECT_EQ(agent.pop3Authenticated.load(), 0);
    EXPECT_EQ(agent.pop3LoginSeen.load(), 1);
}

TEST(Pop3Status, ANewAccountStartsFromZeroAndShowsItsServerAndKeepSwitch) {
    AgentState agent;
    WorkerStatus status = pop3WorkerStatus(agent);
    status.setMailboxBytes(5000);
    status.setMessageSize(700);
    status.addItemBytes(300);
    status.markNewMail();
    status.startAccount("pop.example", true);
    EXPECT_EQ(agent.pop3MailboxBytes.load(), 0u);
    EXPECT_EQ(agent.pop3MessageSize.load(), 0u);
    EXPECT_EQ(agent.pop3MessageBytes.load(), 0u);
    EXPECT_EQ(agent.pop3ServerName.get(), "pop.example");
    EXPECT_EQ(agent.pop3KeepOnServer.load(), 1);
    EXPECT_EQ(agent.pop3NewMail.load(), 1) << "new mail is news of the run, not of the account";
    status.startAccount("other.example", false);
    EXPECT_EQ(agent.pop3KeepOnServer.load(), 0);
}

TEST(Pop3Status, AKilledMessageCountsAsFilteredToo) {
    AgentState agent;
    WorkerStatus status = pop3WorkerStatus(agent);
    status.countFiltered(false);
    status.countFiltered(true);
    EXPECT_EQ(agent.pop3FilteredCount.load(), 2);
    EXPECT_EQ(agent.pop3KilledCount.load(), 1);
}

}  // namespace
