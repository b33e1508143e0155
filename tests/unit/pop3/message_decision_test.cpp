// The per-message decision of the POP3 worker as a table: every rule and the order between them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pop3/MessageDecision.h"

namespace {

// The rows pin this order. A fetch or delete request decides first and bypasses the filter. Then a
// dupe gives Skip before the size limit or filter. The limit is inclusive: 500 bytes against 500
// is fetched, 501 gives TooLong. A loaded filter may still overturn TooLong.
TEST(MessageDecision, FollowsTheRulesInTheirOrder) {
    const struct {
        const char* name;
        MessageFlags flags;
        std::uint32_t size;
        // An empty optional becomes MailFilterAction::None. With no filter loaded, even Kill is
        // ignored.
        std::optional<MailFilterAction> filter;   // the filter's verdict (a new recipient: bob@x)
        Disposition disposition;
        // keep follows the keep flag. A lone fetch request forces it on, and fetch plus delete
        // forces it off. requested is set by either request, and filterAsked only when the filter
        // was consulted.
        bool keep, requested, filterAsked;
        std::string envelope;
    } cases[] = {
        {"plain message", {}, 500, std::nullopt, Disposition::Fetch, false, false, false, "ann@x"},
        {"kept on the server", {.keep = true}, 500, std::nullopt, Disposition::Fetch, true, false, false, "ann@x"},
        {"dupe", {.dupe = true, .keep = true}, 500, std::nullopt, Disposition::Skip, true, false, false, "ann@x"},
        {"exactly the size limit", {.maximumSize = 500}, 500, std::nullopt, Disposition::Fetch, false, false, false,
         "ann@x"},
        {"one byte over the limit", {.maximumSize = 500}, 501, std::nullopt, Disposition::TooLong, false, false, false,
         "ann@x"},
        {"a dupe over the limit stays a dupe", {.dupe = true, .maximumSize = 500}, 900, std::nullopt,
         Disposition::Skip, false, false, false, "ann@x"},
        {"fetch requested: kept", {.fetchRequested = true}, 500, std::nullopt, Disposition::Fetch, true, true, false,
         "ann@x"},
        {"fetch and delete requested", {.fetchRequested = true, .deleteRequested = true, .keep = true}, 500,
         std::nullopt, Disposition::Fetch, false, true, false, "ann@x"},
        {"a request beats the dupe, the limit and the filter",
         {.dupe = true, .fetchRequested = true, .maximumSize = 10, .filterLoaded = true}, 500,
         MailFilterAction::Kill, Disposition::Fetch, true, true, false, "ann@x"},
        {"delete requested", {.deleteRequested = true, .keep = true, .filterLoaded = true}, 500,
         MailFilterAction::NewRecipient, Disposition::Kill, true, true, false, "ann@x"},
        {"filter loaded: it decides", {.filterLoaded = true}, 500, MailFilterAction::Kill,
         Disposition::Kill, false, false, true, "ann@x"},
        {"filter redirects", {.filterLoaded = true}, 500, MailFilterAction::NewRecipient,
         Disposition::Fetch, false, false, true, "bob@x"},
        {"filter sees a too-long message and may take it", {.maximumSize = 10, .filterLoaded = true}, 500,
         MailFilterAction::Fetch, Disposition::Fetch, false, false, true, "ann@x"},
        {"no filter for a dupe", {.dupe = true, .filterLoaded = true}, 500, MailFilterAction::NewRecipient,
         Disposition::Skip, false, false, false, "ann@x"},
        {"no filter when none is loaded", {}, 500, MailFilterAction::Kill, Disposition::Fetch,
         false, false, false, "ann@x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderScan scan;
        scan.envelope = "ann@x";
        scan.from = "Ann <ann@x>";
        scan.messageId = "<m@x>";
        scan.headerText = "Subject: s\n\n";
        // The filter saw the checked envelope ann@x.
        MailFilterVerdict verdict;
        verdict.envelope = "ann@x";
        verdict.action = c.filter.value_or(MailFilterAction::None);
        verdict.recipient = "bob@x";
        // The verdict is passed in every row, so the flags alone decide whether it counts. That is
        // why rows with a request, dupe or no loaded filter expect ann@x despite NewRecipient.
        MessageDecision decision = decideMessage(scan, c.size, c.flags, &verdict);
        EXPECT_EQ(decision.disposition, c.disposition);
        EXPECT_EQ(decision.keep, c.keep);
        EXPECT_EQ(decision.requested, c.requested);
        EXPECT_EQ(decision.filterAsked, c.filterAsked);
        EXPECT_EQ(decision.envelope, c.envelope);
    }
}

// 11 bytes against a limit of 10 leaves TooLong before the verdict. None keeps it and Fetch
// overturns it. Skip and HeaderOnly give Skip, and Kill gives Kill. NewRecipient keeps TooLong but
// switches the envelope, and a failed evaluation changes nothing.
TEST(MessageDecision, VerdictActsOnTheDispositionSoFar) {
    const struct {
        const char* name;
        MailFilterAction action;
        bool failed;
        Disposition disposition;
        std::string envelope;
    } cases[] = {
        {"no rule decided: too long stays", MailFilterAction::None, false, Disposition::TooLong, "ann@x"},
        {"fetch beats the size limit", MailFilterAction::Fetch, false, Disposition::Fetch, "ann@x"},
        {"skip", MailFilterAction::Skip, false, Disposition::Skip, "ann@x"},
        {"header only is a skip", MailFilterAction::HeaderOnly, false, Disposition::Skip, "ann@x"},
        {"kill", MailFilterAction::Kill, false, Disposition::Kill, "ann@x"},
        {"new recipient keeps the disposition", MailFilterAction::NewRecipient, false, Disposition::TooLong, "bob@x"},
        {"a failed evaluation changes nothing", MailFilterAction::Kill, true, Disposition::TooLong, "ann@x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderScan scan;
        // This differs from the verdict's envelope. Every row expecting ann@x, the failed one
        // included, shows that the decision takes the envelope the filter checked.
        scan.envelope = "not checked";
        MailFilterVerdict verdict;
        verdict.action = c.action;
        verdict.failed = c.failed;
        verdict.recipient = "bob@x";
        verdict.envelope = "ann@x";
        MessageDecision decision = decideMessage(scan, 11, {.maximumSize = 10, .filterLoaded = true}, &verdict);
        EXPECT_EQ(decision.disposition, c.disposition);
        EXPECT_EQ(decision.envelope, c.envelope);
    }
}

}  // namespace
