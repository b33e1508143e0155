// One line of an XOVER answer: TAB-separated fields 1 article number, 2 Subject, 3 From, 4 Date,
// 5 Message-ID, 6 References, 7 size in bytes, 8 line count, 9 Xref. Missing fields are empty;
// the two numbers are read by the leading-number rule (0 when there is none).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct OverviewEntry {
    std::int64_t number = 0;
    std::string subject;
    std::string from;
    std::string date;
    std::string messageId;
    std::string references;
    std::int64_t size = 0;
    std::string lineCount;
    std::string xref;
};

OverviewEntry parseOverviewLine(std::string_view line);

// What the fetch of an article needs once its overview line has been decided. A range keeps one
// of these per article to fetch, so its size is bounded by the Message-ID's (see below), whatever
// else the server puts into the line.
struct ArticleToFetch {
    std::int64_t number = 0;
    std::int64_t size = 0;
    std::string messageId;   // empty when the overview gave none that is usable
};

ArticleToFetch articleToFetch(OverviewEntry&& entry);

// The longest Message-ID the news format allows; a longer one is neither kept nor entered in the
// dupebase.
constexpr std::size_t MaxMessageIdBytes = 250;

// Whether a Message-ID can stand in the dupebase: "<...>" with something between, at most
// MaxMessageIdBytes long, no blank and no "<" or ">" inside (which the news format does not allow
// either, and which the dupebase could only find by searching its whole text).
bool usableMessageId(std::string_view messageId);
