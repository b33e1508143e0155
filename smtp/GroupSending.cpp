// The commands of a message in flight, for a server that offers PIPELINING (and CHUNKING): the
// envelope as one group, its replies judged in their order as the lock-step dialogue would judge
// them, the text in chunks behind it, and a file whose last message went out whole kept in flight
// while the next file is opened and checked. Nothing of the next file goes out before the replies
// are judged and noted: a kill then finds at most one message accepted and not noted.
// Part of the SMTP session (SmtpSession.h).
//
// SMTP replies carry no tag, so the order is all that ties a reply to its command: a reply that
// cannot belong to its command ends the connection (SmtpReply.h), and a message counts as sent
// only on the reply to its own last chunk or ".".
#include <string>
#include <utility>

#include "core/Log.h"
#include "smtp/SmtpSession.h"

// The replies to the file in flight, judged before anything of the next file goes out (or when
// nothing more will), and the file finished as if it had waited for them.
void SmtpSession::settleFileInFlight() {
    if (!fileInFlight_) return;
    FileInFlight inFlight = std::move(*fileInFlight_);
    fileInFlight_.reset();
    Outcome outcome = concludeChunked(inFlight.envelope, inFlight.replies, nullptr, true);
    BatchProgress* progress = inFlight.progress ? &*inFlight.progress : nullptr;
    // With a message refused before it, the file stays: the note keeps this one from going again.
    if (outcome == Outcome::Sent && !inFlight.allAccepted && progress != nullptr && !progress->accepted(inFlight.ordinal))
        status_.markFailed();
    int result = outcome == Outcome::Sent && inFlight.allAccepted ? 1 : 0;
    finishSpoolFile(inFlight.name, inFlight.path, result, progress);
}

SmtpSession::Outcome SmtpSession::sendEnvelopeGroup(SpoolLineReader& reader, const Envelope& envelope) {
    // A reply that waits before anything was asked answers nothing this session sent.
    if (dialogue_.answerBytesWaiting()) {
        std::string stray = readReply();
        return outOfStep(stray);
    }
    const bool textInGroup = envelope.recipients == 1;
    std::size_t grouped = 0;
    for (const EnvelopeCommand& command : envelope.commands) {
        if (command.step == SmtpStep::Data && (!textInGroup || chunking_)) break;
        status_.addItemBytes(command.line.size() + 1);
        window_.queue({command.step, static_cast<std::int64_t>(grouped)}, command.line, 0);
        ++grouped;
    }
    Replies replies;
    if (textInGroup && chunking_) return sendChunkedText(reader, envelope, replies, ChunksInFlight);
    if (!window_.sendQueued()) return lose();
    while (!window_.empty())
        if (!judgeNextReply(envelope, replies)) return Outcome::Lost;
    if (replies.refused()) return batchRefused(replies.refusal, envelope.sender, &reader);
    if (grouped < envelope.commands.size()) {
        // Several recipients, all accepted: DATA (or the chunks) only now.
        const EnvelopeCommand& data = envelope.commands[grouped];
        if (chunking_) return sendChunkedText(reader, envelope, replies, ChunksInFlight);
        status_.addItemBytes(data.line.size() + 1);
        window_.queue({data.step, static_cast<std::int64_t>(grouped)}, data.line, 0);
        if (!window_.sendQueued()) return lose();
        if (!judgeNextReply(envelope, replies)) return Outcome::Lost;
        if (replies.refused()) return batchRefused(replies.refusal, envelope.sender, &reader);
    }
    if (dialogue_.answerBytesWaiting()) return outOfStep(readReply());
    lastSent_ = "DATA";
    return sendDottedText(reader);
}

bool SmtpSession::judgeNextReply(const Envelope& envelope, Replies& replies) {
    const CommandTag tag = window_.next();
    const SmtpStep step = tag.kind<SmtpStep>();
    if (!window_.readReply(reply_)) {
        lose();
        return false;
    }
    const std::string& reply = reply_.last();
    if (step == SmtpStep::LastChunk) replies.lastChunkJudged = true;
    const bool envelopeStep = step != SmtpStep::Chunk && step != SmtpStep::LastChunk;
    const ReplyVerdict verdict = judgeReply(step, reply);
    // After a refusal the server cannot take the text: a go-ahead or an accepted chunk means its
    // replies answer other commands than this session thinks.
    const bool takesText = step == SmtpStep::Data || !envelopeStep;
    if (verdict == ReplyVerdict::OutOfStep || (replies.refused() && verdict == ReplyVerdict::Accepted && takesText)) {
        outOfStep(reply);
        return false;
    }
    // The replies after a refusal answer commands that the refusal ended: passed over.
    if (replies.refused()) return true;
    if (!envelopeStep && !replies.textShown) {
        // The chunks stand for the file's "DATA".
        announce(envelope.commands.back());
        replies.textShown = true;
    }
    if (envelopeStep) {
        announce(envelope.commands[static_cast<std::size_t>(tag.number)]);
        for (const std::string& line : reply_.lines) {
            status_.addTotalBytes(line.size() + 2);
            if (replyIs(line, "250")) logLine(agent_, line, SmtpSlot, LogKind::Debug);
        }
    }
    if (verdict == ReplyVerdict::Refused) {
        replies.refusal = reply;
        replies.envelopeRefused = envelopeStep;
        replies.chunkRefused = step == SmtpStep::Chunk;
    } else if (step == SmtpStep::LastChunk) {
        replies.accepted = reply;
    }
    return true;
}

