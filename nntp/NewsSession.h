// One news worker's session with its server, in the order it runs: connect and log in, keep the
// group list, walk the subscribed groups (GroupScan), serve the Message-ID requests of its box,
// post the outgoing articles (NewsPosting), QUIT. Each step reports its own failure (log line,
// the slot's texts and failed flag) and returns 0, so the steps above it stay short. Internal to
// nntp/.
#pragma once

#include <string>

#include "core/AgentState.h"
#include "core/Log.h"
#include "core/NewsSettings.h"
#include "core/WorkerStatus.h"
#include "net/ServerDialogue.h"
#include "spool/SpoolFile.h"

class NewsSession {
public:
    NewsSession(AgentState& agent, int slot, const NewsSettings& settings);

    int connect();
    int updateGroupList();
    // The subscribed groups of the pointer file, and their new pointers (GroupScan).
    int scanGroupPointerFile();
    // Serves the requests addressed to box; without an open connection it connects at the first
    // request it takes (and says QUIT at the end).
    int serveRequests(const std::string& box);
    // Posts every outgoing article file of the spool: connects only when there is one, and says
    // QUIT at the end. 1 when nothing failed.
    int postOutgoing();
    int quit();

private:
    // Login and list.
    int greeting();
    int upgradeToTls();
    // CAPABILITIES: whether STARTTLS is listed. 0 when the connection broke off.
    int startTlsListed(bool& offered);
    int authenticate();
    SpoolFile writeNewGroupsMessage();

    // ARTICLE <messageId> into a news spool file of its own, with the request's mode header.
    int requestArticle(const std::string& messageId, int type);

    void setInfo(const std::string& text) { status_.setInfo(text); }
    void setTransfer(const std::string& text) { status_.setTransfer(text); }
    void log(const std::string& text, LogKind kind) { logLine(agent_, text, slot_, kind); }
    void markFailed() { status_.markFailed(); }

    AgentState& agent_;
    int slot_;
    NewsSettings settings_;
    WorkerStatus status_;
    ServerDialogue dialogue_;
    // The worker's view of its news spool directory, for every step that writes news spool files.
    SpoolNumbers newsNumbers_;
};
