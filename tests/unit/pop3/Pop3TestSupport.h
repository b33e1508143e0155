// A run of the POP3 worker against the scripted server, for the POP3 tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/LogFiles.h"
#include "platform/Platform.h"
#include "pop3/Pop3Worker.h"
#include "tests/support/FaultySpoolStorage.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TestHost.h"

// The lines of a multi-line answer, CR LF each, and the final ".".
inline std::string multiLine(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines)
        bytes += line + "\r\n";
    return bytes + ".\r\n";
}

// The account the scripted server knows: user "ann", mail deleted on the server, into SPOOL.
inline void useTestAccount(MailSettings& mail, const TestHost& host) {
    mail.pop3Servers = "127.0.0.1";
    mail.pop3Users = "ann";
    mail.pop3Passwords = "secret";
    mail.pop3Apop = "N";
    mail.pop3Spools = host.pathOf("SPOOL");
    mail.pop3TimeOuts = "10";
    mail.pop3Envelopes = "ann@example.net";
    mail.pop3UseEnvelope = "N";
    mail.pop3Keep = "N";
    mail.pop3MaxLen = "0";
}

// One run of the worker: its own agent, host directory, TAVO.LOG and spool storage. A table row
// builds its own, so that it cannot pass on what an earlier row left in the log or the spool.
struct Pop3Run {
    Pop3Run() {
        agent.programDir = host.path();
        agent.hostKind = HostKind::Brightwell2;
        agent.log.debugMode = true;
        openLogFile(agent, LogFileRole::Agent, host.pathOf("TAVO.LOG"));
        EXPECT_TRUE(platform::makeDirectory(host.pathOf("SPOOL")));
        useTestAccount(agent.mail, host);
        agent.spoolStorage = &storage;
    }

    // Runs the worker against the script to its end and returns what the client sent.
    std::vector<std::string> run(ScriptedServer& server) {
        if (agent.mail.pop3Ports.empty())
            agent.mail.pop3Ports = std::to_string(server.port());
        pop3WorkerMain(agent, Pop3Slot);
        EXPECT_TRUE(server.waitFinished());
        EXPECT_EQ(server.failures(), std::vector<std::string>{});
        closeLogFiles(agent);
        return server.received();
    }
    std::string log() const { return host.readFile("TAVO.LOG"); }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    std::vector<std::string> spoolNames() const { return platform::listDirectory(host.pathOf("SPOOL"), "*.*"); }
    std::string spoolPath(const std::string& name) const { return host.pathOf("SPOOL") + "\\" + name; }

    TestHost host;
    AgentState agent;
    FaultySpoolStorage storage;
};


