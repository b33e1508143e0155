// The answers of the commands in flight, read in the order the commands went out. An answer that
// comes before the one a turn wants is kept (a header) or read and dropped (a message or deletion
// its decision did not want); the read-ahead fills the window meanwhile.
#include <string>
#include <vector>

#include "core/AgentState.h"
#include "core/Text.h"
#include "message/HeaderScan.h"
#include "pop3/Pop3Account.h"
#include "pop3/Pop3Protocol.h"
#include "pop3/Pop3Session.h"

// Returns with the answer of the command `tag` next to be read; the command must have been queued.
int Pop3Session::awaitTurn(CommandTag tag) {
    for (;;) {
        if (pipelining_)
            readAhead_.fill();
        // Commands gather while answers wait in the buffer; they go out before a read could wait
        // for the server, once a batch is full, or before a whole message is read (the server
        // should have the next commands meanwhile). Every answer being read belongs to a command
        // already sent, so the server never waits for the ones gathered here.
        bool sendNow = window_.sendDue() || tag.kind<Pop3Command>() == Pop3Command::Retr;
        if (sendNow && !sendQueued())
            return 0;
        if (window_.isNext(tag))
            return 1;
        if (!readAnswerAhead())
            return 0;
    }
}

// The header of the message whose turn it is, read now or earlier.
int Pop3Session::header(int messageNumber, TopAnswer& top) {
    MessageAhead& ahead = readAhead_.message(messageNumber);
    if (ahead.top && !ahead.top->kept) {
        ahead.top.reset();
        ahead.topSent = false;
    }
    if (!ahead.top) {
        readAhead_.askHeaderAtTurn(messageNumber);
        if (!awaitTurn({Pop3Command::Top, messageNumber}) || !readTop(messageNumber))
            return 0;
    }
    top = readAhead_.takeHeader(messageNumber);
    return 1;
}

int Pop3Session::statusLineOf(CommandTag tag, const std::string& commandText, std::string& reply) {
    if (!awaitTurn(tag))
        return 0;
    return window_.readStatusLine(reply) ? 1 : connectionFailed(commandText);
}

int Pop3Session::sendQueued() { return window_.sendQueued() ? 1 : connectionFailed(window_.firstUnsent()); }

// Reads the answer next in line, which belongs to no decision being taken now.
int Pop3Session::readAnswerAhead() {
    CommandTag next = window_.next();
    int messageNumber = static_cast<int>(next.number);
    std::string reply;
    switch (next.kind<Pop3Command>()) {
    case Pop3Command::Top:
        return readTop(messageNumber);
    case Pop3Command::List:
        if (messageNumber == 0)
            return readList();
        if (!window_.readStatusLine(reply))
            return connectionFailed(pop3CommandText(Pop3Command::List, messageNumber));
        return 1;
    case Pop3Command::Retr:
        // A message fetched ahead that its decision did not want: read in vain, asked for again
        // should a later decision want it after all.
        readAhead_.message(messageNumber).retrPending = false;
        if (!window_.readStatusLine(reply) || (isPositive(reply) && !dialogue_.skipAnswer()))
            return connectionFailed(pop3CommandText(Pop3Command::Retr, messageNumber));
        return 1;
    case Pop3Command::Dele:
        readAhead_.message(messageNumber).delePending = false;
        if (!window_.readStatusLine(reply))
            return connectionFailed(pop3CommandText(Pop3Command::Dele, messageNumber));
        if (isPositive(reply))
            deletionsMarked_.insert(messageNumber);
        return 1;
    case Pop3Command::Uidl:
        // Read at its own step (uidl), never ahead of it.
        if (!window_.readStatusLine(reply) || (isPositive(reply) && !dialogue_.skipAnswer()))
            return connectionFailed(pop3CommandText(Pop3Command::Uidl, 0));
        return 1;
    }
    return 1;
}