// The server's replies no longer match the commands sent: none of them may decide a message, so
// the connection is given up and the file in hand stays for the next run.
SmtpSession::Outcome SmtpSession::outOfStep(const std::string& reply) {
    logLine(agent_, "Reply out of step: " + reply, SmtpSlot, LogKind::Warning);
    return lose();
}

SmtpSession::Outcome SmtpSession::sendChunkedText(SpoolLineReader& reader, const Envelope& envelope, Replies& replies,
                                                  std::size_t chunksAhead) {
    chunked_ = true;
    lastSent_ = "DATA";
    bool end = false;
    bool messageEnded = false;
    int sent = sendHeader(reader, SpoolFormat::Batch, end, messageEnded);
    while (sent && !messageEnded) {
        // Once a reply refused the message, the rest of its text is passed over. Only what went
        // out can be answered: an envelope still queued goes with the first chunk.
        while (!window_.empty() && window_.unsentCount() == 0 && (window_.size() > chunksAhead || replies.refused())) {
            if (!judgeNextReply(envelope, replies)) {
                chunked_ = false;
                return Outcome::Lost;
            }
        }
        if (replies.refused()) break;
        std::string line = reader.readLine(end);
        if (reader.failed() || (end && line != ".")) {
            chunked_ = false;
            return breakOff(reader);
        }
        if (line == "--") line = "-- ";
        messageEnded = line == ".";
        if (messageEnded) {
            status_.addItemBytes(line.size() + 1);
            sent = sendChunk(true);
        } else {
            sent = sendBodyLine(std::string(unstuffed(line)), false);
        }
        if (!sent) {
            chunked_ = false;
            return lose();
        }
    }
    chunked_ = false;
    if (!sent) return Outcome::Lost;   // the header failed, reported
    if (messageEnded && !replies.refused() && pipelining_ && lastMessageOfFile(reader)) {
        // The file is done on our side: its replies are judged once the next file is open.
        fileInFlight_ = FileInFlight{{}, {}, envelope, replies, true, 0, {}};
        return Outcome::InFlight;
    }
    return concludeChunked(envelope, replies, &reader, messageEnded);
}

// Whether the file holds no message after the one just sent. A line that begins the next
// message is held for it.
bool SmtpSession::lastMessageOfFile(SpoolLineReader& reader) {
    bool end = false;
    std::string line = reader.readLine(end);
    if (reader.failed()) return false;
    if (line == "QUIT" || (line.empty() && end)) return true;
    heldLine_ = std::move(line);
    heldEnd_ = end;
    return false;
}

// The rest of the replies of a message sent in chunks, up to its last chunk's, and what they
// decide. Without a reader the text was read to its end.
SmtpSession::Outcome SmtpSession::concludeChunked(const Envelope& envelope, Replies& replies, SpoolLineReader* reader,
                                                  bool messageEnded) {
    lastSent_ = "DATA";
    while (!replies.lastChunkJudged)
        if (!judgeNextReply(envelope, replies)) return Outcome::Lost;
    if (replies.envelopeRefused) return batchRefused(replies.refusal, envelope.sender, reader, messageEnded);
    if (replies.refused()) {
        if (!messageEnded && reader) skipMessage(*reader);
        Outcome refused = textRefused(replies.refusal);
        // A refused chunk before the last leaves the transaction open.
        if (replies.chunkRefused && !resetTransaction()) return lose();
        return refused;
    }
    return textAccepted(replies.accepted);
}

bool SmtpSession::sendChunk(bool last) {
    std::string command = "BDAT " + std::to_string(burstBuffer_.size()) + (last ? " LAST" : "");
    window_.queue({last ? SmtpStep::LastChunk : SmtpStep::Chunk, 0}, std::move(command), 0, burstBuffer_);
    burstBuffer_.clear();
    return window_.sendQueued();
}
