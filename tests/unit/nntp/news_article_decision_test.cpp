// The per-article decision of the news worker's group scan as a table: every rule and the order
// between them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/AgentState.h"
#include "nntp/ArticleDecision.h"

namespace {

TEST(ArticleDecision, FollowsTheRulesInTheirOrder) {
    // Every row that uses the limit has maximumSize 1000, so the limit rule's reason is this one
    // text throughout.
    constexpr std::string_view limitReason = "Article to long (Limit 1000)";
    // Each row gives the circumstances, the expected decision and the expected reason. Together
    // the rows pin the order: a loaded filter's action comes first, then a header-only group or
    // the size limit. A size equal to the limit already counts as over it. Lanthorn without a
    // filter fetches any size, while Lanthorn with a filter but no rule skips an over-limit
    // article as TooLong instead of keeping its header.
    const struct {
        const char* name;
        ArticleCircumstances article;
        ArticleDecision decision;
        std::string_view reason;
    } cases[] = {
        {"Brightwell 2, under the limit",
         {.hostKind = HostKind::Brightwell2, .size = 999, .maximumSize = 1000}, ArticleDecision::Fetch, ""},
        {"Brightwell 2, at the limit: header only",
         {.hostKind = HostKind::Brightwell2, .size = 1000, .maximumSize = 1000}, ArticleDecision::HeaderOnly,
         limitReason},
        {"Brightwell 2, no limit",
         {.hostKind = HostKind::Brightwell2, .size = 1 << 30, .maximumSize = 0}, ArticleDecision::Fetch, ""},
        {"Brightwell 2, header-only group: no reason of its own",
         {.hostKind = HostKind::Brightwell2, .headerOnlyGroup = true, .size = 10, .maximumSize = 1000},
         ArticleDecision::HeaderOnly, ""},
        {"Lanthorn without a filter: every article fetched",
         {.hostKind = HostKind::Lanthorn, .size = 5000, .maximumSize = 1000}, ArticleDecision::Fetch, ""},
        {"Lanthorn, filter without a rule, over the limit: skipped",
         {.hostKind = HostKind::Lanthorn, .size = 5000, .maximumSize = 1000, .filterLoaded = true},
         ArticleDecision::TooLong, limitReason},
        {"filter fetch beats the limit",
         {.hostKind = HostKind::Brightwell2, .size = 5000, .maximumSize = 1000, .filterLoaded = true,
          .filterAction = NewsFilterAction::Fetch, .filterReason = "rule"},
         ArticleDecision::Fetch, "rule"},
        {"filter fetch beats a header-only group",
         {.hostKind = HostKind::Brightwell2, .headerOnlyGroup = true, .filterLoaded = true,
          .filterAction = NewsFilterAction::Fetch},
         ArticleDecision::Fetch, ""},
        {"filter skip",
         {.hostKind = HostKind::Lanthorn, .filterLoaded = true, .filterAction = NewsFilterAction::Skip,
          .filterReason = "rule"},
         ArticleDecision::Filtered, "rule"},
        {"filter header only",
         {.hostKind = HostKind::Brightwell2, .filterLoaded = true, .filterAction = NewsFilterAction::HeaderOnly,
          .filterReason = "rule"},
         ArticleDecision::HeaderOnly, "rule"},
        {"no rule: the filter's reason stays for a header-only group",
         {.hostKind = HostKind::Brightwell2, .headerOnlyGroup = true, .filterLoaded = true,
          .filterReason = "rule"},
         ArticleDecision::HeaderOnly, "rule"},
        {"no rule: the limit's reason replaces the filter's",
         {.hostKind = HostKind::Brightwell2, .size = 5000, .maximumSize = 1000, .filterLoaded = true,
          .filterReason = "rule"},
         ArticleDecision::HeaderOnly, limitReason},
        {"an action without a loaded filter is no answer",
         {.hostKind = HostKind::Brightwell2, .filterAction = NewsFilterAction::Skip}, ArticleDecision::Fetch, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // decideArticle sees only this struct, so filterAction counts only when filterLoaded is
        // set, as the last row shows.
        ArticleVerdict verdict = decideArticle(c.article);
        EXPECT_EQ(verdict.decision, c.decision);
        // Reasons are compared exactly, so the filter's reason must vanish when the limit decides,
        // yet stay when a header-only group decides.
        EXPECT_EQ(verdict.reason, c.reason);
    }
}

}  // namespace
