// The news dupebase: the Message-IDs of every article already seen (fetched, filtered, kept as
// header only, or posted by the user), one text of IDs written one after the other without a
// separator, saved to "E-NEWS.IDX" in the program directory. Membership is a substring test.
//
// The text grows by an ID for every article looked at, so a plain search per article would cost
// the whole text each time. An ID of the usual form "<...>" (no "<" or ">" inside) can only occur
// in the text as a stretch from some "<" to the very next "<" or ">", which must be a ">"; the
// index holds exactly those stretches, so its answers for such IDs equal a substring search.
// IDs of any other form are searched in the text itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

struct AgentState;

class NewsDupebase {
public:
    NewsDupebase() = default;
    explicit NewsDupebase(std::string text) { assign(std::move(text)); }

    void assign(std::string text);
    const std::string& text() const { return text_; }

    bool contains(std::string_view id) const;
    void append(std::string_view id);
    // Removes every occurrence of id (one left-to-right pass).
    void remove(std::string_view id);

private:
    void indexFrom(std::size_t position);

    std::string text_;
    std::unordered_set<std::string> stretches_;
    // Where indexing goes on when the text grows: the first "<" whose stretch is not complete yet.
    std::size_t indexedUpTo_ = 0;
};

// Main thread, before the workers start and after they have ended. The file holds a header line
// and then the text; loading reads from byte 51 to the end ("Error Reading Dupebase" when the file
// cannot be opened); saving happens only for a text of more than 1024 characters and a limit of
// at least 16000, and keeps the newest nntpDupeSize characters.
int loadNewsDupebase(AgentState& agent);
int saveNewsDupebase(AgentState& agent);

// The workers' accesses, each under dupebaseMutex. testAndAdd answers whether id was known and
// adds it when it was not, in one step, so that two workers meeting the same crossposted article
// at once fetch it once.
bool dupebaseTestAndAdd(AgentState& agent, std::string_view id);
void dupebaseAdd(AgentState& agent, std::string_view id);
void dupebaseRemove(AgentState& agent, std::string_view id);
