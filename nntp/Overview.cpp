#include "nntp/Overview.h"

#include <array>

#include "core/Text.h"

namespace {

// A server may put anything into a field; what the worker keeps of one field is bounded.
constexpr std::size_t KeptFieldBytes = 4096;

}  // namespace

OverviewEntry parseOverviewLine(std::string_view line) {
    std::array<std::string_view, 9> fields{};
    std::size_t start = 0;
    for (std::size_t index = 0; index < fields.size() && start <= line.size(); ++index) {
        std::size_t end = line.find('\t', start);
        if (end == std::string_view::npos) end = line.size();
        // The ninth field keeps any further TABs: Xref is the last field the worker looks at.
        if (index == fields.size() - 1) end = line.size();
        fields[index] = line.substr(start, std::min(end - start, KeptFieldBytes));
        start = end + 1;
    }
    OverviewEntry entry;
    entry.number = leadingNumber(fields[0]);
    entry.subject = fields[1];
    entry.from = fields[2];
    entry.date = fields[3];
    entry.messageId = fields[4];
    entry.references = fields[5];
    entry.size = leadingNumber(fields[6]);
    entry.lineCount = fields[7];
    entry.xref = fields[8];
    return entry;
}

ArticleToFetch articleToFetch(OverviewEntry&& entry) {
    ArticleToFetch article;
    article.number = entry.number;
    article.size = entry.size;
    if (usableMessageId(entry.messageId)) article.messageId = std::move(entry.messageId);
    return article;
}

bool usableMessageId(std::string_view messageId) {
    return messageId.size() > 2 && messageId.size() <= MaxMessageIdBytes && messageId.front() == '<'
           && messageId.back() == '>' && messageId.find_first_of(" \t<>", 1) == messageId.size() - 1;
}
