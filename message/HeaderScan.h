// Reading one message header line by line during the TOP scan: the values the POP3 worker decides
// on, the entries the mail filter matches against, and the removal of lines that would let a
// message pose as a host request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct AgentState;

constexpr std::size_t MaxHeaderEntries = 999;

// What the scan keeps is bounded whatever a server sends, so that one hostile message cannot
// exhaust the memory (of the 32-bit program above all) and jam the mailbox at every run:
// - a header line is read joined only up to HeaderLineCap bytes (the rest of a longer line is
//   dropped; every key the scan looks for sits at its start);
// - the kept header text (for the notices and the filter) takes whole lines up to HeaderTextCap
//   bytes; later lines are left out of it, except the empty line that ends the header;
// - the filter entries hold at most HeaderEntriesCap bytes together.
constexpr std::size_t HeaderLineCap = 64 * 1024;
constexpr std::size_t HeaderTextCap = 1024 * 1024;
constexpr std::size_t HeaderEntriesCap = 2 * 1024 * 1024;

struct HeaderScan {
    // Settings of the scan.
    bool collectEntries = false;   // the filter is loaded
    bool useEnvelope = false;      // the account takes the recipient from "Envelope-To:"

    // Results.
    std::string headerText;        // the kept lines, each followed by LF
    std::string from;
    std::string subject;
    std::string messageId;
    std::string envelope;          // starts as the account's envelope address
    std::vector<std::string> entries;
    bool lastEntryStored = false;  // whether continuation lines still extend the last entry
    std::size_t entryBytes = 0;    // of all entries together
    bool headerTextCut = false;    // lines were left out of headerText
    // What the scan has still to tell (reportHeaderScan) when it ran without an agent.
    int removedLines = 0;
    bool fromSeen = false;
};

// True for a line the host would take as an instruction to itself ("X-BW-Mode", any case).
bool isBackdoorLine(std::string_view line);

enum class HeaderLine { Removed, Kept, MessageId };

// Handles one header line (the lines after the positive TOP reply, without the final "."). A
// removed line is logged. MessageId tells the caller that the Message-ID has just been (re)set.
HeaderLine scanHeaderLine(AgentState& agent, HeaderScan& scan, std::string_view line);

// The same without an agent, for a header read ahead of its turn: what a scan tells the user (the
// removed lines, the sender on the status line) waits in the scan until reportHeaderScan, so that
// it comes when the message is dealt with, in the order a scan at that moment would have given.
HeaderLine scanHeaderLine(HeaderScan& scan, std::string_view line);
void reportHeaderScan(AgentState& agent, HeaderScan& scan);

// Whether an envelope recipient has the form the filter can work with: somewhere a run of
// lower-case letters, digits, ".", "_" or "-", an at sign and another such run.
bool envelopeLooksValid(std::string_view envelope);

// The recipient the filter should see: the scanned one, or the account's address (logged) when the
// scanned one fails the check above.
std::string checkedEnvelope(AgentState& agent, std::string_view envelope, std::string_view accountEnvelope);
