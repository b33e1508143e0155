/*
 * Turns what a worker receives, or writes itself, into batched-SMTP files in the incoming spool.
 * writeSpoolMessage pulls pieces from a MessageSource (LinesAsMessage adapts a LineSource). It
 * counts their bytes into the worker status, drops header lines that isBackdoorLine flags, and
 * writes the rest through a SpoolFile. writeNotice and the local-message calls frame their own
 * text the same way. Each file is ended with "." and "QUIT" and then handed to finishSpoolMessage
 * or finishSpoolFile, so it takes its final name only once it is complete.
 */
#include "spool/IncomingSpool.h"

#include <cstdio>

#include "core/AgentState.h"
#include "core/Log.h"
#include "core/Text.h"
#include "core/WorkerStatus.h"
#include "message/HeaderScan.h"
#include "message/HeaderUtils.h"

namespace {

// The message's own count takes a line end as one byte, as the message's size does; the run's
// total counts what crossed the wire.
void countReceived(const WorkerStatus& status, const AnswerPiece& piece) {
    // A piece "abc" that ends its line adds 4 to the item and 5 to the total; a piece from the
    // middle of a long line adds only its 3 bytes to each.
    std::size_t size = piece.bytes.size();
    status.addItemBytes(size + (piece.endsLine ? 1 : 0));
    status.addTotalBytes(size + (piece.endsLine ? 2 : 0));
}

// The "." line is never handed out by nextPiece, so it is counted through this piece once the
// message is complete: 2 bytes for the item, 3 for the total.
const AnswerPiece EndOfMessage{".", true, true};

// A table of whole lines, "." last, seen as a message source.
class LinesAsMessage : public MessageSource {
public:
    explicit LinesAsMessage(LineSource& lines) : lines_(lines) {}
    bool nextPiece(AnswerPiece& piece) override {
        // Once the "." line was seen nothing more is read, so the reply after the message is left
        // unread; a source that runs dry before it stays incomplete, and the caller discards the
        // file.
        if (complete_ || !lines_.nextLine(line_))
            return false;
        if (line_ == ".") {
            complete_ = true;
            return false;
        }
        // Each table line is one whole piece, so the streaming writer treats it like a line that
        // fit the connection's buffer.
        piece = AnswerPiece{line_, true, true};
        return true;
    }
    bool complete() const override { return complete_; }

private:
    LineSource& lines_;
    std::string line_;
    bool complete_ = false;
};

void writeEnvelope(const AgentState& agent, SpoolFile& spoolFile, const SpoolTarget& target) {
    spoolFile.writeLine("HELO " + target.serverName);
    spoolFile.writeLine("RCPT TO:<" + target.envelope + ">");
    spoolFile.writeLine("DATA");
    spoolFile.writeLine(receivedHeader(agent, target.serverName));
}

int finishSpoolMessage(AgentState& agent, SpoolFile& spoolFile, const SpoolTarget& target) {
    // With a batch collecting files, the file is only closed under its partial name and placed by
    // the batch's commit; otherwise it is flushed and renamed here on its own.
    if (target.uncommittedFiles != nullptr)
        return closeSpoolFile(agent, spoolFile, Pop3Slot, *target.uncommittedFiles);
    return finishSpoolFile(agent, spoolFile, Pop3Slot);
}

std::string notice(std::string_view summary, std::uint32_t size, std::string_view headerText) {
    std::string text = "X-BW-Mode: TopOfMail\n";
    text += summary;
    text += " (Original Size: " + std::to_string(size) + " Byte)\n";
    // The header without the empty line that ends it and the LF of its last line.
    text += headerText.substr(0, headerText.size() >= 2 ? headerText.size() - 2 : 0);
    return text;
}

}  // namespace

std::string receivedHeader(const AgentState& agent, std::string_view serverName) {
    return receivedHeader(agent, serverName, rfcDateTime());
}

std::string receivedHeader(const AgentState& agent, std::string_view serverName, std::string_view dateTime) {
    std::string text = "Received: from ";
    text += serverName;
    text += " by localhost (BWAgent " + agent.version + ") with POP3;\n\t";
    text += dateTime;
    return text;
}

int writeSpoolMessage(AgentState& agent, const SpoolTarget& target, LineSource& lines) {
    LinesAsMessage message(lines);
    return writeSpoolMessage(agent, target, message);
}

