// The main routine of Q-RELAY: start-up, the thread table, waiting for the workers, the end of a run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct AgentState;

// The pieces that later subsystems plug in. A null entry means "not built into this program": a
// worker whose entry is null is simply not started, so its slot has no thread.
struct AgentParts {
    void (*consoleMain)(AgentState&, int slot) = nullptr;
    void (*pop3WorkerMain)(AgentState&, int slot) = nullptr;
    void (*smtpWorkerMain)(AgentState&, int slot) = nullptr;
    void (*newsWorkerMain)(AgentState&, int slot) = nullptr;
    void (*postingWorkerMain)(AgentState&, int slot) = nullptr;
    // Null: the gate is open (as if it returned 1), but there is no SMTP worker to start.
    int (*smtpStartGate)(AgentState&) = nullptr;
    void (*saveScreen)(AgentState&) = nullptr;
    void (*restoreScreen)(AgentState&) = nullptr;
    // Mail dupebase, UIDL base, news dupebase and request base: loaded before the workers start,
    // saved after the last one has ended.
    void (*loadBases)(AgentState&) = nullptr;
    void (*saveBases)(AgentState&) = nullptr;
    // After the main configuration is read, before the workers start: removes the partial spool
    // files that no committed batch names (app/PartialFiles.h). configNames: the command line's.
    void (*removePartialFiles)(AgentState&, const std::vector<std::string>& configNames) = nullptr;
    // Loads the filter file named by the main configuration; returns 1 when it was loaded.
    int (*loadFilter)(AgentState&, const std::string& path) = nullptr;
    // The end requested from outside that has come, empty while none has (see app/OutsideEnd.h).
    // Null: the run takes no such requests.
    std::string_view (*endRequestName)() = nullptr;
};

// Runs the whole agent with the process's command line and returns the exit code.
int runAgent(AgentState& agent, const AgentParts& parts);
// The same with a given command line (program first) and its argument text.
int runAgent(AgentState& agent, const AgentParts& parts, std::string_view commandLine,
             std::string_view argumentText);

// The argument text as the agent works with it: blanks trimmed at both ends, then every pair of
// blanks made one in a single left-to-right pass (so three blanks become two).
std::string normaliseArguments(std::string_view argumentText);

// Sets the option switches from the (normalised) arguments: "/NOPOP3", "/OPENPOP3ONLY", "/NOSMTP",
// "/NONEWS" or "/NONNTP", "/NOPOST", anywhere and in any case.
void applyOptions(AgentState& agent, std::string_view arguments);
// The configuration names of the arguments: the text before the first "/", trimmed.
std::string configurationNames(std::string_view arguments);
