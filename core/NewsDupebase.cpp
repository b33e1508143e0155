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

void NewsDupebase::assign(std::string text) { reset(std::move(text)); }

void NewsDupebase::reset(std::string text) const {
    text_ = std::move(text);
    stretches_.clear();
    dead_.clear();
    deadBytes_ = 0;
    indexedUpTo_ = 0;
    indexFrom(0);
}

const std::string& NewsDupebase::text() const {
    closeUp();
    return text_;
}

void NewsDupebase::indexFrom(std::size_t position) const {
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
            stretches_[std::string(text.substr(open, next - open + 1))].push_back(open);
    }
    indexedUpTo_ = text.size();
}

// Cuts the dead pieces out and indexes the rest afresh.
void NewsDupebase::closeUp() const {
    if (dead_.empty()) return;
    std::sort(dead_.begin(), dead_.end());
    std::string kept;
    kept.reserve(text_.size() - deadBytes_);
    std::size_t from = 0;
    for (auto [position, length] : dead_) {
        kept.append(text_, from, position - from);
        from = position + length;
    }
    kept.append(text_, from, std::string::npos);
    reset(std::move(kept));
}

bool NewsDupebase::contains(std::string_view id) const {
    if (!isPlainId(id)) {
        closeUp();
        return text_.find(id) != std::string::npos;
    }
    return stretches_.count(std::string(id)) > 0;
}

void NewsDupebase::append(std::string_view id) {
    text_ += id;
    indexFrom(indexedUpTo_);
}

bool NewsDupebase::markDead(std::string_view id) {
    auto found = stretches_.find(std::string(id));
    if (found == stretches_.end()) return true;
    for (std::size_t position : found->second)
        if (position > 0 && text_[position - 1] != '>') return false;
    for (std::size_t position : found->second) dead_.emplace_back(position, id.size());
    deadBytes_ += found->second.size() * id.size();
    stretches_.erase(found);
    if (deadBytes_ * 3 > text_.size()) closeUp();
    return true;
}

void NewsDupebase::remove(std::string_view id) {
    if (id.empty()) return;
    if (isPlainId(id) && markDead(id)) return;
    closeUp();
    if (text_.find(id) == std::string::npos) return;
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
