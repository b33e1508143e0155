/*
 * Scans the header lines of one message, one call per line, and fills a HeaderScan with a capped
 * copy of the header text, the filter entries, and the From, Subject, Message-ID and envelope
 * values. A line the host could take as an instruction is counted and dropped before anything else
 * sees it. The removal count and the sender wait in the scan. The agent form of scanHeaderLine
 * reports them at once; the other form leaves them for reportHeaderScan, which clears them so
 * nothing is told twice.
 */
#include "message/HeaderScan.h"

#include "core/AgentState.h"
#include "core/Log.h"
#include "core/Text.h"
#include "core/WorkerStatus.h"
#include "message/HeaderUtils.h"

namespace {

// The value of a header line after its key, keys being matched from the first character on.
std::string_view restFrom(std::string_view line, std::size_t keyLength) {
    // A line no longer than its key gives an empty value instead of reaching past its end.
    return keyLength < line.size() ? line.substr(keyLength) : std::string_view();
}

bool isEnvelopeCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool entryFits(const HeaderScan& scan, std::size_t bytes) {
    return scan.entryBytes + bytes <= HeaderEntriesCap;
}

void addEntry(HeaderScan& scan, std::string entry) {
    // An entry that would pass the count or byte cap is dropped without a word; only the entry
    // count shows it.
    if (scan.entries.size() < MaxHeaderEntries && entryFits(scan, entry.size())) {
        scan.entryBytes += entry.size();
        scan.entries.push_back(std::move(entry));
    }
}

void keepInHeaderText(HeaderScan& scan, std::string_view line) {
    // Only whole lines, so that a notice built from the text stays a well-formed header; the
    // empty line that ends the header is always kept, as the notices take it off again.
    if (!line.empty() && (scan.headerTextCut || scan.headerText.size() + line.size() + 1 > HeaderTextCap)) {
        scan.headerTextCut = true;
        return;
    }
    scan.headerText += line;
    scan.headerText += '\n';
}

}  // namespace

bool isBackdoorLine(std::string_view line) {
    return startsWithNoCase(line, "X-BW-MODE");
}

HeaderLine scanHeaderLine(AgentState& agent, HeaderScan& scan, std::string_view line) {
    HeaderLine kind = scanHeaderLine(scan, line);
    reportHeaderScan(agent, scan);
    return kind;
}

void reportHeaderScan(AgentState& agent, HeaderScan& scan) {
    // The count runs down to zero, so a second report does not log the same removals again;
    // fromSeen is cleared for the same reason.
    for (; scan.removedLines > 0; --scan.removedLines)
        logLine(agent, "Security Violation (Backdoor attack), String removed!", Pop3Slot, LogKind::Error);
    if (scan.fromSeen)
        pop3WorkerStatus(agent).setInfo("From: " + toBracketForm(scan.from));
    scan.fromSeen = false;
}

HeaderLine scanHeaderLine(HeaderScan& scan, std::string_view line) {
    // Returning here keeps a removed line out of headerText, out of the entries and out of every
    // value below.
    if (isBackdoorLine(line)) {
        ++scan.removedLines;
        return HeaderLine::Removed;
    }
    keepInHeaderText(scan, line);

    if (scan.collectEntries) {
        bool continuation = !line.empty() && (line[0] == '\t' || line[0] == ' ');
        if (continuation) {
            // A continuation line joins the last entry without its leading blank or tab, and only
            // if that entry was stored. After a dropped line, lastEntryStored is false, so that
            // line's continuations are dropped too instead of landing on an earlier entry.
            if (scan.lastEntryStored && !scan.entries.empty()) {
                std::string decoded = decodeEncodedWord(line.substr(1));
                if (entryFits(scan, decoded.size())) {
                    scan.entryBytes += decoded.size();
                    scan.entries.back() += decoded;
                }
            }
        } else {
            std::size_t count = scan.entries.size();
            addEntry(scan, decodeEncodedWord(line));
            scan.lastEntryStored = scan.entries.size() > count;
        }
    }

    if (startsWithNoCase(line, "FROM: ")) {
        scan.from = trimBlanks(decodeEncodedWord(restFrom(line, 6)));
        scan.fromSeen = true;
    } else if (startsWithNoCase(line, "TO: ") || startsWithNoCase(line, "CC: ")) {
        if (scan.collectEntries) {
            std::string recipients = trimBlanks(restFrom(line, 4));
            std::size_t start = 0;
            // Each comma-separated recipient becomes one "To: " entry, Cc recipients included. The
            // <= lets the last piece through: "a@x,b@y" gives "To: a@x" and "To: b@y". A trailing
            // comma gives an empty "To: " entry, and so does an empty list.
            while (start <= recipients.size()) {
                std::size_t comma = recipients.find(',', start);
                if (comma == std::string::npos)
                    comma = recipients.size();
                addEntry(scan, "To: " + decodeEncodedWord(trimBlanks(
                                            std::string_view(recipients).substr(start, comma - start))));
                start = comma + 1;
            }
        }
    } else if (startsWithNoCase(line, "SUBJECT:")) {
        scan.subject = trimBlanks(decodeEncodedWord(restFrom(line, 8)));
    } else if (startsWithNoCase(line, "ENVELOPE-TO: ")) {
        // Without useEnvelope, the envelope keeps the account's address it started with.
        if (scan.useEnvelope)
            scan.envelope = trimBlanks(restFrom(line, 13));
    } else if (startsWithNoCase(line, "MESSAGE-ID: ")) {
        // The Message-ID is returned as its own kind so the caller can act on one set again by a
        // later line.
        scan.messageId = trimLeadingBlanks(restFrom(line, 12));
        return HeaderLine::MessageId;
    }
    return HeaderLine::Kept;
}

bool envelopeLooksValid(std::string_view envelope) {
    // Each at sign is tried in turn, and one with an allowed character right before it and right
    // after it is enough. So "Name <a@b>" passes, "X@Y" fails because capitals are not allowed,
    // and "@b" fails for lack of a character before.
    for (std::size_t at = envelope.find('@'); at != std::string_view::npos; at = envelope.find('@', at + 1)) {
        if (at > 0 && at + 1 < envelope.size() && isEnvelopeCharacter(envelope[at - 1])
            && isEnvelopeCharacter(envelope[at + 1]))
            return true;
    }
    return false;
}

std::string checkedEnvelope(AgentState& agent, std::string_view envelope, std::string_view accountEnvelope) {
    // A failing envelope is replaced, not corrected, and the log line shows both addresses.
    if (envelopeLooksValid(envelope))
        return std::string(envelope);
    logLine(agent,
            "Incorrect Envelope-To (" + std::string(envelope) + "), using Pop3Envelope ("
                + std::string(accountEnvelope) + ") for internal Sievewright.",
            Pop3Slot, LogKind::Info);
    return std::string(accountEnvelope);
}
