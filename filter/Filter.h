// The mail and news filter as the workers use it. The POP3 worker has the verdict on every message
// it may fetch from evaluateMailFilter as soon as the header is read, and acts on it at the
// message's turn (reportMailFilterAction and reportFilterFailure do the counting and logging that
// belong to it); a news worker asks newsFilterAction for every article of an overview. Both only
// read the rules loaded at start-up (loadFilter), so they may run at the same time in different
// threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct AgentState;

// The actions a result text stands for.
enum class FilterAction {
    None = 0,           // no rule decided: the message goes on as decided before
    Fetch = 1,          // "RETR"
    Skip = 2,           // "SKIP": left on the server
    HeaderOnly = 3,     // "HEAD": cut to a header notice (Brightwell 2 only)
    Kill = 10,          // "DELE": deleted on the server unread (mail only)
    NewRecipient = 20,  // mail: "Envelope-To: <address>"; news: any other result text
};

struct FilterVerdict {
    FilterAction action = FilterAction::None;
    std::string reason;      // the deciding condition: its match part, "»", its result text
    std::string recipient;   // NewRecipient: mail: the new envelope recipient; news: the result text
};

// One incoming mail as the TOP scan saw it.
struct MailFilterInput {
    std::string_view envelope;       // the checked envelope recipient (bare address)
    std::string_view from;           // the From value as written
    std::string_view subject;
    std::string_view messageId;
    const std::vector<std::string>* entries = nullptr;   // the scan's decoded header entries
    std::uint32_t size = 0;          // the size the server gave (TOP or LIST)
};

// One article of an overview.
struct NewsFilterInput {
    std::string_view newsgroup;      // the rules see its board name: "/" + name with "." as "/"
    std::string_view from;           // already in comment form, decoded
    std::string_view subject;        // decoded
    std::string_view references;
    std::string_view messageId;
    std::uint32_t size = 0;          // the overview's size
};

// Loads the file named by "PPP_Killfile=" into the agent (the configuration reader's hook).
// Returns 1 when the filter is on; 0 when the file is missing: the agent's filter file name is
// then "FEHLER!!!".
int loadFilter(AgentState& agent, const std::string& path);

// The last matching condition decides, unless one with Q decides at once. Return 1 with the
// verdict; 0 when the evaluation failed (malformed pattern, unreadable filter file): the failure
// is logged for the slot, the verdict is None, and the message must be treated as if no filter
// were loaded. Without loaded rules the verdict is None.
int mailFilterAction(AgentState& agent, const MailFilterInput& message, FilterVerdict& verdict);
// mailFilterAction without the report: a pure function of the rules and the message (it may run
// ahead of the message's turn); a failure comes back in failure, for reportFilterFailure later.
int evaluateMailFilter(AgentState& agent, const MailFilterInput& message, FilterVerdict& verdict,
                       std::string& failure);
// The log line of an evaluation that broke off, for the slot that asked.
void reportFilterFailure(AgentState& agent, std::string_view failure, int slot);
int newsFilterAction(AgentState& agent, const NewsFilterInput& article, FilterVerdict& verdict, int slot);

// The log text of a filtered message: head + Message-ID, then the "├ from: ", "├ Subject: " and
// "└ Reason: " lines (three TABs in front, code page 437 box characters). from is shown in
// bracket form.
std::string filterLogText(std::string_view head, std::string_view messageId, std::string_view from,
                          std::string_view subject, std::string_view reason);

// What a mail verdict costs besides the message's disposition: Skip, HeaderOnly and Kill count a
// filtered message in the POP3 worker's status and log "Filter: ", "Header: " or "Killing: "; Kill
// also counts a killed one and plays "PLONK.WAV".
void reportMailFilterAction(AgentState& agent, const FilterVerdict& verdict, std::string_view messageId,
                            std::string_view from, std::string_view subject);
