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

// Whether a Message-ID can stand in the dupebase: "<...>" with something between, no blank.
bool usableMessageId(std::string_view messageId);
