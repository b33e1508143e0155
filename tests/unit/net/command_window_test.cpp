// The window of commands in flight, against the scripted server: one write for what was queued,
// answers taken in the order the commands went out, the limits, when a send is due, and a batch
// the dialogue could not send. What the POP3 worker makes of it is in pop3_pipelining_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/AgentState.h"
#include "net/CommandWindow.h"
#include "net/ServerDialogue.h"
#include "tests/support/ScriptedServer.h"

namespace {

using namespace script;

constexpr int GenerousTimeoutMs = 10000;

enum class Kind { Fetch, Delete };

constexpr CommandWindowLimits Roomy{1024, 12 * 1024, 4 * 1024 * 1024, 64};

struct WindowFixture {
    explicit WindowFixture(Script script, CommandWindowLimits limits = Roomy)
        : server(std::move(script)), dialogue(agent, slotWorkerStatus(agent, FirstNewsSlot)), window(dialogue, limits) {}

    // Opens the dialogue and reads the greeting.
    bool open() {
        std::string greeting;
        return dialogue.open("127.0.0.1", server.port(), GenerousTimeoutMs) && dialogue.readStatusLine(greeting);
    }

    AgentState agent;
    ScriptedServer server;
    ServerDialogue dialogue;
    CommandWindow window;
};

TEST(CommandWindow, QueuedCommandsGoOutInOneWriteAndAnswersComeInTheirOrder) {
    WindowFixture fixture({sendLine("+OK ready"), expect("RETR 1"), expect("DELE 1"), expect("RETR 2"),
                           sendRaw("+OK one\r\nbody 1\r\n.\r\n+OK deleted\r\n+OK two\r\nbody 2\r\n.\r\n")});
    ASSERT_TRUE(fixture.open());
    CommandWindow& window = fixture.window;
    window.queue({Kind::Fetch, 1}, "RETR 1", 100);
    window.queue({Kind::Delete, 1}, "DELE 1", 0);
    window.queue({Kind::Fetch, 2}, "RETR 2", 100);
    EXPECT_EQ(fixture.dialogue.commandsInFlight(), 0) << "nothing goes out before sendQueued";
    EXPECT_EQ(window.unsentCount(), 3u);
    ASSERT_TRUE(window.sendQueued());
    EXPECT_EQ(window.unsentCount(), 0u);
    EXPECT_EQ(fixture.dialogue.commandsInFlight(), 3);

    std::vector<std::string> answers;
    while (!window.empty()) {
        CommandTag tag = window.next();
        std::string reply;
        ASSERT_TRUE(window.readStatusLine(reply));
        answers.push_back(std::to_string(tag.number) + (tag.kind<Kind>() == Kind::Fetch ? " fetch " : " delete ") + reply);
        std::string line;
        if (tag.kind<Kind>() == Kind::Fetch) {
            while (fixture.dialogue.nextLine(line, 100))
                answers.push_back(line);
        }
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"1 fetch +OK one", "body 1", "1 delete +OK deleted", "2 fetch +OK two",
                                                 "body 2"}));
    EXPECT_EQ(fixture.dialogue.commandsInFlight(), 0);
    fixture.dialogue.close();
    EXPECT_TRUE(fixture.server.waitFinished());
    EXPECT_EQ(fixture.server.failures(), std::vector<std::string>{});
    EXPECT_EQ(fixture.server.mostLinesWaiting(), 2) << "the three commands came in one write";
}

// Each row queues commands and asks for room for one more; a fresh window per row.
TEST(CommandWindow, HasRoomWithinEveryLimit) {
    struct Queued {
        std::string command;
        std::size_t answerBytes;
    };
    struct Row {
        const char* what;
        CommandWindowLimits limits;
        std::vector<Queued> queued;
        std::size_t commandBytes, answerBytes;
        bool room;
    };
    const std::vector<Row> rows = {
        {"empty window", {2, 100, 1000, 64}, {}, 8, 1000, true},
        {"one command short of the count", {2, 100, 1000, 64}, {{"TOP 1 0", 0}}, 8, 0, true},
        {"count reached", {2, 100, 1000, 64}, {{"TOP 1 0", 0}, {"TOP 2 0", 0}}, 8, 0, false},
        {"command bytes exactly reached", {9, 20, 1000, 64}, {{"TOP 1 0", 0}}, 11, 0, true},
        {"command bytes exceeded", {9, 20, 1000, 64}, {{"TOP 1 0", 0}}, 12, 0, false},
        {"answer bytes exactly reached", {9, 100, 1000, 64}, {{"RETR 1", 600}}, 8, 400, true},
        {"answer bytes exceeded", {9, 100, 1000, 64}, {{"RETR 1", 600}}, 8, 401, false},
        {"a pair asks with the bytes of both", {9, 20, 1000, 64}, {{"RETR 1", 600}}, 16, 0, false},
    };
    for (const Row& row : rows) {
        AgentState agent;
        ServerDialogue dialogue(agent, slotWorkerStatus(agent, FirstNewsSlot));
        CommandWindow window(dialogue, row.limits);
        for (const Queued& queued : row.queued)
            window.queue({Kind::Fetch, 1}, queued.command, queued.answerBytes);
        EXPECT_EQ(window.hasRoom(row.commandBytes, row.answerBytes), row.room) << row.what;
    }
}

