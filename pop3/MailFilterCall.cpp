#include "pop3/MailFilterCall.h"

#include "filter/Filter.h"

// Copies the call into the filter's input, asks for the action, applies it to the call and reports
// it. Returns 1 when the filter acted and 0 when mailFilterAction fails.
int applyFilter(AgentState& agent, MailFilterCall& call) {
    MailFilterInput input;
    input.envelope = call.envelope;
    input.from = call.from;
    input.subject = call.subject;
    input.messageId = call.messageId;
    input.entries = call.entries;
    input.size = call.size;
    FilterVerdict verdict;
    // On failure the call is left unchanged and nothing is reported.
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
    // The message is skipped, but a notice with its size and header goes to the notice target.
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
    // The report comes after the disposition or envelope has been changed.
    reportMailFilterAction(agent, verdict, call.messageId, call.from, call.subject);
    return 1;
}
