/*
 * Turns what is known about one overview entry into a verdict: a loaded filter's explicit action
 * is returned as it is, while a filter's NoRule, or a Brightwell 2 host without a filter, falls
 * through to the size and header-only rules of bySize.
 */
#include "nntp/ArticleDecision.h"

#include "core/AgentState.h"
#include "core/Text.h"

namespace {

ArticleVerdict bySize(const ArticleCircumstances& article, std::string reason) {
    // Too long only when a positive limit is set and the size reaches it: limit 1000 with size
    // 1000 is too long, and a limit of 0 never is.
    bool tooLong = !(article.maximumSize > article.size || article.maximumSize <= 0);
    if (!article.headerOnlyGroup && !tooLong) return {ArticleDecision::Fetch, reason};
    // In a header-only group the caller's reason is kept; otherwise the limit becomes the reason.
    if (!article.headerOnlyGroup) reason = "Article to long (Limit" + num(article.maximumSize) + ")";
    if (article.hostKind == HostKind::Lanthorn) return {ArticleDecision::TooLong, reason};
    return {ArticleDecision::HeaderOnly, reason};
}

}  // namespace

ArticleVerdict decideArticle(const ArticleCircumstances& article) {
    if (article.filterLoaded) {
        switch (article.filterAction) {
        case NewsFilterAction::Fetch: return {ArticleDecision::Fetch, article.filterReason};
        case NewsFilterAction::Skip: return {ArticleDecision::Filtered, article.filterReason};
        case NewsFilterAction::HeaderOnly: return {ArticleDecision::HeaderOnly, article.filterReason};
        case NewsFilterAction::NoRule: return bySize(article, article.filterReason);
        }
    }
    if (article.hostKind == HostKind::Brightwell2) return bySize(article, std::string());
    return {ArticleDecision::Fetch, std::string()};
}
