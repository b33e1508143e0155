// What a news worker hands the news filter for one article of an overview, and its answer.
#pragma once

#include <cstdint>
#include <string>

struct AgentState;

// The filter's answer for one article.
enum class NewsFilterAction {
    NoRule,       // no rule decided, or the filter failed: the worker's own rules decide
    Fetch,        // "RETR"
    Skip,         // "SKIP": not fetched, counted and logged as filtered
    HeaderOnly,   // "HEAD": only the overview's header is stored
};

struct NewsFilterCall {
    int slot = 0;            // the asking worker's slot: a failing evaluation is logged there
    std::string group;
    std::string from;        // decoded, in comment form ("a@b (Name)")
    std::string subject;     // decoded
    std::string messageId;
    std::string references;
    std::int64_t size = 0;   // the overview's size
    NewsFilterAction action = NewsFilterAction::NoRule;
    std::string reason;
};

// Returns 1, or 0 when an internal failure stopped the filter (the article then counts as
// matched by no rule).
using NewsFilterFunction = int (*)(AgentState& agent, NewsFilterCall& call);
