// Reading the host's account configuration (".BFG", extended by ".BFE").
#pragma once

#include <string>
#include <string_view>

#include "core/AgentState.h"
#include "core/KeyTable.h"

// Loads the filter file named by the main configuration; returns 1 when it was loaded.
using FilterLoader = int (*)(AgentState&, const std::string& path);

// Reads a configuration for a slot and returns 1, or 0 when it is missing or refused (the reason,
// where there is one, is logged here). Slot 1 also fills AgentState::mail, opens the client log
// when no shared log is open, and loads the filter file through loadFilter.
int readConfiguration(AgentState& agent, const std::string& fileName, int slot,
                      FilterLoader loadFilter = nullptr);

// The configuration text: the first 16024 bytes of the ".BFG" file and CR LF, then, when present,
// the first 32048 bytes of the ".BFE" file and CR LF. Empty when the ".BFG" file cannot be opened.
std::string configurationText(AgentState& agent, const std::string& fileName, int slot);

// The name a Lanthorn host's configuration is read from: the bare file name with ".BFG".
std::string lanthornConfigurationName(std::string_view fileName);

