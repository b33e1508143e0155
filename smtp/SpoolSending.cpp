// The spool files of one server and their messages: batch files (one envelope and message after
// the other) and single-message files (the envelope from the header), the header rewritten and the
// text sent line by line or in bursts.
//
// A spool file is deleted only after the server accepted every message in it; a batch file left
// with messages the server did not accept keeps only those (BatchProgress.h). A file is checked
// whole before its first command goes out, because a message begun with DATA cannot be taken back
// except by dropping the connection (which is what happens should the file fail while it is sent).
#include <algorithm>
#include <string>
#include <vector>

#include "core/Log.h"
#include "core/SpoolStorage.h"
#include "core/Text.h"
#include "message/HeaderUtils.h"
#include "smtp/SmtpSession.h"

namespace {

constexpr std::size_t BurstSendBytes = 2048;
constexpr int RefusalPauseMs = 2000;
constexpr int UnknownFormatPauseMs = 5000;

std::string withoutBrackets(std::string_view text) {
    std::string result;
    for (char c : text)
        if (c != '<' && c != '>') result += c;
    return result;
}

}  // namespace

// ------------------------------------------------------------------ the spool

// All batch files first, then the single-message files, each kind in the order of their names.
void SmtpSession::sendSpool() {
    std::string directory = settings_.spoolDirectory.substr(0, settings_.spoolDirectory.size() - 1);
    BatchProgress::clearLeftovers(agent_, settings_.spoolDirectory);
    for (const char* pattern : {"M????.OUT", "*.EML"}) {
        std::vector<std::string> names = platform::listDirectory(directory, pattern);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (agent_.exitRequested != 0 || !status_.isConnected() || passwordCommandFailed_) break;
            sendSpoolFile(name);
            if (agent_.exitRequested != 0) {
                settleFileInFlight();
                status_.setInfo(agent_.exitMessage);
                return;
            }
        }
        settleFileInFlight();
    }
}

int SmtpSession::sendSpoolFile(const std::string& name) {
    std::string path = settings_.spoolDirectory + name;
    // What an earlier run noted as sent leaves the file before any of it goes out again.
    BatchProgress progress(agent_, settings_.spoolDirectory, name);
    switch (progress.settleEarlierRun()) {
    case BatchProgress::EarlierRun::Settled: break;
    case BatchProgress::EarlierRun::AllSent: return 1;
    case BatchProgress::EarlierRun::Failed: status_.markFailed(); return 0;
    }
    platform::File file;
    {
        platform::MutexHold hold(agent_.fileOpenMutex);
        file = platform::File::open(path, platform::File::Mode::Read);
    }
    if (!file.isOpen()) {
        settleFileInFlight();
        if (!status_.isConnected()) return 0;
        logLine(agent_, "Access denied: " + name, SmtpSlot, LogKind::Warning);
        return 0;
    }
    char firstBytes[4] = {};
    std::size_t got = file.read(firstBytes, sizeof firstBytes);
    file.seek(0);
    const std::int64_t fileBytes = std::max<std::int64_t>(file.size(), 0);
    format_ = spoolFormatOf(std::string_view(firstBytes, got));
    SpoolLineReader reader(file);
    heldLine_.reset();
    std::string fault = format_ == SpoolFormat::Unknown ? std::string() : spoolFileFault(reader, format_);

    // The last file's replies came while this file was opened and checked: they are judged and
    // noted before anything of this file goes out.
    if (fileInFlight_) {
        settleFileInFlight();
        if (!status_.isConnected()) return 0;
    }

    logLine(agent_, "Sending: " + name, SmtpSlot, LogKind::Trace);
    status_.setFileBytes(static_cast<std::uint32_t>(fileBytes));
    int result = 0;
    if (format_ == SpoolFormat::Unknown) {
        status_.setBatchMode(false);
        status_.setInfo("unknown Format of Spoolfile!!!");
        logLine(agent_, "Mode: unknown Format of Spoolfile", SmtpSlot, LogKind::Warning);
        for (int i = 0; i < 4; ++i) platform::beep();
        options_.pause(UnknownFormatPauseMs);
    } else {
        bool batch = format_ == SpoolFormat::Batch;
        status_.setBatchMode(batch);
        logLine(agent_, batch ? "Mode: Batched Smtp" : "Mode: Normal Smtp", SmtpSlot, LogKind::Trace);
        if (!fault.empty()) {
            logLine(agent_, "Error in Spoolfile " + name + ": " + fault, SmtpSlot, LogKind::Warning);
            status_.setInfo("Error in Spoolfile " + name);
            status_.markFailed();
        } else {
            result = batch ? sendBatchFile(reader, progress) : sendSingleFile(reader);
        }
    }
    file.close();
    if (fileInFlight_ && fileInFlight_->path.empty()) {
        // Its last message waits for its replies: the file is finished when they are judged.
        fileInFlight_->path = path;
        fileInFlight_->name = name;
        fileInFlight_->progress.emplace(std::move(progress));
        return 0;
    }
    return finishSpoolFile(name, path, result, format_ == SpoolFormat::Batch ? &progress : nullptr);
}