// An answer taken gives its room back.
TEST(CommandWindow, ATakenAnswerFreesItsRoom) {
    WindowFixture fixture({sendLine("+OK ready"), expect("RETR 1"), sendRaw("+OK\r\nbody\r\n.\r\n")},
                          {4, 100, 1000, 64});
    ASSERT_TRUE(fixture.open());
    fixture.window.queue({Kind::Fetch, 1}, "RETR 1", 1000);
    EXPECT_FALSE(fixture.window.hasRoom(8, 1));
    ASSERT_TRUE(fixture.window.sendQueued());
    std::string reply;
    ASSERT_TRUE(fixture.window.readStatusLine(reply));
    EXPECT_TRUE(fixture.window.hasRoom(8, 1000));
    EXPECT_TRUE(fixture.dialogue.skipAnswer());
}

// Commands gather while answers wait in the buffer, and go out once a read could wait for the
// server or a batch is full.
TEST(CommandWindow, SendIsDueWhenAReadCouldWaitOrABatchIsFull) {
    WindowFixture fixture({sendLine("+OK ready"), expect("DELE 1"), expect("DELE 2"), sendRaw("+OK 1\r\n+OK 2\r\n"),
                           expect("DELE 3"), expect("DELE 4"), sendRaw("+OK 3\r\n+OK 4\r\n")},
                          {1024, 1024, 1024, 2});
    ASSERT_TRUE(fixture.open());
    CommandWindow& window = fixture.window;
    EXPECT_FALSE(window.sendDue()) << "nothing queued";
    window.queue({Kind::Delete, 1}, "DELE 1", 0);
    window.queue({Kind::Delete, 2}, "DELE 2", 0);
    EXPECT_TRUE(window.sendDue()) << "nothing sent awaits an answer";
    ASSERT_TRUE(window.sendQueued());
    std::string reply;
    ASSERT_TRUE(window.readStatusLine(reply));
    EXPECT_EQ(reply, "+OK 1");
    ASSERT_TRUE(fixture.dialogue.answerBytesWaiting());
    window.queue({Kind::Delete, 3}, "DELE 3", 0);
    EXPECT_FALSE(window.sendDue()) << "an answer waits to be read";
    window.queue({Kind::Delete, 4}, "DELE 4", 0);
    EXPECT_TRUE(window.sendDue()) << "the batch is full";
    ASSERT_TRUE(window.sendQueued());
    std::vector<std::string> replies;
    while (!window.empty()) {
        ASSERT_TRUE(window.readStatusLine(reply));
        replies.push_back(reply);
    }
    EXPECT_EQ(replies, (std::vector<std::string>{"+OK 2", "+OK 3", "+OK 4"}));
    fixture.dialogue.close();
    EXPECT_TRUE(fixture.server.waitFinished());
    EXPECT_EQ(fixture.server.failures(), std::vector<std::string>{});
}

// On a dialogue that broke off, the batch stays unsent and names its first command; an answer
// that cannot come still leaves the window.
TEST(CommandWindow, ABatchTheDialogueCouldNotSendStaysUnsent) {
    WindowFixture fixture({sendLine("+OK ready"), close()});
    ASSERT_TRUE(fixture.open());
    std::string reply;
    ASSERT_FALSE(fixture.dialogue.readStatusLine(reply));
    ASSERT_TRUE(fixture.dialogue.broken());
    CommandWindow& window = fixture.window;
    window.queue({Kind::Fetch, 7}, "RETR 7", 100);
    window.queue({Kind::Delete, 7}, "DELE 7", 0);
    EXPECT_FALSE(window.sendQueued());
    EXPECT_EQ(fixture.dialogue.failure(), DialogueFailure::ConnectionLost);
    EXPECT_EQ(window.unsentCount(), 2u);
    EXPECT_EQ(window.firstUnsent(), "RETR 7");
    EXPECT_TRUE(window.isNext({Kind::Fetch, 7}));
    EXPECT_FALSE(window.readStatusLine(reply));
    EXPECT_EQ(window.size(), 1u);
    EXPECT_TRUE(window.isNext({Kind::Delete, 7}));
}

// A command may carry text after its line (a chunk after BDAT); it goes out in the same write,
// and a reply in SMTP's style, continuation lines and all, is taken as one answer.
TEST(CommandWindow, ACommandCarriesItsTextAndRepliesOfSeveralLinesAreOneAnswer) {
    WindowFixture fixture({sendLine("220 ready"), expect("MAIL FROM:<a@b>"), expect("BDAT 7 LAST"), expect("Hello."),
                           sendRaw("250-first\r\n250 sender ok\r\n250 queued\r\n")});
    ASSERT_TRUE(fixture.open());
    CommandWindow& window = fixture.window;
    window.queue({Kind::Fetch, 1}, "MAIL FROM:<a@b>", 0);
    window.queue({Kind::Delete, 2}, "BDAT 7 LAST", 0, "Hello.\r\n");
    ASSERT_TRUE(window.sendQueued());
    EXPECT_EQ(fixture.dialogue.commandsInFlight(), 2);
    ServerReply reply;
    ASSERT_TRUE(window.readReply(reply));
    EXPECT_EQ(reply.lines, (std::vector<std::string>{"250-first", "250 sender ok"}));
    EXPECT_TRUE(window.isNext({Kind::Delete, 2}));
    ASSERT_TRUE(window.readReply(reply));
    EXPECT_EQ(reply.last(), "250 queued");
    EXPECT_TRUE(window.empty());
    fixture.dialogue.close();
    EXPECT_TRUE(fixture.server.waitFinished());
    EXPECT_EQ(fixture.server.failures(), std::vector<std::string>{});
    EXPECT_EQ(fixture.server.mostLinesWaiting(), 2) << "the command, the next and its text came in one write";
}

}  // namespace
