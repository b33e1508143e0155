// What the POP3 worker hands the mail filter for one message, and what comes back. The filter is
// asked in two steps: its verdict, a pure function of the message's header (it may be had as soon
// as the header is read, ahead of the message's turn), and the verdict's effects (counters, log
// lines, sound, a header notice), carried out at the message's turn in message order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spool/IncomingSpool.h"

struct AgentState;

enum class Disposition { Fetch = 0, Skip = 1, TooLong = 2, Kill = 10 };

// One message as the filter reads it: its header alone.
struct MailFilterCall {
    std::string envelope;                    // the checked envelope recipient
    std::string from;
    std::string subject;
    std::string messageId;
    const std::vector<std::string>* entries = nullptr;   // the scan's header entries
    std::uint32_t size = 0;
};

enum class MailFilterAction { None, Fetch, Skip, HeaderOnly, Kill, NewRecipient };

// What the filter decided for one message, before anything was done about it. Its strings come
// from the loaded rules, so what a verdict holds is bounded by the longest rule line.
struct MailFilterVerdict {
    MailFilterAction action = MailFilterAction::None;
    std::string recipient;    // NewRecipient: the new envelope recipient
    std::string reason;       // the deciding condition, as the log shows it
    bool failed = false;      // the evaluation broke off (action None); reported at the turn
    std::string failure;      // what broke it off
    // The inputs of the call that may differ between the header's arrival and the message's turn
    // (set by the worker); a verdict on other inputs is not that message's.
    std::string envelope;
    std::string messageId;
    std::uint32_t size = 0;

    bool decides(const MailFilterCall& call) const {
        return call.envelope == envelope && call.messageId == messageId && call.size == size;
    }
};

// The message at its turn, as the verdict's effects need it.
struct MailFilterTurn {
    const MailFilterCall& message;
    const MailFilterVerdict& verdict;
    const std::string& headerText;           // for a header-only notice
    SpoolTarget noticeTarget;                // where that notice goes (writeNotice)
};

// The verdict: reads the loaded rules and the call, and changes nothing else.
using MailFilterEvaluation = void (*)(AgentState& agent, const MailFilterCall& call, MailFilterVerdict& verdict);
// The verdict's effects, at the message's turn.
using MailFilterEffects = void (*)(AgentState& agent, const MailFilterTurn& turn);