int SmtpSession::finishSpoolFile(const std::string& name, const std::string& path, int result, BatchProgress* progress) {
    if (result != 1) {
        logLine(agent_, "Error sending: " + name, SmtpSlot, LogKind::Warning);
        if (progress != nullptr && !progress->keepOnlyUnsent()) status_.markFailed();
        return 0;
    }
    // The removal is made durable before the next file goes out: a file that came back after a
    // power loss would send its last message again.
    if (agent_.spoolStorage->remove(path) && agent_.spoolStorage->flushNames({path})) {
        logLine(agent_, "Spoolfile deleted", SmtpSlot, LogKind::Trace);
        if (progress != nullptr) progress->removeNote();
    } else {
        // The server has the mail: a file that stays would send it a second time next run.
        logLine(agent_, "Error deleting Spoolfile", SmtpSlot, LogKind::Warning);
        status_.markFailed();
    }
    return 1;
}

// ------------------------------------------------------------------ batch files

// Every message of the file goes out, one envelope and message after the other, until "QUIT" or
// the end of the file; the file counts as sent only when the server accepted all of them, and each
// acceptance is noted before anything else goes to the server.
int SmtpSession::sendBatchFile(SpoolLineReader& reader, BatchProgress& progress) {
    status_.resetItemBytes();
    status_.showSentBytes();
    bool end = false;
    std::string helo = reader.readLine(end);
    if (!greet(helo.size() > 5 ? helo.substr(5) : std::string())) return 0;
    bool allAccepted = true;
    for (int ordinal = 1;; ++ordinal) {
        switch (sendBatchMessage(reader)) {
        case Outcome::Sent:
            // The file's last message with all before it accepted: the file goes at once.
            // (A line held already begins the next message.)
            if (allAccepted && !heldLine_ && lastMessageOfFile(reader)) return 1;
            // Noted before the next command: the server has this message, whatever comes.
            if (!progress.accepted(ordinal)) status_.markFailed();
            break;
        case Outcome::Refused: allAccepted = false; break;
        case Outcome::Finished: return allAccepted ? 1 : 0;
        case Outcome::InFlight:
            fileInFlight_->allAccepted = allAccepted;
            fileInFlight_->ordinal = ordinal;
            return 0;
        case Outcome::Lost:
        case Outcome::Open: return 0;   // Open never ends a message
        }
        if (dialogue_.broken()) return 0;
    }
}

SmtpSession::Outcome SmtpSession::sendBatchMessage(SpoolLineReader& reader) {
    status_.resetItemBytes();
    Envelope envelope;
    if (Outcome read = readEnvelope(reader, envelope); read != Outcome::Open) return read;
    if (pipelining_) return sendEnvelopeGroup(reader, envelope);
    bool chunked = false;
    if (Outcome envelopeEnd = sendEnvelopeInStep(reader, envelope, chunked); envelopeEnd != Outcome::Open)
        return envelopeEnd;
    if (!chunked) return sendDottedText(reader);
    Replies replies;
    return sendChunkedText(reader, envelope, replies, 0);
}

