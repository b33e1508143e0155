#include "core/NewsDupebase.h"

#include <algorithm>

#include "core/AgentState.h"
#include "core/BaseFile.h"
#include "core/Text.h"

namespace {

constexpr std::string_view NewsDupebaseName = "E-NEWS.IDX";
// 48 characters: with its CR LF, the IDs start at byte 51.
constexpr std::string_view NewsDupebaseHeader = "# TAVO/BWNEWS Dupebase, do not edit or delete! #";
constexpr std::size_t SmallestSavedText = 1025;
constexpr std::int32_t SmallestSavedLimit = 16000;

bool isPlainId(std::string_view id) {
    return id.size() >= 2 && id.front() == '<' && id.back() == '>'
           && id.find_first_of("<>", 1) == id.size() - 1;
}

// The kept size is the user's limit, which only saving uses.
BaseFile newsDupebaseFile(std::int32_t dupeSize) {
    return BaseFile(NewsDupebaseName, NewsDupebaseHeader, static_cast<std::size_t>(std::max<std::int32_t>(dupeSize, 0)),
                    "Error Reading Dupebase");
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

int loadNewsDupebase(AgentState& agent) {
    std::string text;
    bool loaded = newsDupebaseFile(agent.news.nntpDupeSize.load()).load(agent, text);
    agent.news.dupebase.assign(std::move(text));
    return loaded ? 1 : 0;
}

int saveNewsDupebase(AgentState& agent) {
    const std::string& text = agent.news.dupebase.text();
    std::int32_t dupeSize = agent.news.nntpDupeSize.load();
    if (text.size() < SmallestSavedText || dupeSize < SmallestSavedLimit)
        return 1;
    return newsDupebaseFile(dupeSize).save(agent, text) ? 1 : 0;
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
