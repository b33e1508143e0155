// The host installation the agent lives in: which family it is, its main configuration, and the
// small services every worker shares (shared file opening, sounds, the line's start time, the
// rewriting of the host's "X-Mailer:" line).
#pragma once

#include <string>
#include <string_view>

#include "core/AgentState.h"

// The Internet domain whose name in the Brightwell program file marks a Brightwell 2 host.
constexpr std::string_view brightwellDomainMarker = "brightwell-mail.org";

// The directory of the program file named first on a command line, ending with its separator;
// empty when the program was started without a directory part.
std::string programDirectory(std::string_view commandLine);

// Sets programDir from the process's command line, then examines that directory.
void detectHost(AgentState& agent);
void detectHost(AgentState& agent, std::string_view commandLine);
// Decides hostKind, hostSupported and lanthornHelpPresent for the files in agent.programDir.
void examineProgramDirectory(AgentState& agent);

// Reads BWHOME.CFG and LOCAL.IP, checks the host version and opens the log files.
void readHostConfiguration(AgentState& agent);

// Opens a file that other threads or the host may use as well, under fileOpenMutex. On failure
// it logs the error code and the name and returns a file that is not open.
platform::File openShared(AgentState& agent, std::string_view path, int slot,
                          platform::File::Mode mode = platform::File::Mode::ReadWrite);

// Starts playing a sound file when it exists; returns at once.
void playSound(AgentState& agent, std::string_view fileName);

// Seconds since midnight at which the host's dialer opened the line, or the current time.
double connectionStartTime(AgentState& agent);

// The host's "X-Mailer:" line with the agent named in it (and the text of LOCAL.IP, when given).
std::string rewriteMailerId(const AgentState& agent, std::string_view line);
