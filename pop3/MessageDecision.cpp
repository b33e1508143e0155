/*
 * Applies the decision rules in a fixed order, with early returns for host requests.
 */
#include "pop3/MessageDecision.h"

MessageDecision decideMessage(const HeaderScan& scan, std::uint32_t size, const MessageFlags& flags,
                              const MailFilterVerdict* verdict) {
    MessageDecision decision;
    // A dupe starts as Skip, and only a host request below can turn it back to Fetch.
    decision.disposition = flags.dupe ? Disposition::Skip : Disposition::Fetch;
    decision.keep = flags.keep;
    decision.envelope = scan.envelope;

    // A fetch request returns before the size limit and the filter. Its keep flag comes from the
    // delete request alone, replacing the account's keep.
    if (flags.fetchRequested) {
        decision.disposition = Disposition::Fetch;
        decision.requested = true;
        decision.keep = !flags.deleteRequested;
        return decision;
    }
    if (flags.deleteRequested) {
        decision.disposition = Disposition::Kill;
        decision.requested = true;
        return decision;
    }

    // Only a Fetch becomes TooLong; for example, a limit of 50000 and a size of 60000 give
    // TooLong, while a limit of 0 never applies.
    if (flags.maximumSize > 0 && size > flags.maximumSize && decision.disposition == Disposition::Fetch)
        decision.disposition = Disposition::TooLong;
    if (flags.filterLoaded && !flags.dupe && verdict != nullptr) {
        // The verdict's checked envelope replaces the scanned one even when the action is None or
        // the evaluation failed.
        decision.envelope = verdict->envelope;
        applyVerdict(*verdict, decision.disposition, decision.envelope);
        decision.filterAsked = true;
    }
    return decision;
}

void applyVerdict(const MailFilterVerdict& verdict, Disposition& disposition, std::string& envelope) {
    if (verdict.failed)
        return;
    switch (verdict.action) {
    case MailFilterAction::None:
        break;
    case MailFilterAction::Fetch:
        disposition = Disposition::Fetch;
        break;
    case MailFilterAction::Skip:
    case MailFilterAction::HeaderOnly:
        disposition = Disposition::Skip;
        break;
    case MailFilterAction::Kill:
        disposition = Disposition::Kill;
        break;
    case MailFilterAction::NewRecipient:
        envelope = verdict.recipient;
        break;
    }
}
