#include "app/PartialFiles.h"

#include <algorithm>

#include "core/AgentState.h"
#include "core/Configuration.h"
#include "core/NewsSettings.h"
#include "platform/Platform.h"
#include "pop3/Pop3Account.h"
#include "spool/IncomingJournal.h"

void removeLeftPartialFiles(AgentState& agent, const std::vector<std::string>& configNames) {
    for (std::size_t index = 1; index <= pop3AccountCount(agent.mail); ++index) {
        std::string directory = pop3Account(agent.mail, index, agent.hostKind).spoolDirectory;
        if (!directory.empty())
            removeUncommittedPartialFiles(agent, directory, "M");
    }
    if (agent.newsEnabled != 1)
        return;
    // A news spool holds fetched articles and the reports of new groups. Each worker reads its
    // configuration only once it runs, when the others may be writing already: read here first.
    const std::size_t configurations = std::min(configNames.size(), static_cast<std::size_t>(agent.newsConfigCount));
    for (std::size_t index = 0; index < configurations; ++index) {
        const std::string& name = configNames[index];
        std::string fileName = agent.hostKind == HostKind::Lanthorn ? lanthornConfigurationName(name) : name;
        if (!platform::fileExists(fileName))
            continue;
        NewsSettings settings = readNewsKeys(configurationText(agent, fileName, Pop3Slot), name, agent.hostKind,
                                             agent.postingEnabled, platform::currentDirectory());
        if (settings.nntpSpool.size() <= 1)
            continue;   // a host that takes no news keys
        removeUncommittedPartialFiles(agent, settings.nntpSpool, "N");
        removeUncommittedPartialFiles(agent, settings.nntpSpool, "M");
    }
}
