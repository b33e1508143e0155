// The news dupebase: the Message-IDs of every article already seen (fetched, filtered, kept as
// header only, or posted by the user), one text of IDs written one after the other without a
// separator, saved to "E-NEWS.IDX" in the program directory. Membership is a substring test.
//
// The text grows by an ID for every article looked at, so a plain search per article would cost
// the whole text each time. An ID of the usual form "<...>" (no "<" or ">" inside) can only occur
// in the text as a stretch from some "<" to the very next "<" or ">", which must be a ">"; the
// index holds exactly those stretches with where they stand, so its answers for such IDs equal a
// substring search. IDs of any other form are searched in the text itself.
//
// Removing such an ID marks its occurrences dead instead of closing the gap at once, so that it
// costs the ID's length, not the text's; the text is closed up when a third of it is dead, and
// before anyone reads it. A removal can join the text around it into a new stretch only when an
// open "<" comes before it: then the text is closed up and indexed afresh at once. Dead stretches
// are always whole "<...>" pieces after a ">" (or at the start), so a live text before one of
// them still ends with ">" once it is gone, and a ">" right before an occurrence proves that
// no "<" is open there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct AgentState;

class NewsDupebase {
public:
    NewsDupebase() = default;
    explicit NewsDupebase(std::string text) { assign(std::move(text)); }

    void assign(std::string text);
    // The text without the removed IDs.
    const std::string& text() const;

    bool contains(std::string_view id) const;
    void append(std::string_view id);
    // Removes every occurrence of id (one left-to-right pass).
    void remove(std::string_view id);

private:
    void reset(std::string text) const;
    void indexFrom(std::size_t position) const;
    void closeUp() const;
    // A removal that only marks dead; false when the text must be closed up first.
    bool markDead(std::string_view id);

    mutable std::string text_;
    // All mutable: reading the text or searching it closes the text up first.
    // Every complete stretch and the positions where it stands in text_.
    mutable std::unordered_map<std::string, std::vector<std::size_t>> stretches_;
    // Pieces of text_ (position, length) that are removed but not yet cut out.
    mutable std::vector<std::pair<std::size_t, std::size_t>> dead_;
    mutable std::size_t deadBytes_ = 0;
    // Where indexing goes on when the text grows: the first "<" whose stretch is not complete yet.
    mutable std::size_t indexedUpTo_ = 0;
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
