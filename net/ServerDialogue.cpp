/*
 * Carries the line traffic of one connection. Every send and read starts with beginStep, which
 * refuses at once after a connection failure and otherwise clears the last failure. Failures go
 * into failure_ through fail, which lasts one step, or through breakOff, which also sets broken_
 * until the next open. Reads go through readPiece, which tracks whether a line is still open and
 * counts bytes; status lines, replies and streamed answers are built on it. commandsInFlight_
 * rises with each send and falls with each status line or reply read.
 */
#include "net/ServerDialogue.h"

#include "core/AgentState.h"
#include "core/Log.h"

const char* dialogueFailureText(DialogueFailure failure) {
    switch (failure) {
    case DialogueFailure::None: return "";
    case DialogueFailure::ConnectFailed: return "Connection failed";
    case DialogueFailure::ConnectionLost: return "Connection lost";
    case DialogueFailure::TimedOut: return "Connection timed out";
    case DialogueFailure::Killed: return "Connection killed by User";
    case DialogueFailure::Refused: return "Refused by server";
    case DialogueFailure::TlsRefused: return "TLS refused";
    }
    return "Connection lost";
}

ServerDialogue::ServerDialogue(AgentState& agent, WorkerStatus status)
    : agent_(agent), status_(status), connection_(agent) {}

ServerDialogue::~ServerDialogue() { close(); }

void ServerDialogue::setTls(const TlsSettings& settings, int wellKnownTlsPort) {
    tls_ = settings;
    wellKnownTlsPort_ = wellKnownTlsPort;
}

bool ServerDialogue::open(const std::string& host, int port, int timeoutMs) {
    // A dialogue may be reopened: the old connection is closed and the sticky failure cleared
    // before the new attempt.
    close();
    failure_ = DialogueFailure::None;
    broken_ = false;
    host_ = host;
    if (connection_.open(host, port, timeoutMs) != 1)
        return breakOff(DialogueFailure::ConnectFailed);
    // The socket is published before any handshake, so a kill from the console can reach the
    // handshake too.
    status_.publishSocket(connection_.socket());
    if (implicitTls(tls_, port, wellKnownTlsPort_))
        return startTls();
    return true;
}

bool ServerDialogue::startTls() {
    if (!beginStep())
        return false;
    if (connection_.startTls(host_, tls_) != 1) {
        if (connection_.killed()) {
            close();
            return breakOff(DialogueFailure::Killed);
        }
        return failTls(connection_.tlsProblemText(), tlsProblemStatus(connection_.tlsProblem()));
    }
    status_.setSecure(true);
    logLine(agent_, "TLS connection to " + host_, status_.slot, LogKind::Connection);
    logLine(agent_, "TLS: " + connection_.tlsDescription(), status_.slot, LogKind::Debug);
    return true;
}

bool ServerDialogue::upgrade(std::string_view command, bool offered, bool (*accepted)(std::string_view line)) {
    // Nothing is sent when the server did not offer the upgrade; the connection ends as after a
    // failed handshake.
    if (!offered)
        return failTls("TLS: " + host_ + " does not offer " + std::string(command)
                           + "; set its TLS key to tls for a TLS port, or to auto",
                       "TLS: not offered");
    std::string reply;
    if (!ask(command, reply, accepted)) {
        // A lost, timed-out or killed connection has already broken off, so only a refusal is
        // judged here.
        if (failure_ != DialogueFailure::Refused)
            return false;
        // "auto" goes on in the clear with a server that offers what it cannot give (a news server
        // built with TLS but given no certificate answers 580): no handshake was tried yet.
        if (tls_.mode == TlsMode::Auto) {
            logLine(agent_, "TLS: " + host_ + " refused " + std::string(command) + ": " + reply + "; going on without TLS",
                    status_.slot, LogKind::Warning);
            // Clearing the failure lets the worker carry on as after a successful step, with the
            // connection still in the clear.
            failure_ = DialogueFailure::None;
            return true;
        }
        return failTls("TLS: " + host_ + " refused " + std::string(command) + ": " + reply, "TLS: upgrade refused");
    }
    return startTls();
}

bool ServerDialogue::failTls(const std::string& logText, const char* statusText) {
    // Never on in the clear once TLS was meant: the connection ends here.
    close();
    logLine(agent_, logText, status_.slot, LogKind::Error);
    status_.setInfo(statusText);
    status_.markFailed();
    // TlsRefused sticks, so no later command goes out on this dialogue before the next open.
    return breakOff(DialogueFailure::TlsRefused);
}

void ServerDialogue::close() {
    // Unpublished first: a kill must never reach a handle the system may already have reused.
    if (connection_.isOpen()) {
        status_.clearSocket();
        status_.setSecure(false);
    }
    connection_.close();
    inLine_ = false;
    answerComplete_ = false;
    // Resetting the read state and the count keeps anything from the closed connection out of the
    // next open.
    commandsInFlight_ = 0;
}

bool ServerDialogue::fail(DialogueFailure failure) {
    failure_ = failure;
    return false;
}

bool ServerDialogue::breakOff(DialogueFailure failure) {
    broken_ = true;
    return fail(failure);
}

bool ServerDialogue::beginStep() {
    if (broken_)
        return false;
    // A Refused from the previous step does not survive into this one.
    failure_ = DialogueFailure::None;
    return true;
}

