#include "app/FilterWiring.h"

#include <algorithm>
#include <limits>

#include "filter/Filter.h"
#include "spool/IncomingSpool.h"

int applyFilter(AgentState& agent, MailFilterCall& call) {
    MailFilterInput input;
    input.envelope = call.envelope;
    input.from = call.from;
    input.subject = call.subject;
    input.messageId = call.messageId;
    input.entries = call.entries;
    input.size = call.size;
    FilterVerdict verdict;
    if (!mailFilterAction(agent, input, verdict))
        return 0;
    switch (verdict.action) {
    case FilterAction::None:
        break;
    case FilterAction::Fetch:
        call.disposition = Disposition::Fetch;
        break;
    case FilterAction::Skip:
        call.disposition = Disposition::Skip;
        break;
    case FilterAction::HeaderOnly:
        call.disposition = Disposition::Skip;
        writeNotice(agent, call.noticeTarget, filteredNotice(call.size, call.headerText));
        break;
    case FilterAction::Kill:
        call.disposition = Disposition::Kill;
        break;
    case FilterAction::NewRecipient:
        call.envelope = verdict.recipient;
        break;
    }
    reportMailFilterAction(agent, verdict, call.messageId, call.from, call.subject);
    return 1;
}

int applyNewsFilter(AgentState& agent, NewsFilterCall& call) {
    NewsFilterInput input;
    input.newsgroup = call.group;
    input.from = call.from;
    input.subject = call.subject;
    input.references = call.references;
    input.messageId = call.messageId;
    // An overview may claim any size; the rules compare sizes as 32-bit values.
    input.size = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(call.size, 0, std::numeric_limits<std::uint32_t>::max()));
    FilterVerdict verdict;
    call.action = NewsFilterAction::NoRule;
    if (!newsFilterAction(agent, input, verdict, call.slot))
        return 0;
    switch (verdict.action) {
    case FilterAction::Fetch: call.action = NewsFilterAction::Fetch; break;
    case FilterAction::Skip: call.action = NewsFilterAction::Skip; break;
    case FilterAction::HeaderOnly: call.action = NewsFilterAction::HeaderOnly; break;
    default: break;
    }
    call.reason = verdict.reason;
    return 1;
}
