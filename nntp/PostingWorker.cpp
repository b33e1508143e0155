#include "nntp/PostingWorker.h"

#include "core/AgentState.h"
#include "core/Log.h"
#include "core/WorkerStatus.h"
#include "nntp/NewsSession.h"

namespace {

constexpr int PauseMsPerSlot = 1500;

// A configuration's settings as its news worker read them. A worker still reading after the
// start-up pause is waited for; one that ended without them (its configuration could not be read,
// which it has logged) gives none.
bool borrowSettings(AgentState& agent, int newsSlot, NewsSettings& settings) {
    const SlotNewsSettings& shared = agent.news.slotSettings[static_cast<std::size_t>(newsSlot)];
    while (!shared.published() && agent.slots[static_cast<std::size_t>(newsSlot)].thread.isActive()
           && agent.exitRequested == 0)
        platform::sleepMs(50);
    if (!shared.published()) return false;
    settings = shared.get();
    return true;
}

}  // namespace

void postingWorkerMain(AgentState& agent, int slot) { postingWorkerMain(agent, slot, PostingWorkerOptions()); }

void postingWorkerMain(AgentState& agent, int slot, const PostingWorkerOptions& options) {
    WorkerStatus status = slotWorkerStatus(agent, slot);
    status.setInfo("Reading configuration");
    options.pause((agent.newsConfigCount + 2) * PauseMsPerSlot);
    agent.postingPhase = 1;

    // A Lanthorn host posts through its first configuration only.
    int lastSlot = agent.hostKind == HostKind::Lanthorn ? FirstNewsSlot : agent.newsConfigCount + 2;
    for (int newsSlot = FirstNewsSlot; newsSlot <= lastSlot; ++newsSlot) {
        if (agent.exitRequested != 0) break;
        // The failed flag is never cleared here: it also carries the SMTP worker's failures and
        // those of earlier configurations to the exit code.
        NewsSettings settings;
        if (!borrowSettings(agent, newsSlot, settings)) continue;
        // Without a news server there is nothing to post to; its news worker has said so.
        if (settings.serverName.empty()) continue;
        agent.slots[static_cast<std::size_t>(slot)].configName.set(settings.configName);
        status.setServer(settings.serverName);
        agent.news.slotSettings[static_cast<std::size_t>(slot)].set(settings);

        NewsSession session(agent, slot, settings);
        if (settings.nntpPosting == 1) session.postOutgoing();
        session.serveRequests("*");
    }
    if (agent.exitRequested != 0) {
        status.setInfo(agent.exitMessage);
        logLine(agent, agent.exitMessage, slot, LogKind::Warning);
    }
}