SmtpSession::Outcome SmtpSession::readEnvelope(SpoolLineReader& reader, Envelope& envelope) {
    bool end = false;
    for (;;) {
        std::string line;
        if (heldLine_) {
            line = std::move(*heldLine_);
            end = heldEnd_;
            heldLine_.reset();
        } else {
            line = reader.readLine(end);
        }
        if (reader.failed()) return breakOff(reader);
        if (line == "QUIT" || (envelope.commands.empty() && line.empty() && end)) return Outcome::Finished;
        EnvelopeCommand command{SmtpStep::Other, line, {}};
        if (startsWith(line, "MAIL FROM:")) {
            std::string sender = withoutBrackets(line.substr(10, 80));
            if (!settings_.envelopeOverride.empty()) sender = settings_.envelopeOverride;
            else if (!settings_.senderRedirect.empty()) sender = settings_.senderRedirect;
            command = {SmtpStep::Mail, "MAIL FROM:<" + sender + ">", sender};
            envelope.sender = sender;
        } else if (startsWith(line, "RCPT TO:")) {
            command = {SmtpStep::Recipient, line, line.substr(8, 80)};
            ++envelope.recipients;
        } else if (line == "DATA") {
            command.step = SmtpStep::Data;
        }
        envelope.commands.push_back(std::move(command));
        // The file was checked whole: every envelope ends with its "DATA".
        if (line == "DATA" || end) return Outcome::Open;
    }
}

void SmtpSession::announce(const EnvelopeCommand& command) {
    switch (command.step) {
    case SmtpStep::Mail:
        status_.setTransfer("Mail from: " + command.named);
        logLine(agent_, "Mail from: <" + command.named + ">", SmtpSlot, LogKind::Message);
        break;
    case SmtpStep::Recipient:
        status_.setInfo("Mail to: " + withoutBrackets(command.named));
        logLine(agent_, "Mail to: " + command.named, SmtpSlot, LogKind::Message);
        break;
    case SmtpStep::Data:
        status_.showSentBytes();
        logLine(agent_, command.line, SmtpSlot, LogKind::Debug);
        break;
    default: break;
    }
}

SmtpSession::Outcome SmtpSession::sendEnvelopeInStep(SpoolLineReader& reader, const Envelope& envelope, bool& chunked) {
    for (const EnvelopeCommand& command : envelope.commands) {
        // Chunks show their "DATA" when their reply comes.
        if (command.step == SmtpStep::Data && chunking_) {
            chunked = true;
            return Outcome::Open;
        }
        announce(command);
        if (!sendCommand(command.line)) return lose();
        std::string reply = readReply(true, true);
        if (command.step == SmtpStep::Data) {
            if (replyIs(reply, "354")) return Outcome::Open;
            return batchRefused(reply, envelope.sender, &reader);
        }
        if (replyIs(reply, "250") && (reply.size() == 3 || reply[3] == ' ')) continue;
        if (replyIs(reply, "354")) return Outcome::Open;
        return batchRefused(reply, envelope.sender, &reader);
    }
    return breakOff(reader);
}

// The text after DATA's go-ahead: the file carries the dot-stuffing and the final "." already.
SmtpSession::Outcome SmtpSession::sendDottedText(SpoolLineReader& reader) {
    bool end = false;
    bool messageEnded = false;
    if (!sendHeader(reader, SpoolFormat::Batch, end, messageEnded)) return Outcome::Lost;
    while (!messageEnded) {
        std::string line = reader.readLine(end);
        if (reader.failed() || (end && line != ".")) return breakOff(reader);
        if (line == "--") line = "-- ";
        messageEnded = line == ".";
        if (!sendBodyLine(line, false)) return lose();
    }
    std::string reply = readReply();
    if (dialogue_.broken()) return lose();
    if (replyIs(reply, "250")) return textAccepted(reply);
    return textRefused(reply);
}