int writeSpoolMessage(AgentState& agent, const SpoolTarget& target, MessageSource& message) {
    const WorkerStatus status = pop3WorkerStatus(agent);
    AnswerPiece piece;
    SpoolFile spoolFile = createSpoolFile(agent, target.spoolDirectory, "M", ".MSG", Pop3Slot, target.numbers);
    if (!spoolFile.isOpen()) {
        // The rest of the message is read and dropped, so that the next reply read is QUIT's.
        while (message.nextPiece(piece))
            countReceived(status, piece);
        if (message.complete())
            countReceived(status, EndOfMessage);
        return 0;
    }
    writeEnvelope(agent, spoolFile, target);
    if (target.requested)
        spoolFile.writeLine("X-BW-Mode: Message-ID Request");

    bool inHeader = true;        // the empty line not seen yet
    bool droppingLine = false;   // the pieces of a removed header line
    while (message.nextPiece(piece)) {
        countReceived(status, piece);
        // Only the first piece of a line decides anything: an empty whole line ends the header and
        // is written here, and the backdoor check runs on the line's start.
        if (inHeader && piece.startsLine) {
            if (piece.endsLine && piece.bytes.empty()) {
                inHeader = false;
                spoolFile.writeLine("");
                continue;
            }
            // The key sits at the start of the first piece, whatever the line's length.
            droppingLine = isBackdoorLine(piece.bytes);
            if (droppingLine)
                logLine(agent, "Security Violation (Backdoor attack), String removed!", Pop3Slot, LogKind::Error);
        }
        if (droppingLine) {
            // A removed line is skipped through all its pieces; the flag clears with the piece
            // that ends the line, so the next line is judged afresh.
            droppingLine = !piece.endsLine;
            continue;
        }
        // Pieces are written as they come and the LF is added only after the last one, so a long
        // line is reassembled in the file without being held in memory.
        spoolFile.write(piece.bytes);
        if (piece.endsLine)
            spoolFile.write("\n");
    }
    // A message that broke off has its partial file removed; the bytes already counted stay
    // counted.
    if (!message.complete()) {
        discardSpoolFile(spoolFile);
        return 0;
    }
    countReceived(status, EndOfMessage);
    // The host expects header, empty line, body: a message that ends right after its header gets
    // the empty line it lacks.
    if (inHeader)
        spoolFile.writeLine("");
    spoolFile.writeLine(".");
    spoolFile.writeLine("QUIT");
    return finishSpoolMessage(agent, spoolFile, target);
}

std::string tooLongNotice(std::uint32_t size, std::string_view headerText) {
    return notice("Summary: Message too long, ignored", size, headerText);
}

std::string filteredNotice(std::uint32_t size, std::string_view headerText) {
    return notice("Summary: Message filtered", size, headerText);
}

int writeNotice(AgentState& agent, const SpoolTarget& target, std::string_view noticeText) {
    // A notice reads nothing from the server, so unlike writeSpoolMessage there is nothing to
    // drain when the file cannot be created.
    SpoolFile spoolFile = createSpoolFile(agent, target.spoolDirectory, "M", ".MSG", Pop3Slot, target.numbers);
    if (!spoolFile.isOpen())
        return 0;
    writeEnvelope(agent, spoolFile, target);
    spoolFile.writeLine(noticeText);
    spoolFile.writeLine(".");
    spoolFile.writeLine("QUIT");
    return finishSpoolMessage(agent, spoolFile, target);
}

std::string localSpoolDirectory(const AgentState& agent) {
    std::string directory = agent.pop3SpoolDirectory.get();
    if (directory.empty()) {
        directory = blankField(agent.mail.pop3Spools, 1);
        // The trailing backslash lets the file name be appended directly, as createSpoolFile's
        // naming expects.
        if (!directory.empty() && directory.back() != '\\')
            directory += '\\';
    }
    return directory;
}

SpoolFile beginLocalMessage(AgentState& agent, std::string_view to, std::string_view from,
                            std::string_view extraHeaderLine, int slot) {
    // Local messages are not journaled: endLocalMessage finishes the file on its own, pushing it
    // to disk before the rename.
    SpoolFile spoolFile = createSpoolFile(agent, localSpoolDirectory(agent), "M", ".MSG", slot);
    // A file that could not be created is returned unopened; endLocalMessage then returns 0, and
    // the destructor has nothing to remove.
    if (!spoolFile.isOpen())
        return spoolFile;
    platform::LocalTime now = platform::localNow();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", platform::secondsSinceMidnight());
    spoolFile.writeLine("HELO " + agent.smtpStatus.serverName.get());
    spoolFile.writeLine("RCPT TO: " + std::string(to));
    spoolFile.writeLine("DATA");
    spoolFile.writeLine(dateHeaderLine());
    spoolFile.writeLine("To: " + std::string(to));
    spoolFile.writeLine("From: " + std::string(from));
    spoolFile.writeLine(extraHeaderLine);
    // The Message-ID is the seconds since midnight with two decimals, then month and day as two
    // digits each and the year.
    spoolFile.writeLine("Message-ID: " + std::string(seconds) + zeroPadded(now.month, 2) + "-"
                        + zeroPadded(now.day, 2) + "-" + std::to_string(now.year) + "@bwagent.local");
    spoolFile.writeLine("");
    return spoolFile;
}

void writeLocalLine(SpoolFile& spoolFile, std::string_view text) {
    spoolFile.writeLine(text);
}

int endLocalMessage(AgentState& agent, SpoolFile& spoolFile, int slot) {
    if (!spoolFile.isOpen())
        return 0;
    spoolFile.writeLine(".");
    spoolFile.writeLine("QUIT");
    return finishSpoolFile(agent, spoolFile, slot);
}
