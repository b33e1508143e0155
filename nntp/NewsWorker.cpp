// The news worker: reads its configuration, then runs its session (nntp/NewsSession.h).
#include "nntp/NewsWorker.h"

#include "core/Configuration.h"
#include "core/HostInstallation.h"
#include "core/Log.h"
#include "core/NewsSettings.h"
#include "core/WholeFile.h"
#include "core/WorkerStatus.h"
#include "nntp/NewsSession.h"
#include "spool/IncomingJournal.h"

namespace {

void raiseProcessDupeSize(AgentState& agent, std::int32_t configured) {
    std::int32_t current = agent.news.nntpDupeSize.load();
    while (!agent.news.nntpDupeSize.compare_exchange_weak(current, raiseDupeSize(current, configured))) {
    }
}

// Reads the configuration's news keys into the slot. 0 when the configuration cannot be read.
int readNewsConfiguration(AgentState& agent, int slot, NewsSettings& settings) {
    WorkerSlot& state = agent.slots[static_cast<std::size_t>(slot)];
    state.infoText.set("Reading configuration");
    std::string configName = state.configName.get();
    if (readConfiguration(agent, configName, slot) != 1) {
        std::string message = "Error reading Configuration '" + configName + "'";
        logLine(agent, message, slot, LogKind::Error);
        state.infoText.set(message);
        platform::sleepMs(2000);
        return 0;
    }
    std::string fileName =
        agent.hostKind == HostKind::Lanthorn ? lanthornConfigurationName(configName) : configName;
    settings = readNewsKeys(configurationText(agent, fileName, slot), configName, agent.hostKind,
                            agent.postingEnabled, platform::currentDirectory());
    agent.news.slotSettings[static_cast<std::size_t>(slot)].set(settings);
    state.serverName.set(settings.serverName);
    if (agent.hostKind == HostKind::Brightwell2 || agent.hostKind == HostKind::Lanthorn)
        raiseProcessDupeSize(agent, settings.nntpDupeSize);
    return 1;
}

// The journal's complete batches were placed before any worker started; what is left under this
// slot's partial spool names and the partial names of this configuration's files is from a run
// that was killed (news articles, a new-groups report, a group file not yet put in place).
void removePartialFilesLeft(AgentState& agent, const NewsSettings& settings, int slot) {
    for (std::string_view prefix : {"N", "M"}) removeUncommittedPartialFiles(agent, settings.nntpSpool, prefix, slot);
    for (const std::string& path : {settings.groupPointerFile, settings.groupListFile}) {
        platform::MutexHold hold(agent.fileOpenMutex);
        platform::removeFile(partialPathOf(path));
    }
}

}  // namespace

void newsWorkerMain(AgentState& agent, int slot) {
    NewsSettings settings;
    if (!readNewsConfiguration(agent, slot, settings)) return;
    std::string spoolDirectory = settings.nntpSpool.substr(0, settings.nntpSpool.size() - 1);
    if (!platform::directoryExists(spoolDirectory)) {
        logLine(agent, "Missing directory: " + settings.nntpSpool, slot, LogKind::Info);
        logLine(agent, "Skipping configuration", slot, LogKind::Warning);
        return;
    }
    if (agent.hostKind == HostKind::Lanthorn) settings.nntpMaxLen = 0;
    removePartialFilesLeft(agent, settings, slot);

    NewsSession session(agent, slot, settings);
    if (!session.connect()) return;
    int listed = settings.nntpList == 1 ? session.updateGroupList() : 1;
    if (listed == 1) {
        session.scanGroupPointerFile();
        if (agent.hostKind == HostKind::Brightwell2 || agent.hostKind == HostKind::Lanthorn) session.serveRequests(configurationBaseName(settings.configName));
    }
    session.quit();
    stopsForExitRequest(agent, slotWorkerStatus(agent, slot));
}
