// Connect and greet for every protocol against the scripted server: what a welcome, a refusal and a
// missing greeting show in the log and the worker's status, with each worker's style of greeting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/LogFiles.h"
#include "core/Text.h"
#include "net/ServerGreeting.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestHost.h"

namespace {

using namespace script;

// Whether a refusal reaches the status text depends on refusalShown: the POP3 refusal below shows
// "-ERR busy" as info, while the NNTP refusal keeps "Connecting ..." and is only logged.
constexpr GreetingStyle Pop3Style{
    .protocol = "POP3", .wellKnownTlsPort = 995, .accepted = [](std::string_view line) { return startsWith(line, "+OK"); },
    .refusalShown = true};
constexpr GreetingStyle NntpStyle{
    .protocol = "NNTP", .wellKnownTlsPort = 563, .accepted = [](std::string_view line) { return startsWith(line, "200"); },
    .refusalShown = false};
// The welcome needs "220" followed by a space, so "220-first" and "220-second" are read as
// continuation lines and the greeting ends at "220 last"; all three lines are kept in the reply.
constexpr GreetingStyle SmtpStyle{
    .protocol = "SMTP", .wellKnownTlsPort = 465, .code = "220",
    .accepted = [](std::string_view line) { return startsWith(line, "220 "); }, .refusalShown = true};

// Removes trailing spaces only, so "Host not found  " compares as "Host not found"; a text of
// nothing but spaces gives npos, and npos + 1 wraps to 0, which erases all of it.
std::string trimmed(std::string text) { return text.erase(text.find_last_not_of(' ') + 1); }

// The texts appear in the log in this order.
void expectLoggedInOrder(const std::string& log, const std::vector<std::string>& texts) {
    // Each search starts just past the previous match, so the texts must appear in this order
    // without overlapping; a missing text is reported and leaves the start where it was, so the
    // texts after it are still checked.
    std::size_t from = 0;
    for (const std::string& text : texts) {
        std::size_t at = log.find(text, from);
        EXPECT_NE(at, std::string::npos) << "\"" << text << "\" (in order) missing from\n" << log;
        if (at != std::string::npos) from = at + text.size();
    }
}

// Each row runs against a fresh host, log, server and dialogue, so no row sees state left by
// another.
TEST(OpenAndGreet, EachOutcomeShowsAsTheWorkerShowedIt) {
    const struct {
        const char* name;
        GreetingStyle style;
        Script script;         // empty: nobody listens
        bool welcomed;
        std::vector<std::string> lines;
        std::vector<std::string> logged;
        std::string infoText;
        // failed and open are what the worker's status and the dialogue show after openAndGreet
        // returns.
        bool failed;
        bool open;
    } cases[] = {
        {"POP3 welcome", Pop3Style, {sendLine("+OK ready <1.2@host>"), stall(300)}, true, {"+OK ready <1.2@host>"},
         {"IP: ", "+OK ready <1.2@host>"}, "Connecting ...", false, true},
        {"POP3 refusal is shown", Pop3Style, {sendLine("-ERR busy"), stall(300)}, false, {"-ERR busy"},
         {"IP: ", "-ERR busy"}, "-ERR busy", true, false},
        {"NNTP refusal is only logged", NntpStyle, {sendLine("502 no permission"), stall(300)}, false,
         {"502 no permission"}, {"IP: ", "502 no permission"}, "Connecting ...", true, false},
        {"nobody listens", NntpStyle, {}, false, {}, {"IP: ", "NNTP Server 127.0.0.1 not found"}, "Host not found",
         true, false},
        {"closed before greeting", Pop3Style, {close()}, false, {}, {"IP: ", "POP3 Server 127.0.0.1 not found"},
         "Host not found", true, false},
        {"an empty line is no greeting", Pop3Style, {sendLine(""), stall(300)}, false, {""},
         {"IP: ", "POP3 Server 127.0.0.1 not found"}, "Host not found", true, false},
        {"SMTP greeting of three lines", SmtpStyle,
         {sendLine("220-first"), sendLine("220-second"), sendLine("220 last"), stall(300)}, true,
         {"220-first", "220-second", "220 last"}, {"IP: ", "220-first", "220-second", "220 last"}, "Connecting ...",
         false, true},
        {"SMTP refusal after a welcome line", SmtpStyle, {sendLine("220-first"), sendLine("554 go away"), stall(300)},
         false, {"220-first", "554 go away"}, {"220-first", "554 go away"}, "554 go away", true, false},
        {"SMTP greeting broken off", SmtpStyle, {sendLine("220-first"), close()}, false, {"220-first"},
         {"220-first", "SMTP Server 127.0.0.1 not found"}, "Host not found", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        AgentState agent;
        agent.programDir = host.path();
        agent.log.debugMode = true;
        openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
        ScriptedServer server(c.script);
        // With no script, the connect goes to a port where nothing listens; this is the row that
        // expects "not found" without any line read.
        const int port = c.script.empty() ? loopback::closedPort() : server.port();
        WorkerStatus status = slotWorkerStatus(agent, FirstNewsSlot);
        ServerDialogue dialogue(agent, status);
        dialogue.setCountingBytes(false);
        // TLS is off, so the greeting is read in plain text straight after the connect.
        const TlsSettings clear{TlsMode::Off, {}};
        ServerReply greeting;
        bool welcomed = openAndGreet(agent, dialogue, c.style,
                                     {.host = "127.0.0.1", .port = port, .timeoutSeconds = 5, .tls = clear}, greeting);
        EXPECT_EQ(welcomed, c.welcomed);
        EXPECT_EQ(greeting.lines, c.lines);
        EXPECT_EQ(trimmed(status.info()), c.infoText);
        EXPECT_EQ(status.hasFailed(), c.failed);
        EXPECT_EQ(dialogue.isOpen(), c.open) << "a greeting that does not welcome closes the connection";
        // The dialogue and the log are closed before the log file is read and checked.
        dialogue.close();
        closeLogFiles(agent);
        expectLoggedInOrder(host.readFile("TAVO.LOG"), c.logged);
    }
}

// A huge count of open connections leaves no handle free; openAndGreet must then give up before
// connecting: the server accepts nothing, the worker is not marked failed, and the tlsComplaint is
// never logged, which shows that the handle check comes before the TLS settings are used.
TEST(OpenAndGreet, WithoutFreeHandlesNothingIsTried) {
    TestHost host;
    AgentState agent;
    agent.programDir = host.path();
    openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
    ScriptedServer server({sendLine("+OK"), stall(300)});
    agent.openConnections = 1000000;
    WorkerStatus status = slotWorkerStatus(agent, FirstNewsSlot);
    ServerDialogue dialogue(agent, status);
    const TlsSettings clear{TlsMode::Off, {}};
    ServerReply greeting;
    EXPECT_FALSE(openAndGreet(agent, dialogue, Pop3Style,
                              {.host = "127.0.0.1", .port = server.port(), .timeoutSeconds = 5, .tls = clear,
                               .tlsComplaint = "NntpTls=maybe is not understood"},
                              greeting));
    EXPECT_EQ(status.info(), "Connecting ...");
    EXPECT_FALSE(status.hasFailed());
    EXPECT_EQ(server.connectionsAccepted(), 0);
    closeLogFiles(agent);
    const std::string log = host.readFile("TAVO.LOG");
    EXPECT_NE(log.find("Not enough handles free"), std::string::npos) << log;
    EXPECT_EQ(log.find("NntpTls=maybe"), std::string::npos) << "the settings are not looked at\n" << log;
}

}  // namespace
