// At the start of a run, before any worker: the partial spool files ("M0000.TMP", "N0000.TMP")
// that a run cut short left behind and no committed batch names (spool/IncomingJournal.h) are
// removed from every spool the workers of this run write into: the POP3 accounts' spools and the
// news spool of each news configuration named on the command line.
#pragma once

#include <string>
#include <vector>

struct AgentState;

// The journals are recovered and the main configuration is read. configNames: the news
// configurations of the run, as written on the command line.
void removeLeftPartialFiles(AgentState& agent, const std::vector<std::string>& configNames);
