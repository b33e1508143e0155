// The per-message decision of the POP3 worker as a table: every rule and the order between them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pop3/MessageDecision.h"

namespace {

struct FilterAnswer {
    Disposition disposition;
    std::string envelope;
};

TEST(MessageDecision, FollowsTheRulesInTheirOrder) {
    const struct {
        const char* name;
        MessageFlags flags;
        std::uint32_t size;
        std::optional<FilterAnswer> filter;   // what the filter answers when asked
        Disposition disposition;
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
         FilterAnswer{Disposition::Kill, "other@x"}, Disposition::Fetch, true, true, false, "ann@x"},
        {"delete requested", {.deleteRequested = true, .keep = true, .filterLoaded = true}, 500,
         FilterAnswer{Disposition::Fetch, "other@x"}, Disposition::Kill, true, true, false, "ann@x"},
        {"filter loaded: it decides", {.filterLoaded = true}, 500, FilterAnswer{Disposition::Kill, "ann@x"},
         Disposition::Kill, false, false, true, "ann@x"},
        {"filter redirects", {.filterLoaded = true}, 500, FilterAnswer{Disposition::Fetch, "bob@x"},
         Disposition::Fetch, false, false, true, "bob@x"},
        {"filter sees a too-long message and may take it", {.maximumSize = 10, .filterLoaded = true}, 500,
         FilterAnswer{Disposition::Fetch, "ann@x"}, Disposition::Fetch, false, false, true, "ann@x"},
        {"no filter for a dupe", {.dupe = true, .filterLoaded = true}, 500, FilterAnswer{Disposition::Fetch, "bob@x"},
         Disposition::Skip, false, false, false, "ann@x"},
        {"no filter when none is loaded", {}, 500, FilterAnswer{Disposition::Kill, "bob@x"}, Disposition::Fetch,
         false, false, false, "ann@x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderScan scan;
        scan.envelope = "ann@x";
        scan.from = "Ann <ann@x>";
        scan.messageId = "<m@x>";
        scan.headerText = "Subject: s\n\n";
        std::optional<Disposition> filterSaw;
        MailFilterStep filter = [&](MailFilterCall& call) {
            filterSaw = call.disposition;
            EXPECT_EQ(call.size, c.size);
            EXPECT_EQ(call.messageId, "<m@x>");
            EXPECT_EQ(call.headerText, scan.headerText);
            if (c.filter) {
                call.disposition = c.filter->disposition;
                call.envelope = c.filter->envelope;
            }
        };
        MessageDecision decision = decideMessage(scan, c.size, c.flags, filter);
        EXPECT_EQ(decision.disposition, c.disposition);
        EXPECT_EQ(decision.keep, c.keep);
        EXPECT_EQ(decision.requested, c.requested);
        EXPECT_EQ(decision.filterAsked, c.filterAsked);
        EXPECT_EQ(filterSaw.has_value(), c.filterAsked);
        EXPECT_EQ(decision.envelope, c.envelope);
    }
}

TEST(MessageDecision, FilterIsAskedWithTheDispositionSoFar) {
    HeaderScan scan;
    MessageFlags flags{.maximumSize = 10, .filterLoaded = true};
    Disposition seen = Disposition::Fetch;
    decideMessage(scan, 11, flags, [&](MailFilterCall& call) { seen = call.disposition; });
    EXPECT_EQ(seen, Disposition::TooLong);
}

}  // namespace
