#include "pop3/ReadAhead.h"

#include <algorithm>

#include "core/AgentState.h"
#include "core/Text.h"
#include "net/CommandWindow.h"
#include "pop3/KeyIndex.h"
#include "pop3/MessageDecision.h"
#include "pop3/Pop3Account.h"
#include "pop3/Pop3Protocol.h"

namespace {

// Headers read ahead of their turn wait in memory; past these bounds no more are asked for, and a
// header that comes in beyond the bytes is dropped and asked for again at its turn.
constexpr int MaxHeadersAhead = 512;
constexpr std::size_t MaxHeaderBytesAhead = 8 * 1024 * 1024;
// What a header answer is reckoned at before it comes.
constexpr std::size_t HeaderAnswerGuess = 4 * 1024;

}  // namespace

void ReadAhead::start(int count) {
    count_ = count;
    nextTop_ = nextGuess_ = current_ = 1;
}

void ReadAhead::startAt(int firstMessage) {
    nextTop_ = std::max(nextTop_, firstMessage);
    nextGuess_ = firstMessage;
}

void ReadAhead::beginTurn(int messageNumber) {
    current_ = messageNumber;
    nextGuess_ = std::max(nextGuess_, messageNumber);
}

void ReadAhead::decided(int messageNumber) { nextGuess_ = std::max(nextGuess_, messageNumber + 1); }

// The keys of the messages before this one are gone (forget), so this one's, guessed or not,
// stands first and the keys stay in message order.
void ReadAhead::fetchingKept(int messageNumber, const std::string& messageId) {
    if (guessedKeys_.empty() || guessedKeys_.front().first != messageNumber)
        guessedKeys_.emplace_front(messageNumber, messageId);
}

void ReadAhead::fill() {
    sendGuessedCommands();
    askHeaders();
}

void ReadAhead::askHeaders() {
    while (nextTop_ <= count_ && nextTop_ - current_ < MaxHeadersAhead && headerBytesAhead_ < MaxHeaderBytesAhead) {
        std::string topCommand = pop3CommandText(Pop3Command::Top, nextTop_);
        std::uint32_t size = listedSize(nextTop_);
        std::size_t answerBytes = size > 0 ? std::min<std::size_t>(size, HeaderAnswerGuess) : HeaderAnswerGuess;
        // A header is small and bounded on its own (MaxHeaderBytesAhead): it never waits for
        // room behind large messages, since their RETR can only follow their header.
        if (!window_.hasRoom(topCommand.size() + 2, 0))
            return;
        ahead_[nextTop_].topSent = true;
        window_.queue({Pop3Command::Top, nextTop_}, std::move(topCommand), answerBytes);
        ++nextTop_;
    }
}

void ReadAhead::askHeaderAtTurn(int messageNumber) {
    MessageAhead& ahead = ahead_[messageNumber];
    if (ahead.topSent)
        return;
    window_.queue({Pop3Command::Top, messageNumber}, pop3CommandText(Pop3Command::Top, messageNumber), HeaderAnswerGuess);
    ahead.topSent = true;
    nextTop_ = std::max(nextTop_, messageNumber + 1);
}

bool ReadAhead::hasPendingCommands(int messageNumber) const {
    auto found = ahead_.find(messageNumber);
    return found != ahead_.end() && (found->second.retrPending || found->second.delePending);
}

bool ReadAhead::keepsHeader(int messageNumber) const {
    return messageNumber == current_ || headerBytesAhead_ < MaxHeaderBytesAhead;
}

void ReadAhead::headerArrived(int messageNumber, TopAnswer top) {
    if (messageNumber != current_ && top.kept) {
        top.bytes = top.scan.headerText.size() + top.scan.entryBytes + top.reply.size();
        if (top.verdict)
            top.bytes += top.verdict->reason.size() + top.verdict->recipient.size() + top.verdict->failure.size();
        headerBytesAhead_ += top.bytes;
    }
    ahead_[messageNumber].top = std::move(top);
}

TopAnswer ReadAhead::takeHeader(int messageNumber) {
    MessageAhead& ahead = ahead_[messageNumber];
    headerBytesAhead_ -= ahead.top->bytes;
    TopAnswer top = std::move(*ahead.top);
    ahead.top.reset();
    return top;
}

void ReadAhead::forget(int messageNumber) {
    ahead_.erase(messageNumber);
    while (!guessedKeys_.empty() && guessedKeys_.front().first <= messageNumber)
        guessedKeys_.pop_front();
}