SmtpSession::Outcome SmtpSession::textAccepted(const std::string& reply) {
    logLine(agent_, reply, SmtpSlot, LogKind::Info);
    return Outcome::Sent;
}

SmtpSession::Outcome SmtpSession::textRefused(const std::string& reply) {
    status_.markFailed();
    logLine(agent_, lastSent_, SmtpSlot, LogKind::Warning);
    logLine(agent_, reply, SmtpSlot, LogKind::Warning);
    return Outcome::Refused;
}

// The envelope was refused: the user gets an error mail, the server a reset, and the rest of the
// message in the file is passed over so that the next message can follow.
SmtpSession::Outcome SmtpSession::batchRefused(const std::string& reply, const std::string& sender, SpoolLineReader* reader,
                                               bool textRead) {
    if (reply.empty()) return lose();
    status_.markFailed();
    status_.setTransfer(std::string());
    status_.setInfo(reply.size() > 4 ? reply.substr(4) : std::string());
    logLine(agent_, reply, SmtpSlot, LogKind::Warning);
    writeErrorMail(agent_, sender, reply);
    if (!resetTransaction()) return lose();
    options_.pause(RefusalPauseMs);
    if (!textRead && reader) skipMessage(*reader);
    return Outcome::Refused;
}

// After a refusal the server's transaction is still open: without RSET the next MAIL FROM would
// be refused as a nested command, and one refused file would hold back every file after it.
int SmtpSession::resetTransaction() {
    logLine(agent_, "Reset Connection", SmtpSlot, LogKind::Info);
    std::string resetReply;
    if (sendCommand("RSET")) resetReply = readReply();
    if (resetReply.empty()) return 0;
    logLine(agent_, resetReply, SmtpSlot, LogKind::Info);
    return 1;
}

void SmtpSession::skipMessage(SpoolLineReader& reader) {
    bool end = false;
    while (!end && reader.readLine(end) != ".") {
    }
}

// ------------------------------------------------------------------ single-message files

int SmtpSession::sendSingleFile(SpoolLineReader& reader) {
    // The envelope comes from the header, which is scanned from the first line on.
    std::string sender, recipient;
    bool end = false;
    while (!end) {
        std::string line = reader.readLine(end);
        if (line.empty()) break;
        if (startsWithNoCase(line, "FROM:"))
            sender = settings_.senderRedirect.empty() ? extractAddress(agent_, line) : settings_.senderRedirect;
        if (startsWithNoCase(line, "TO:")) recipient = line.size() > 4 ? line.substr(4, 255) : std::string();
    }
    if (!reader.rewind()) return fileBrokeOff(reader);
    if (sender.empty() || recipient.empty()) {
        status_.markFailed();
        return 0;
    }
    if (!settings_.envelopeOverride.empty()) sender = settings_.envelopeOverride;
    std::size_t at = sender.find('@');
    std::string heloArgument = at == std::string::npos ? std::string("me") : sender.substr(at + 1, 255);

    status_.resetItemBytes();
    if (!greet(heloArgument)) {
        status_.markFailed();
        return 0;
    }

    struct Step {
        std::string command;
        const char* expected;
    };
    status_.setTransfer("Mail from: " + sender);
    logLine(agent_, "Mail from: <" + sender + ">", SmtpSlot, LogKind::Message);
    Step steps[] = {{"MAIL FROM:<" + sender + ">", "250"}, {"RCPT TO:<" + recipient + ">", "250"}, {"DATA", "354"}};
    for (const Step& step : steps) {
        if (step.command == "DATA") {
            status_.showSentBytes();
        } else if (startsWith(step.command, "RCPT")) {
            status_.setInfo("To: " + recipient);
            status_.setTransfer("Mail to: " + recipient);
            logLine(agent_, "Mail to: <" + recipient + ">", SmtpSlot, LogKind::Message);
        }
        if (!sendCommand(step.command)) return connectionLost();
        std::string reply = readReply();
        if (dialogue_.broken()) return connectionLost();
        if (!replyIs(reply, step.expected)) {
            status_.markFailed();
            logLine(agent_, step.command, SmtpSlot, LogKind::Warning);
            logLine(agent_, reply, SmtpSlot, LogKind::Warning);
            // The file stays for a later run; the files after it go on in a fresh transaction.
            return resetTransaction() ? 0 : connectionLost();
        }
    }

    // Line 1 is the envelope line, never sent.
    reader.readLine(end);
    bool messageEnded = false;
    burstBuffer_.clear();
    if (!end && !sendHeader(reader, SpoolFormat::Single, end, messageEnded)) return 0;
    while (!end) {
        std::string line = reader.readLine(end);
        if (reader.failed()) return fileBrokeOff(reader);
        prepareTextLine(line);
        if (!sendBodyLine(line, false)) return connectionLost();
    }
    if (!sendBodyLine(".", true)) return connectionLost();
    std::string reply = readReply();
    if (dialogue_.broken()) return connectionLost();
    if (replyIs(reply, "250")) {
        logLine(agent_, reply, SmtpSlot, LogKind::Info);
        return 1;
    }
    logLine(agent_, reply, SmtpSlot, LogKind::Warning);
    status_.markFailed();
    return 0;
}

