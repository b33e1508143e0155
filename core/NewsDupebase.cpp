#include "core/NewsDupebase.h"

#include <algorithm>

#include "core/AgentState.h"
#include "core/HostInstallation.h"
#include "core/Log.h"
#include "core/Text.h"

namespace {

constexpr std::string_view NewsDupebaseName = "E-NEWS.IDX";
constexpr std::size_t SmallestSavedText = 1025;
constexpr std::int32_t SmallestSavedLimit = 16000;

bool isPlainId(std::string_view id) {
    return id.size() >= 2 && id.front() == '<' && id.back() == '>'
           && id.find_first_of("<>", 1) == id.size() - 1;
}

}  // namespace

void NewsDupebase::assign(std::string text) {
    text_ = std::move(text);
    stretches_.clear();
    indexedUpTo_ = 0;
    indexFrom(0);
}

void NewsDupebase::indexFrom(std::size_t position) {
    std::string_view text(text_);
    for (std::size_t open = text.find('<', position); open != std::string_view::npos;
         open = text.find('<', open + 1)) {
        std::size_t next = text.find_first_of("<>", open + 1);
        if (next == std::string_view::npos) {
            // The stretch may still be closed by text appended later.
            indexedUpTo_ = open;
            return;
        }
        if (text[next] == '>')
            stretches_.emplace(text.substr(open, next - open + 1));
    }
    indexedUpTo_ = text.size();
}

bool NewsDupebase::contains(std::string_view id) const {
    if (!isPlainId(id))
        return text_.find(id) != std::string::npos;
    return stretches_.count(std::string(id)) > 0;
}

void NewsDupebase::append(std::string_view id) {
    text_ += id;
    indexFrom(indexedUpTo_);
}

void NewsDupebase::remove(std::string_view id) {
    if (id.empty() || text_.find(id) == std::string::npos)
        return;
    // Removing can join the text around an occurrence into new stretches: index it afresh.
    assign(replaceAll(text_, id, ""));
}

std::string newsDupebaseFileContent(std::string_view text, std::int32_t dupeSize) {
    std::string content(NewsDupebaseHeader);
    content += "\r\n";
    std::size_t kept = std::min(text.size(), static_cast<std::size_t>(std::max<std::int32_t>(dupeSize, 0)));
    content += text.substr(text.size() - kept);
    return content;
}

int loadNewsDupebase(AgentState& agent) {
    std::string path = agent.programDir + std::string(NewsDupebaseName);
    std::string text;
    platform::File file;
    {
        platform::MutexHold hold(agent.fileOpenMutex);
        file = platform::File::open(path, platform::File::Mode::ReadWrite);
    }
    if (!file.isOpen()) {
        logLine(agent, "Error Reading Dupebase", NoSlot, LogKind::Warning);
        agent.news.dupebase.assign({});
        return 0;
    }
    std::int64_t firstId = static_cast<std::int64_t>(NewsDupebaseHeader.size() + 2);
    std::int64_t size = file.size();
    if (size > firstId && file.seek(firstId)) {
        text.resize(static_cast<std::size_t>(size - firstId));
        text.resize(file.read(text.data(), text.size()));
    }
    file.close();
    agent.news.dupebase.assign(std::move(text));
    return 1;
}

int saveNewsDupebase(AgentState& agent) {
    const std::string& text = agent.news.dupebase.text();
    std::int32_t dupeSize = agent.news.nntpDupeSize.load();
    if (text.size() < SmallestSavedText || dupeSize < SmallestSavedLimit)
        return 1;
    platform::File file = openShared(agent, agent.programDir + std::string(NewsDupebaseName), NoSlot);
    if (!file.isOpen())
        return 0;
    bool written = file.seek(0) && file.write(newsDupebaseFileContent(text, dupeSize)) && file.truncateHere();
    file.close();
    return written ? 1 : 0;
}

bool dupebaseTestAndAdd(AgentState& agent, std::string_view id) {
    platform::MutexHold hold(agent.dupebaseMutex);
    if (agent.news.dupebase.contains(id))
        return true;
    agent.news.dupebase.append(id);
    return false;
}

void dupebaseAdd(AgentState& agent, std::string_view id) {
    platform::MutexHold hold(agent.dupebaseMutex);
    agent.news.dupebase.append(id);
}

void dupebaseRemove(AgentState& agent, std::string_view id) {
    platform::MutexHold hold(agent.dupebaseMutex);
    agent.news.dupebase.remove(id);
}
