#include "core/WholeFile.h"

#include "core/AgentState.h"
#include "core/HostInstallation.h"

std::string partialPathOf(std::string_view hostPath) {
    std::size_t nameStart = hostPath.find_last_of("\\/");
    nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
    std::size_t dot = hostPath.find('.', nameStart);
    std::string partial(hostPath);
    if (dot == std::string_view::npos || dot + 1 == hostPath.size())
        return std::string(hostPath.substr(0, dot)) + ".~";
    partial[dot + 1] = '~';
    return partial;
}

namespace {

bool replaceWhole(AgentState& agent, std::string_view hostPath, std::string_view content) {
    std::string partial = partialPathOf(hostPath);
    platform::File file;
    {
        platform::MutexHold hold(agent.fileOpenMutex);
        file = platform::File::open(partial, platform::File::Mode::Write);
    }
    if (!file.isOpen())
        return false;
    bool written = file.write(content) && file.flushToDisk();
    file.close();
    if (written) {
        platform::MutexHold hold(agent.fileOpenMutex);
        written = platform::replaceFile(partial, hostPath);
    }
    if (!written) {
        platform::removeFile(partial);
        return false;
    }
    // The new name durable too, before anything that relies on the content (a journal removed).
    platform::flushNameToDisk(hostPath);
    return true;
}

}  // namespace

bool writeWholeFile(AgentState& agent, std::string_view hostPath, std::string_view content, int slot) {
    if (replaceWhole(agent, hostPath, content))
        return true;
    platform::File file = openShared(agent, hostPath, slot);
    if (!file.isOpen())
        return false;
    bool written = file.seek(0) && file.write(content) && file.truncateHere() && file.flushToDisk();
    file.close();
    return written;
}
