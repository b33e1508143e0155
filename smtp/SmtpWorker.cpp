// The SMTP worker: for every configured server with batch files waiting, one session (see
// SmtpSession.h).
#include "smtp/SmtpWorker.h"

#include <string>

#include "core/AgentState.h"
#include "core/Log.h"
#include "core/Text.h"
#include "core/WorkerStatus.h"
#include "smtp/SmtpServerSettings.h"
#include "smtp/SmtpSession.h"

namespace {

// SMTP counts as off when the enabled flag is zero, when the server list is blank after trimming,
// or when it reads "disabled" in any letter case.
bool smtpDisabled(const AgentState& agent) {
    std::string servers = trimBlanks(agent.mail.smtpServers);
    return agent.smtpEnabled == 0 || servers.empty() || equalsNoCase(servers, "disabled");
}

}  // namespace

// Runs with default options, so the pauses really sleep through platform::sleepMs.
void smtpWorkerMain(AgentState& agent, int slot) {
    smtpWorkerMain(agent, slot, SmtpWorkerOptions());
}

void smtpWorkerMain(AgentState& agent, int /*slot*/, const SmtpWorkerOptions& options) {
    smtpWorkerStatus(agent).setInfo("Reading configuration");
    if (smtpDisabled(agent)) {
        smtpWorkerStatus(agent).setInfo("Disabled");
        return;
    }
    std::size_t serverCount = smtpServerCount(agent.mail, agent.hostKind);
    // Servers are numbered from 1 up to and including smtpServerCount; a count of zero ends the
    // worker without any session.
    for (std::size_t index = 1; index <= serverCount; ++index) {
        SmtpServerSettings settings = smtpServerSettings(agent.mail, index);
        smtpWorkerStatus(agent).setServer(settings.server);
        // spoolDirectory ends with a separator, because spool paths are built by appending file
        // names to it; dropping its last character gives the directory to check and list.
        std::string directory = settings.spoolDirectory.substr(0, settings.spoolDirectory.size() - 1);
        bool skip = false;
        if (!platform::directoryExists(directory)) {
            logLine(agent, "Missing directory: " + settings.spoolDirectory, SmtpSlot, LogKind::Error);
            skip = true;
        }
        // Only batch files are looked for: single-message files alone do not open a connection.
        bool found = !platform::listDirectory(directory, "M????.OUT").empty();
        // An empty listing decides first: only when batch files were found does a missing
        // directory lead to the "Skipping configuration" warning.
        if (!found) {
            logLine(agent, "SMTP Nothing to send to " + settings.server, SmtpSlot, LogKind::Statistics);
            smtpWorkerStatus(agent).setInfo("Nothing to do ...");
        } else if (skip) {
            logLine(agent, "Skipping configuration", SmtpSlot, LogKind::Warning);
        } else {
            logLine(agent, "SMTP Starting to " + settings.server, SmtpSlot, LogKind::SessionStart);
            SmtpSession session(agent, settings, options);
            // A failed connect only marks this server unreachable; the loop goes on to the next
            // server.
            if (session.connect()) {
                session.sendSpool();
                session.quit();
            } else {
                smtpWorkerStatus(agent).setInfo("not reachable");
                logLine(agent, "SMTP Server " + settings.server + " not reachable", SmtpSlot, LogKind::Warning);
            }
        }
        // An exit request is checked once per server, after that server's session has ended.
        if (stopsForExitRequest(agent, smtpWorkerStatus(agent)))
            break;
    }
}
