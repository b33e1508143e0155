/*
 * Connects the workers' filter seams to the filter module by translating between the two sets of
 * types. Mail takes two steps: mailFilterVerdict evaluates the loaded rules with no effect, and
 * mailFilterEffects later reports the failure, writes the header notice or reports the action.
 * News takes one step, in which applyNewsFilter fills the call's action and reason in place.
 */
#include "app/FilterWiring.h"

#include <algorithm>
#include <limits>

#include "core/AgentState.h"
#include "filter/Filter.h"
#include "spool/IncomingSpool.h"

namespace {

// The enumerators pair up one to one. The return after the switch catches a value outside them and
// maps it to None.
MailFilterAction mailAction(FilterAction action) {
    switch (action) {
    case FilterAction::None: return MailFilterAction::None;
    case FilterAction::Fetch: return MailFilterAction::Fetch;
    case FilterAction::Skip: return MailFilterAction::Skip;
    case FilterAction::HeaderOnly: return MailFilterAction::HeaderOnly;
    case FilterAction::Kill: return MailFilterAction::Kill;
    case FilterAction::NewRecipient: return MailFilterAction::NewRecipient;
    }
    return MailFilterAction::None;
}

FilterAction filterAction(MailFilterAction action) {
    switch (action) {
    case MailFilterAction::None: return FilterAction::None;
    case MailFilterAction::Fetch: return FilterAction::Fetch;
    case MailFilterAction::Skip: return FilterAction::Skip;
    case MailFilterAction::HeaderOnly: return FilterAction::HeaderOnly;
    case MailFilterAction::Kill: return FilterAction::Kill;
    case MailFilterAction::NewRecipient: return FilterAction::NewRecipient;
    }
    return FilterAction::None;
}

}  // namespace

void mailFilterVerdict(AgentState& agent, const MailFilterCall& call, MailFilterVerdict& verdict) {
    MailFilterInput input;
    input.envelope = call.envelope;
    input.from = call.from;
    input.subject = call.subject;
    input.messageId = call.messageId;
    input.entries = call.entries;
    input.size = call.size;
    FilterVerdict filterVerdict;
    // Reset first, so that no field of an earlier verdict survives a failed evaluation.
    verdict = MailFilterVerdict{};
    // On failure only failed and the failure text are set, and the action stays at its default.
    if (!evaluateMailFilter(agent, input, filterVerdict, verdict.failure)) {
        verdict.failed = true;
        return;
    }
    verdict.action = mailAction(filterVerdict.action);
    verdict.reason = std::move(filterVerdict.reason);
    verdict.recipient = std::move(filterVerdict.recipient);
}

void mailFilterEffects(AgentState& agent, const MailFilterTurn& turn) {
    const MailFilterVerdict& verdict = turn.verdict;
    if (verdict.failed) {
        // A failed evaluation is only logged on the POP3 slot. It writes no notice and reports no
        // action.
        reportFilterFailure(agent, verdict.failure, Pop3Slot);
        return;
    }
    if (verdict.action == MailFilterAction::HeaderOnly)
        writeNotice(agent, turn.noticeTarget, filteredNotice(turn.message.size, turn.headerText));
    FilterVerdict reported;
    reported.action = filterAction(verdict.action);
    reported.reason = verdict.reason;
    reported.recipient = verdict.recipient;
    reportMailFilterAction(agent, reported, turn.message.messageId, turn.message.from, turn.message.subject);
}

// Returns 0 when the evaluation fails, with the action left at NoRule.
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
    // Any other action, such as Kill or NewRecipient, leaves NoRule while the function still
    // returns 1 with the reason.
    default: break;
    }
    call.reason = verdict.reason;
    return 1;
}
