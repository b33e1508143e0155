#include "net/ServerGreeting.h"

#include "core/AgentState.h"
#include "core/Log.h"
#include "net/LineConnection.h"

namespace {

bool readGreeting(ServerDialogue& dialogue, const GreetingStyle& style, ServerReply& greeting) {
    if (!style.code.empty())
        return dialogue.readReply(greeting, style.code);
    greeting.lines.assign(1, std::string());
    if (dialogue.readStatusLine(greeting.lines.front()))
        return true;
    greeting.lines.clear();
    return false;
}

bool welcomes(const GreetingStyle& style, std::string_view line) {
    return style.code.empty() ? style.accepted(line) : line.substr(0, style.code.size()) == style.code;
}

}  // namespace

bool openAndGreet(AgentState& agent, ServerDialogue& dialogue, const GreetingStyle& style,
                  const ServerAddress& server, ServerReply& greeting) {
    const WorkerStatus& status = dialogue.status();
    greeting.lines.clear();
    status.setTransfer("");
    status.setInfo("Connecting ...");
    if (!connectionHandlesAvailable(agent)) {
        logLine(agent, "Not enough handles free", status.slot, LogKind::Error);
        return false;
    }
    if (!server.tlsComplaint.empty())
        logLine(agent, server.tlsComplaint, status.slot, LogKind::Warning);
    // A server that cannot be reached sends no greeting: "Host not found" below.
    dialogue.setTls(server.tls, style.wellKnownTlsPort);
    dialogue.open(server.host, server.port, 1000 * server.timeoutSeconds);
    logLine(agent, "IP: " + dialogue.localAddress(), status.slot, LogKind::Debug);

    const bool complete = readGreeting(dialogue, style, greeting);
    // An empty line is the greeting's last and says nothing.
    for (const std::string& line : greeting.lines)
        if (!line.empty())
            logLine(agent, line, status.slot, welcomes(style, line) ? LogKind::Info : LogKind::Warning);
    const std::string& line = complete ? greeting.last() : std::string();
    if (!line.empty() && style.accepted(line))
        return true;

    if (line.empty()) {
        // A TLS failure has its own line and status text already.
        if (dialogue.failure() == DialogueFailure::TlsRefused)
            return false;
        status.setInfo("Host not found");
        logLine(agent, std::string(style.protocol) + " Server " + server.host + " not found", status.slot,
                LogKind::Warning);
    } else if (style.refusalShown) {
        status.setInfo(line);
    }
    status.markFailed();
    // A server that turns us away gets its connection back at once, not at the end of the run.
    dialogue.close();
    return false;
}