int Pop3Session::readTop(int messageNumber) {
    std::string topCommand = pop3CommandText(Pop3Command::Top, messageNumber);
    TopAnswer top;
    if (!window_.readStatusLine(top.reply))
        return connectionFailed(topCommand);
    top.positive = isPositive(top.reply);
    top.kept = readAhead_.keepsHeader(messageNumber);
    if (top.positive) {
        top.size = static_cast<std::uint32_t>(leadingNumber(blankField(top.reply, 2)));
        if (top.kept) {
            top.scan.collectEntries = agent_.filterLoaded == 1;
            top.scan.useEnvelope = account_.useEnvelope;
            top.scan.envelope = account_.envelope;
            std::string line;
            while (dialogue_.nextLine(line, HeaderLineCap)) {
                if (scanHeaderLine(top.scan, line) == HeaderLine::MessageId && top.scan.messageId.size() > 2)
                    top.dupeKey = top.scan.messageId;
            }
        } else {
            dialogue_.skipAnswer();
        }
        if (!dialogue_.answerComplete())
            return connectionFailed(topCommand);
        judgeOnArrival(messageNumber, top);
    }
    readAhead_.headerArrived(messageNumber, std::move(top));
    return 1;
}

// The filter's verdict on a header as it arrives, so that the message's RETR or DELE may go out
// ahead; only its effects wait for the turn. A size not known yet (neither TOP nor LIST said it)
// leaves the verdict to the turn.
void Pop3Session::judgeOnArrival(int messageNumber, TopAnswer& top) {
    if (agent_.filterLoaded != 1 || !top.kept)
        return;
    std::uint32_t size = top.size > 0 ? top.size : readAhead_.listedSize(messageNumber);
    if (size == 0)
        return;
    top.verdict = judge(filterCallOf(messageNumber, top.scan, size));
}

// The sizes of the whole mailbox in one answer. Refused: each message without a size in its TOP
// reply asks for its own, as a server without PIPELINING is asked.
int Pop3Session::readList() {
    std::string reply;
    if (!window_.readStatusLine(reply))
        return connectionFailed(pop3CommandText(Pop3Command::List, 0));
    if (!isPositive(reply))
        return 1;
    int count = readAhead_.messageCount();
    std::vector<std::uint32_t> sizes(static_cast<std::size_t>(count) + 1, 0);
    std::string line;
    while (dialogue_.nextLine(line, ListingLineCap)) {
        long long messageNumber = leadingNumber(blankField(line, 1));
        if (messageNumber >= 1 && messageNumber <= count)
            sizes[static_cast<std::size_t>(messageNumber)] =
                static_cast<std::uint32_t>(leadingNumber(blankField(line, 2)));
    }
    if (!dialogue_.answerComplete())
        return connectionFailed(pop3CommandText(Pop3Command::List, 0));
    readAhead_.setListedSizes(std::move(sizes));
    return 1;
}

int Pop3Session::drainInFlight() {
    while (!window_.empty()) {
        if (!sendQueued() || !readAnswerAhead())
            return 0;
    }
    return 1;
}

// Before QUIT, which carries the deletions out: the answers still in flight are read (and
// dropped), and should the server hold a deletion that no decision bears out (a DELE sent with a
// RETR that then failed, or with a guess the filter overruled), RSET takes all of them back and
// the wanted ones are marked again. Without a positive RSET nothing may be carried out.
int Pop3Session::settleDeletions() {
    if (dialogue_.broken() || !drainInFlight())
        return 0;
    bool unwanted = false;
    for (int messageNumber : deletionsMarked_)
        unwanted = unwanted || deletionsWanted_.count(messageNumber) == 0;
    if (!unwanted)
        return 1;
    std::string reply;
    if (!dialogue_.ask("RSET", reply, isPositive))
        return 0;
    deletionsMarked_.clear();
    for (int messageNumber : deletionsWanted_) {
        std::string deleCommand = pop3CommandText(Pop3Command::Dele, messageNumber);
        if (!window_.hasRoom(deleCommand.size() + 2, 0) && !drainInFlight())
            return 0;
        window_.queue({Pop3Command::Dele, messageNumber}, std::move(deleCommand), 0);
    }
    return drainInFlight();
}

int Pop3Session::settleMessage(int messageNumber) {
    while (readAhead_.hasPendingCommands(messageNumber)) {
        if (!sendQueued() || !readAnswerAhead())
            return 0;
    }
    readAhead_.forget(messageNumber);
    return 1;
}
