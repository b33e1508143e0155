#include "pop3/MessageDecision.h"

MessageDecision decideMessage(const HeaderScan& scan, std::uint32_t size, const MessageFlags& flags,
                              const MailFilterStep& filter) {
    MessageDecision decision;
    decision.disposition = flags.dupe ? Disposition::Skip : Disposition::Fetch;
    decision.keep = flags.keep;
    decision.envelope = scan.envelope;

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

    if (flags.maximumSize > 0 && size > flags.maximumSize && decision.disposition == Disposition::Fetch)
        decision.disposition = Disposition::TooLong;
    if (flags.filterLoaded && !flags.dupe && filter) {
        MailFilterCall call{decision.envelope, scan.from,  scan.subject, scan.messageId,     &scan.entries,
                            scan.headerText,   size,       decision.disposition, SpoolTarget()};
        filter(call);
        decision.envelope = call.envelope;
        decision.disposition = call.disposition;
        decision.filterAsked = true;
    }
    return decision;
}
