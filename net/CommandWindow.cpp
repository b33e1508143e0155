/*
 * Keeps the bookkeeping of pipelined commands. queue adds a command both to the in-flight deque
 * and to the unsent batch, sendQueued writes the batch, and each read of an answer removes the
 * oldest in-flight command. The command and answer byte totals rise in queue and fall in
 * answerTaken or dropUnsent, so they match the entries in inFlight_.
 */
#include "net/CommandWindow.h"

#include "net/ServerDialogue.h"

bool CommandWindow::hasRoom(std::size_t commandBytes, std::size_t answerBytes) const {
    return inFlight_.size() < limits_.commands && commandBytes_ + commandBytes <= limits_.commandBytes
           && answerBytes_ + answerBytes <= limits_.answerBytes;
}

void CommandWindow::queue(CommandTag tag, std::string command, std::size_t answerBytes, std::string_view text) {
    // The two extra bytes are the CR LF; the carried text is sent but not counted here.
    std::size_t commandBytes = command.size() + 2;
    inFlight_.push_back({tag, commandBytes, answerBytes});
    commandBytes_ += commandBytes;
    answerBytes_ += answerBytes;
    unsentBytes_ += command;
    unsentBytes_ += "\r\n";
    unsentBytes_ += text;
    unsent_.push_back(std::move(command));
}

bool CommandWindow::sendDue() const {
    return !unsent_.empty()
           && (unsent_.size() == inFlight_.size() || !dialogue_.answerBytesWaiting()
               || unsent_.size() >= limits_.batchCommands);
}

bool CommandWindow::sendQueued() {
    if (unsent_.empty())
        return true;
    bool sent = dialogue_.sendCommands(unsentBytes_, static_cast<int>(unsent_.size()));
    if (sent) {
        unsent_.clear();
        unsentBytes_.clear();
    }
    return sent;
}

void CommandWindow::dropUnsent() {
    // The unsent commands are the newest ones queued, so one entry comes off the back of inFlight_
    // for each unsent command.
    for (std::size_t i = 0; i < unsent_.size(); ++i) {
        const InFlight& back = inFlight_.back();
        commandBytes_ -= back.commandBytes;
        answerBytes_ -= back.answerBytes;
        inFlight_.pop_back();
    }
    unsent_.clear();
    unsentBytes_.clear();
}

bool CommandWindow::readStatusLine(std::string& reply) {
    bool read = dialogue_.readStatusLine(reply);
    answerTaken();
    return read;
}

bool CommandWindow::readReply(ServerReply& reply) {
    bool read = dialogue_.readReply(reply);
    answerTaken();
    return read;
}

// The answer just read belongs to the oldest command, whose bytes now leave the totals.
void CommandWindow::answerTaken() {
    const InFlight& front = inFlight_.front();
    commandBytes_ -= front.commandBytes;
    answerBytes_ -= front.answerBytes;
    inFlight_.pop_front();
}