std::uint32_t ReadAhead::listedSize(int messageNumber) const {
    return messageNumber < static_cast<int>(listedSizes_.size()) ? listedSizes_[messageNumber] : 0;
}

void ReadAhead::sendGuessedCommands() {
    for (; nextGuess_ <= count_; ++nextGuess_) {
        auto found = ahead_.find(nextGuess_);
        if (found == ahead_.end() || !found->second.top)
            return;
        MessageAhead& ahead = found->second;
        bool keep = false;
        Guess next = guess(nextGuess_, *ahead.top, keep);
        std::string retrCommand = pop3CommandText(Pop3Command::Retr, nextGuess_);
        std::string deleCommand = pop3CommandText(Pop3Command::Dele, nextGuess_);
        std::size_t retrBytes = listedSize(nextGuess_);
        if (next == Guess::Unsure)
            return;
        if (next == Guess::Fetch) {
            if (!window_.hasRoom(retrCommand.size() + deleCommand.size() + 4, retrBytes))
                return;
            window_.queue({Pop3Command::Retr, nextGuess_}, std::move(retrCommand), retrBytes);
            ahead.retrPending = true;
            if (!keep) {
                window_.queue({Pop3Command::Dele, nextGuess_}, std::move(deleCommand), 0);
                ahead.delePending = true;
            } else {
                const HeaderScan& scan = ahead.top->scan;
                guessedKeys_.emplace_back(nextGuess_, scan.messageId.size() < 3 ? uidlKey(account_, serverUids_, nextGuess_)
                                                                                : scan.messageId);
            }
        } else if (next == Guess::Delete) {
            if (!window_.hasRoom(deleCommand.size() + 2, 0))
                return;
            window_.queue({Pop3Command::Dele, nextGuess_}, std::move(deleCommand), 0);
            ahead.delePending = true;
        }
    }
}

// The rules of decideMessage as far as they can be known before the turn.
ReadAhead::Guess ReadAhead::guess(int messageNumber, const TopAnswer& top, bool& keep) const {
    if (!top.positive || !top.kept)
        return Guess::Unsure;
    std::string messageId = top.scan.messageId.size() < 3 ? uidlKey(account_, serverUids_, messageNumber) : top.scan.messageId;
    if (agent_.hostKind == HostKind::Brightwell2) {
        bool deleteRequested = bases_.deleteRequests.contains(messageId);
        if (bases_.fetchRequests.contains(messageId)) {
            keep = !deleteRequested;
            return Guess::Fetch;
        }
        if (deleteRequested)
            return Guess::Delete;
    }
    keep = account_.keep;
    if (account_.keep && !top.dupeKey.empty() && (bases_.dupebase.contains(top.dupeKey) || guessedDupe(top.dupeKey)))
        return Guess::Leave;
    std::uint32_t size = top.size > 0 ? top.size : listedSize(messageNumber);
    if (agent_.filterLoaded == 1)
        return filteredGuess(top, size, keep);
    if (account_.maximumSize > 0 && size == 0)
        return Guess::Unsure;
    if (account_.maximumSize > 0 && size > account_.maximumSize)
        return Guess::Leave;
    return Guess::Fetch;
}

// A RETR the filter overrules would mark the message as seen on the server, which then keeps a
// message one command at a time leaves unread: only a verdict on the size the turn will see (from
// TOP or LIST) lets anything go out ahead, and then exactly what decideMessage will decide.
ReadAhead::Guess ReadAhead::filteredGuess(const TopAnswer& top, std::uint32_t size, bool& keep) const {
    if (!top.verdict || size == 0 || top.verdict->size != size)
        return Guess::Unsure;
    MessageFlags flags;
    flags.keep = account_.keep;
    flags.maximumSize = account_.maximumSize;
    flags.filterLoaded = true;
    MessageDecision decision = decideMessage(top.scan, size, flags, &*top.verdict);
    keep = decision.keep;
    switch (decision.disposition) {
    case Disposition::Fetch: return Guess::Fetch;
    case Disposition::Kill: return Guess::Delete;
    case Disposition::Skip:
    case Disposition::TooLong: return Guess::Leave;
    }
    return Guess::Unsure;
}

// Whether a message fetched ahead with mail kept on will have put a Message-ID containing this key
// into the dupebase by the time its turn comes (the dupe test is a substring search).
bool ReadAhead::guessedDupe(const std::string& dupeKey) const {
    for (const auto& [messageNumber, messageId] : guessedKeys_) {
        if (messageNumber >= current_ && messageId.find(dupeKey) != std::string::npos)
            return true;
    }
    return false;
}
