// What the POP3 worker hands the mail filter for one message, and what the filter may change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spool/IncomingSpool.h"

struct AgentState;

enum class Disposition { Fetch = 0, Skip = 1, TooLong = 2, Kill = 10 };

struct MailFilterCall {
    std::string envelope;                    // may be replaced by the filter
    std::string from;
    std::string subject;
    std::string messageId;
    const std::vector<std::string>* entries = nullptr;
    std::string headerText;
    std::uint32_t size = 0;
    Disposition disposition = Disposition::Fetch;   // may be changed by the filter
    SpoolTarget noticeTarget;                // where a header-only notice goes (writeNotice)
};

// The filter's entry point; returns 1, or 0 when an internal failure stopped it (the disposition
// is then left as it was).
using MailFilterFunction = int (*)(AgentState& agent, MailFilterCall& call);
