#include "app/SmtpStartGate.h"

#include <chrono>
#include <string>

#include "core/AgentState.h"
#include "core/Log.h"
#include "core/WorkerStatus.h"
#include "platform/Platform.h"

namespace {

// A POP3 session may log in and quit between two looks of the gate; a login once made counts.
bool pop3LoggedIn(const AgentState& agent) {
    return agent.pop3Authenticated == 1 || agent.pop3LoginSeen == 1;
}

}  // namespace

int smtpStartGate(AgentState& agent) {
    if (agent.mail.smtpAfterPop != 1) return 1;
    logLine(agent, "Smtp After Pop3 enabled", SmtpSlot, LogKind::Info);
    logLine(agent, "Waiting for Pop3 Authentication, Timeout (" + std::to_string(agent.mail.smtpAfterPopTimeOut) + " sec.)",
            SmtpSlot, LogKind::Info);
    smtpWorkerStatus(agent).setInfo("Waiting for Pop3 Authentication ...");
    // An end requested from outside stops the wait: the main routine is held here meanwhile.
    agent.pop3LoginChanged.waitFor(std::chrono::seconds(agent.mail.smtpAfterPopTimeOut), [&agent] {
        return pop3LoggedIn(agent) || agent.pop3Failed == 1 || agent.outsideEndRequested == 1;
    });
    if (agent.outsideEndRequested == 1) return 0;

    if (pop3LoggedIn(agent)) {
        std::string text = std::to_string(agent.mail.smtpAfterPopDelay) + " second(s) delay after Pop3 Authentication ...";
        logLine(agent, text, SmtpSlot, LogKind::Debug);
        smtpWorkerStatus(agent).setInfo(text);
        platform::sleepMs(1000 * agent.mail.smtpAfterPopDelay);
        return 1;
    }
    if (agent.pop3Failed == 1)
        logLine(agent, "Error during Pop3 Authentication", SmtpSlot, LogKind::Warning);
    else
        logLine(agent, "Timeout during Pop3 Authentication", SmtpSlot, LogKind::Warning);
    smtpWorkerStatus(agent).markFailed();
    return 0;
}
