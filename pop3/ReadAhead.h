// What goes out ahead of a message's turn on a server that takes commands in flight: the headers
// of the next messages (TOP), and RETR and DELE of those whose decision can be guessed from what is
// known before their turn. The session reads the answers in their order and takes every decision
// at the message's turn, as one command at a time would.
//
// Invariants:
// - Guesses go in message order and stop at the first message whose header is not read or whose
//   decision cannot be guessed: an answer wanted at a message's turn never waits behind a whole
//   message asked for ahead of it.
// - A wrong guess costs bytes read in vain (and the deletion taken back before QUIT), never a
//   different outcome: with a filter loaded a message is guessed only on the filter's verdict on
//   the very inputs its turn will have (the verdict is pure; its effects wait for the turn), and a
//   message kept on the server is never fetched twice in a run, since the Message-IDs that
//   fetches ahead, or the fetch under way, will add to the dupebase count as dupes already.
// - Headers waiting for their turn, with their verdicts, stay within MaxHeadersAhead and
//   MaxHeaderBytesAhead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "message/HeaderScan.h"
#include "pop3/MailFilterCall.h"

struct AgentState;
struct Pop3Account;
class CommandWindow;
class KeyIndex;

// A header as TOP brought it, scanned without reporting (reportHeaderScan does that at the
// message's turn).
struct TopAnswer {
    std::string reply;
    bool positive = false;
    bool kept = true;              // false: dropped for memory, to be asked for again
    std::uint32_t size = 0;        // the second word of the reply
    HeaderScan scan;
    std::string dupeKey;           // the last Message-ID longer than 2 characters: the one the dupe test saw last
    // The filter's verdict, had when the header came, if its size was known then.
    std::optional<MailFilterVerdict> verdict;
    std::size_t bytes = 0;         // held in memory
};

// What is under way for a message before and during its turn.
struct MessageAhead {
    bool topSent = false;
    std::optional<TopAnswer> top;
    bool retrPending = false;      // RETR sent, its answer not read yet
    bool delePending = false;      // DELE sent, its reply not read yet
};

// The mail bases a guess looks into.
struct GuessBases {
    const KeyIndex& dupebase;
    const KeyIndex& fetchRequests;
    const KeyIndex& deleteRequests;
};

class ReadAhead {
public:
    // serverUids: the session's unique ids by message number, filled by UIDL.
    ReadAhead(const AgentState& agent, const Pop3Account& account, GuessBases bases, CommandWindow& window,
              const std::vector<std::string>& serverUids)
        : agent_(agent), account_(account), bases_(bases), window_(window), serverUids_(serverUids) {}

    // A mailbox of count messages; the scan will start at message 1 unless startAt says otherwise.
    void start(int count);
    void startAt(int firstMessage);
    // The message whose turn it is now; decided: its outcome no longer depends on later messages.
    void beginTurn(int messageNumber);
    void decided(int messageNumber);
    // The message whose turn it is will be fetched and kept: its Message-ID joins the dupebase
    // once it is in the spool, so later copies are dupes already.
    void fetchingKept(int messageNumber, const std::string& messageId);
    int currentMessage() const { return current_; }
    int messageCount() const { return count_; }

    // Queues what may go out ahead now: the guessed RETR and DELE, then more headers.
    void fill();
    void askHeaders();
    // The TOP of the message whose turn it is, when none was asked for ahead.
    void askHeaderAtTurn(int messageNumber);

    MessageAhead& message(int messageNumber) { return ahead_[messageNumber]; }
    bool hasPendingCommands(int messageNumber) const;
    // Whether a header now arriving is kept (its turn, or room left) or dropped and asked again.
    bool keepsHeader(int messageNumber) const;
    void headerArrived(int messageNumber, TopAnswer top);
    TopAnswer takeHeader(int messageNumber);
    // Forgets the message after its turn.
    void forget(int messageNumber);

    void setListedSizes(std::vector<std::uint32_t> sizes) { listedSizes_ = std::move(sizes); }
    bool sizesListed() const { return !listedSizes_.empty(); }
    std::uint32_t listedSize(int messageNumber) const;

private:
    enum class Guess {
        Fetch,    // RETR (and DELE unless kept) may go out now
        Delete,   // deletion the host asked for: DELE may go out now
        Leave,    // certainly neither (a dupe, too long without a filter)
        Unsure,   // wait for the decision; nothing later goes out before it
    };
    void sendGuessedCommands();
    Guess guess(int messageNumber, const TopAnswer& top, bool& keep) const;
    Guess filteredGuess(const TopAnswer& top, std::uint32_t size, bool& keep) const;
    bool guessedDupe(const std::string& dupeKey) const;

    const AgentState& agent_;
    const Pop3Account& account_;
    GuessBases bases_;
    CommandWindow& window_;
    const std::vector<std::string>& serverUids_;
    int count_ = 0;
    int current_ = 0;                           // the message whose turn it is
    int nextTop_ = 0;                           // the next message whose header may be asked ahead
    int nextGuess_ = 0;                         // the next message whose decision may be guessed
    std::vector<std::uint32_t> listedSizes_;    // from LIST, by message number; empty when not known
    std::size_t headerBytesAhead_ = 0;
    std::map<int, MessageAhead> ahead_;
    // The Message-IDs that fetches sent ahead with mail kept on will add to the dupebase.
    std::deque<std::pair<int, std::string>> guessedKeys_;
};
