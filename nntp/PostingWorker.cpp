#include "nntp/PostingWorker.h"

#include <optional>

#include "core/AgentState.h"
#include "core/WorkerStatus.h"
#include "nntp/NewsSession.h"

namespace {

// Every configuration posted through is known once its news worker has published its settings
// or ended without them (its configuration could not be read, which it has logged); an exit
// request ends the wait as well.
void awaitNewsSettings(AgentState& agent, int lastSlot) {
    for (int newsSlot = FirstNewsSlot; newsSlot <= lastSlot && agent.exitRequested == 0; ++newsSlot)
        agent.news.slotSettings[static_cast<std::size_t>(newsSlot)].await(agent.exitRequested);
}

}  // namespace

void postingWorkerMain(AgentState& agent, int slot) {
    WorkerStatus status = slotWorkerStatus(agent, slot);
    status.setInfo("Reading configuration");
    // A Lanthorn host posts through its first configuration only.
    int lastSlot = agent.hostKind == HostKind::Lanthorn ? FirstNewsSlot : agent.newsConfigCount + 2;
    awaitNewsSettings(agent, lastSlot);
    agent.postingPhase = 1;

    for (int newsSlot = FirstNewsSlot; newsSlot <= lastSlot; ++newsSlot) {
        if (agent.exitRequested != 0) break;
        // The failed flag is never cleared here: it also carries the SMTP worker's failures and
        // those of earlier configurations to the exit code.
        if (!agent.news.slotSettings[static_cast<std::size_t>(newsSlot)].published()) continue;
        NewsSettings settings = agent.news.slotSettings[static_cast<std::size_t>(newsSlot)].get();
        // Without a news server there is nothing to post to; its news worker has said so.
        if (settings.serverName.empty()) continue;
        agent.slots[static_cast<std::size_t>(slot)].configName.set(settings.configName);
        status.setServer(settings.serverName);
        agent.news.slotSettings[static_cast<std::size_t>(slot)].set(settings);

        NewsSession session(agent, slot, settings);
        if (settings.nntpPosting == 1) session.postOutgoing();
        session.serveRequests("*");
    }
    stopsForExitRequest(agent, status);
}
