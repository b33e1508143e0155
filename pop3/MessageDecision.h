// What becomes of one message after its header was scanned: fetch, skip, replace by a too-long
// notice, or delete unread. One pure function of what the worker knows at that point, so that
// every rule and the order between them can be read (and tested) in one place; the only call out
// is the mail filter, passed in.
#pragma once

#include <cstdint>
#include <functional>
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

// The mail filter as the decision sees it: it gets the call filled from the scan (envelope and
// disposition so far) and may change its envelope and disposition. Empty when no filter is built in.
using MailFilterStep = std::function<void(MailFilterCall& call)>;

// The rules, in their order: a host request wins over everything (fetch, keeping the message
// unless deletion was requested too; or delete unread); otherwise a dupe is skipped, a message
// over the size limit becomes a notice, and the filter, when loaded, has the last word on
// anything but a dupe.
MessageDecision decideMessage(const HeaderScan& scan, std::uint32_t size, const MessageFlags& flags,
                              const MailFilterStep& filter);
