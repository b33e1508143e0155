// What becomes of one article of an overview that is not a dupe: fetched, skipped by the filter,
// skipped as too long, or kept as its header only. One pure function of what the worker knows at
// that point, so that the rules and their order read (and test) in one place; the news filter,
// when loaded, was asked before and its answer is passed in.
#pragma once

#include <cstdint>
#include <string>

#include "core/NewsFilterCall.h"

enum class HostKind : int;

enum class ArticleDecision {
    Fetch,
    Filtered,     // the filter said skip: logged and counted, not fetched
    TooLong,      // header-only on a host that takes no header-only records (Lanthorn): skipped
    HeaderOnly,   // only its overview goes into the spool, as a header-only record
};

// What the decision looks at.
struct ArticleCircumstances {
    HostKind hostKind{};
    bool headerOnlyGroup = false;     // "HdrOnly" in the group's pointer line
    std::int64_t size = 0;            // the overview's size
    std::int64_t maximumSize = 0;     // NntpMaxLen; 0 or less: no limit
    bool filterLoaded = false;
    NewsFilterAction filterAction = NewsFilterAction::NoRule;
    std::string filterReason;         // the filter's deciding condition
};

struct ArticleVerdict {
    ArticleDecision decision = ArticleDecision::Fetch;
    std::string reason;               // logged with Filtered and HeaderOnly
};

// The rules, in their order: a loaded filter's action wins; where it names none, a header-only
// group or an article over the limit keeps only its header, which a Lanthorn host cannot take, so
// there it is skipped. Without a filter the size rules hold on a Brightwell 2 host only.
ArticleVerdict decideArticle(const ArticleCircumstances& article);
