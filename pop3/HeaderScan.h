// Reading one message header line by line during the TOP scan: the values the POP3 worker decides
// on, the entries the mail filter matches against, and the removal of lines that would let a
// message pose as a host request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct AgentState;

constexpr std::size_t MaxHeaderEntries = 999;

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
};

// True for a line the host would take as an instruction to itself ("X-BW-Mode", any case).
bool isBackdoorLine(std::string_view line);

enum class HeaderLine { Removed, Kept, MessageId };

// Handles one header line (the lines after the positive TOP reply, without the final "."). A
// removed line is logged. MessageId tells the caller that the Message-ID has just been (re)set.
HeaderLine scanHeaderLine(AgentState& agent, HeaderScan& scan, std::string_view line);

// Whether an envelope recipient has the form the filter can work with: somewhere a run of
// lower-case letters, digits, ".", "_" or "-", an at sign and another such run.
bool envelopeLooksValid(std::string_view envelope);

// The recipient the filter should see: the scanned one, or the account's address (logged) when the
// scanned one fails the check above.
std::string checkedEnvelope(AgentState& agent, std::string_view envelope, std::string_view accountEnvelope);
