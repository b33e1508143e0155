/*
 * Loads and saves a BaseFile whole: path appends the file name to programDir as it stands, load
 * reads everything behind the header line, and save writes the header, CR LF and the newest kept
 * characters.
 */
#include "core/BaseFile.h"

#include <algorithm>

#include "core/AgentState.h"
#include "core/HostInstallation.h"
#include "core/Log.h"
#include "core/WholeFile.h"

std::string BaseFile::path(const AgentState& agent) const {
    return agent.programDir + std::string(fileName_);
}

bool BaseFile::load(AgentState& agent, std::string& text) const {
    text.clear();
    platform::File file;
    // Without a warning of its own the shared opening is used; with one, the file is opened
    // read-write under fileOpenMutex and the warning logged on failure.
    if (loadFailure_.empty()) {
        file = openShared(agent, path(agent), NoSlot);
    } else {
        {
            platform::MutexHold hold(agent.fileOpenMutex);
            file = platform::File::open(path(agent), platform::File::Mode::ReadWrite);
        }
        if (!file.isOpen())
            logLine(agent, loadFailure_, NoSlot, LogKind::Warning);
    }
    if (!file.isOpen())
        return false;
    // The 2 skips the header's CR LF: a 10-character header puts the entries at byte 12, and a
    // file of 12 bytes or fewer loads empty yet succeeds.
    std::int64_t firstEntry = static_cast<std::int64_t>(header_.size() + 2);
    std::int64_t size = file.size();
    if (size > firstEntry && file.seek(firstEntry)) {
        text.resize(static_cast<std::size_t>(size - firstEntry));
        text.resize(file.read(text.data(), text.size()));
    }
    file.close();
    return true;
}

bool BaseFile::save(AgentState& agent, std::string_view text) const {
    return writeWholeFile(agent, path(agent), content(text), NoSlot);
}

std::string BaseFile::content(std::string_view text) const {
    std::string content(header_);
    content += "\r\n";
    // With 600 kept characters a 1000-character text keeps its last 600; a shorter text is kept
    // whole.
    content += text.substr(text.size() - std::min(text.size(), keptCharacters_));
    return content;
}