// ------------------------------------------------------------------ message text

// The header up to and including its empty line, rewritten on the way. A batch message that ends
// ("." ) before any empty line ends here too.
int SmtpSession::sendHeader(SpoolLineReader& reader, SpoolFormat format, bool& end, bool& messageEnded) {
    std::string localAddress = dialogue_.localAddress();
    burstBuffer_.clear();
    while (!end) {
        std::string line = reader.readLine(end);
        if (reader.failed()) return fileBrokeOff(reader);
        if (format == SpoolFormat::Batch && line == ".") {
            messageEnded = true;
            if (chunked_) return sendChunk(true) ? 1 : connectionLost();
            return sendBodyLine(line, true) ? 1 : connectionLost();
        }
        std::string_view text = format == SpoolFormat::Batch ? unstuffed(line) : std::string_view(line);
        RewrittenHeader rewritten = rewriteHeaderLine(agent_, text, format, settings_.senderRedirect, localAddress);
        if (rewritten.clientLine.empty()) {
            status_.addItemBytes(rewritten.line.size() + 1);
            if (!queueLine(rewritten.line)) return connectionLost();
        } else {
            status_.addItemBytes(rewritten.clientLine.size() + 1);
            if (!queueLine(rewritten.line) || !queueLine(rewritten.clientLine)) return connectionLost();
        }
        if (line.empty()) break;
    }
    if (format == SpoolFormat::Batch && end && !messageEnded) return fileBrokeOff(reader);
    return 1;
}

int SmtpSession::sendBodyLine(const std::string& line, bool end) {
    status_.addItemBytes(line.size() + 1);
    if (!queueLine(line)) return 0;
    if (!chunked_ && (line == "." || end)) return flushOutput();
    return 1;
}

std::string_view SmtpSession::unstuffed(std::string_view line) const {
    if (chunked_ && line.size() > 1 && line.front() == '.') line.remove_prefix(1);
    return line;
}

// With burst on, lines collect into sends of just over 2048 bytes; with it off, each line is a
// send of its own. A text in chunks goes a chunk at a time.
int SmtpSession::queueLine(std::string_view line) {
    burstBuffer_.append(line);
    burstBuffer_.append("\r\n");
    if (chunked_) return burstBuffer_.size() >= ChunkBytes ? sendChunk(false) : 1;
    if (!settings_.burst || burstBuffer_.size() > BurstSendBytes) return flushOutput();
    return 1;
}

int SmtpSession::flushOutput() {
    if (burstBuffer_.empty()) return 1;
    int sent = dialogue_.sendText(burstBuffer_) ? 1 : 0;
    burstBuffer_.clear();
    return sent;
}