bool ServerDialogue::failFromConnection() {
    if (connection_.killed())
        return breakOff(DialogueFailure::Killed);
    if (connection_.lastError() == ConnectionErrorTimedOut)
        return breakOff(DialogueFailure::TimedOut);
    return breakOff(DialogueFailure::ConnectionLost);
}

bool ServerDialogue::send(std::string_view command) {
    if (!beginStep())
        return false;
    std::string line;
    line.reserve(command.size() + 2);
    line += command;
    line += "\r\n";
    if (connection_.send(line) != 1)
        return failFromConnection();
    ++commandsInFlight_;
    return true;
}

bool ServerDialogue::send(const std::vector<std::string>& commands) {
    if (!beginStep())
        return false;
    std::string batch;
    for (const std::string& command : commands) {
        batch += command;
        batch += "\r\n";
    }
    if (connection_.send(batch) != 1)
        return failFromConnection();
    commandsInFlight_ += static_cast<int>(commands.size());
    return true;
}

bool ServerDialogue::sendCommands(std::string_view bytes, int commands) {
    if (!beginStep())
        return false;
    if (connection_.send(bytes) != 1)
        return failFromConnection();
    commandsInFlight_ += commands;
    return true;
}

bool ServerDialogue::sendText(std::string_view bytes) {
    if (!beginStep())
        return false;
    if (connection_.send(bytes) != 1)
        return failFromConnection();
    return true;
}

bool ServerDialogue::readPiece(AnswerPiece& piece) {
    connection_.readLine(piece_);
    bool complete = connection_.lastLineComplete();
    // A line the stream cut off is no line: the answer broke off.
    if (!complete && (connection_.lastError() != 0 || connection_.endOfStream() || !connection_.isOpen()))
        return failFromConnection();
    piece.bytes = piece_;
    // An incomplete piece without an error is the first part of a longer line; inLine_ carries
    // that to the next piece.
    piece.startsLine = !inLine_;
    piece.endsLine = complete;
    inLine_ = !complete;
    if (countingBytes_)
        status_.addTotalBytes(piece_.size() + (complete ? 2 : 0));
    return true;
}

bool ServerDialogue::readWholeLine(std::string& line) {
    line.clear();
    answerComplete_ = false;
    AnswerPiece piece;
    do {
        if (!readPiece(piece))
            return false;
        // Only the first piece is kept; later pieces of a longer line are read and dropped.
        if (line.empty())
            line.assign(piece.bytes);
    } while (!piece.endsLine);
    return true;
}

bool ServerDialogue::readStatusLine(std::string& line) {
    line.clear();
    if (!beginStep() || !readWholeLine(line))
        return false;
    // The count never goes below zero, even when more lines are read than commands were sent.
    if (commandsInFlight_ > 0)
        --commandsInFlight_;
    return true;
}

namespace {

bool continuesReply(std::string_view line, std::string_view code) {
    // "250-PIPELINING" continues a reply and "250 OK" ends it; with code "220", a "250-" line ends
    // it too.
    if (line.size() < 4 || line[3] != '-')
        return false;
    return code.empty() || line.substr(0, 3) == code;
}

}  // namespace

const std::string& ServerReply::last() const {
    static const std::string none;
    return lines.empty() ? none : lines.back();
}

bool ServerDialogue::readReply(ServerReply& reply, std::string_view code) {
    reply.lines.clear();
    if (!beginStep())
        return false;
    do {
        reply.lines.emplace_back();
        if (!readWholeLine(reply.lines.back())) {
            // The empty entry added for the failed read is removed, so lines holds only what came.
            reply.lines.pop_back();
            return false;
        }
    } while (continuesReply(reply.lines.back(), code));
    if (commandsInFlight_ > 0)
        --commandsInFlight_;
    return true;
}

bool ServerDialogue::ask(std::string_view command, std::string& reply, bool (*accepted)(std::string_view line)) {
    reply.clear();
    if (!send(command) || !readStatusLine(reply))
        return false;
    if (!accepted(reply))
        return fail(DialogueFailure::Refused);
    return true;
}

bool ServerDialogue::nextPiece(AnswerPiece& piece) {
    if (!beginStep())
        return false;
    // Once the "." line has come, further calls read nothing, so the next answer is not consumed.
    if (answerComplete_)
        return false;
    if (!readPiece(piece))
        return false;
    // Only a piece that is a whole line by itself ends the answer; a "." piece that belongs to a
    // longer line is data.
    if (piece.startsLine && piece.endsLine && piece.bytes == ".") {
        answerComplete_ = true;
        return false;
    }
    return true;
}

bool ServerDialogue::nextLine(std::string& line, std::size_t cap) {
    line.clear();
    lineWasCut_ = false;
    AnswerPiece piece;
    do {
        if (!nextPiece(piece))
            return false;
        // room never underflows. With cap 100, 80 bytes already joined and a 50-byte piece, 20
        // bytes are kept and the line is marked cut; later pieces get room 0 but are still read to
        // the line's end.
        std::size_t room = cap - std::min(cap, line.size());
        if (piece.bytes.size() > room)
            lineWasCut_ = true;
        line.append(piece.bytes.substr(0, room));
    } while (!piece.endsLine);
    return true;
}

bool ServerDialogue::skipAnswer() {
    AnswerPiece piece;
    while (nextPiece(piece)) {
    }
    // True only when the "." line ended the loop; false when the answer broke off.
    return answerComplete_;
}
