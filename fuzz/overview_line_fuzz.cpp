// Overview lines as a news server sends them (one per input line), and the news dupebase that the
// Message-IDs of those lines go into: its index must answer exactly like a substring search of
// the plain text, also while removed IDs are only marked dead.
#include "fuzz/FuzzInput.h"
#include "core/NewsDupebase.h"
#include "core/Text.h"
#include "nntp/Overview.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text(data, size);
    // The first line is the dupebase text the IDs meet, as a file could hold it.
    std::size_t firstEnd = input.find('\n');
    NewsDupebase dupebase{std::string(input.substr(0, firstEnd))};
    if (firstEnd == std::string_view::npos) return 0;
    // The text as plain appends and one-pass removals leave it.
    std::string plain(input.substr(0, firstEnd));
    fuzz::forEachLine(input.substr(firstEnd + 1), [&](std::string_view line) {
        OverviewEntry entry = parseOverviewLine(line);
        for (const std::string* field : {&entry.subject, &entry.from, &entry.date, &entry.messageId,
                                         &entry.references, &entry.lineCount})
            fuzz::require(field->find('\t') == std::string::npos, "fields before the last hold no TAB");
        fuzz::require(entry.messageId.size() <= line.size(), "a field comes from the line");
        const std::string& id = entry.messageId;
        fuzz::require(dupebase.contains(id) == (plain.find(id) != std::string::npos),
                      "the index answers like a substring search");
        if (usableMessageId(id)) {
            bool known = dupebase.contains(id);
            dupebase.append(id);
            plain += id;
            fuzz::require(dupebase.contains(id), "an appended ID is found");
            if (!known && line.size() % 3 == 0) {
                dupebase.remove(id);
                plain = replaceAll(plain, id, "");
                fuzz::require(dupebase.contains(id) == (plain.find(id) != std::string::npos),
                              "after removal the index still answers like a substring search");
            }
        }
        // Some IDs of earlier lines leave again, as when their articles were not found.
        if (line.size() % 5 == 0 && !entry.references.empty() && usableMessageId(entry.references)) {
            dupebase.remove(entry.references);
            plain = replaceAll(plain, entry.references, "");
        }
    });
    fuzz::require(dupebase.text() == plain, "the text is the plain text");
    return 0;
}
