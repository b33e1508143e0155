// What becomes of one message after its header was scanned: fetch, skip, replace by a too-long
// notice, or delete unread. One pure function of what the worker knows at that point, so that
// every rule and the order between them can be read (and tested) in one place; the mail filter
// takes part with its verdict, had before (its effects are the worker's to carry out).
#pragma once

#include <cstdint>
#include <string>

#include "message/HeaderScan.h"
#include "pop3/MailFilterCall.h"

// The worker's lookups for the message, made before the decision.
struct MessageFlags {
    bool dupe = false;              // its Message-ID is in the mail dupebase (looked up only with keep on)
    bool fetchRequested = false;    // the host asked for it (Brightwell 2 hosts, a real Message-ID)
    bool deleteRequested = false;   // the host asked to delete it (the same)
    bool keep = false;              // the account keeps fetched mail on the server
    std::uint32_t maximumSize = 0;  // the account's size limit; 0: none
    bool filterLoaded = false;
};

struct MessageDecision {
    Disposition disposition = Disposition::Fetch;
    bool keep = false;         // leave the message on the server after fetching it
    bool requested = false;    // fetched or deleted because the host asked for it
    std::string envelope;      // the recipient the spool file carries (the filter may change it)
    bool filterAsked = false;
};

// The filter's verdict on the disposition so far and the envelope: Fetch and Skip set the
// disposition, HeaderOnly skips the message (its notice is an effect), Kill deletes it unread,
// NewRecipient changes the envelope; None, and a failed evaluation, leave both as they were.
void applyVerdict(const MailFilterVerdict& verdict, Disposition& disposition, std::string& envelope);

// The rules, in their order: a host request wins over everything (fetch, keeping the message
// unless deletion was requested too; or delete unread); otherwise a dupe is skipped, a message
// over the size limit becomes a notice, and the filter, when loaded, has the last word on
// anything but a dupe. verdict: the filter's on this message, given whenever a filter is loaded
// (its envelope is the checked one the filter saw, which the message then carries).
MessageDecision decideMessage(const HeaderScan& scan, std::uint32_t size, const MessageFlags& flags,
                              const MailFilterVerdict* verdict);
