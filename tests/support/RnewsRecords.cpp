/*
 * Splits a spool text into articles by reading, at each position, a header line whose decimal
 * length says how many bytes after it form one article; an empty text gives no articles and stays
 * well formed.
 */
#include "tests/support/RnewsRecords.h"

RnewsRecords parseRnewsRecords(const std::string& fileText) {
    RnewsRecords records;
    const std::string marker = "#! rnews ";
    std::size_t position = 0;
    while (position < fileText.size()) {
        std::size_t lineEnd = fileText.find('\n', position);
        if (fileText.compare(position, marker.size(), marker) != 0 || lineEnd == std::string::npos) {
            records.wellFormed = false;
            return records;
        }
        std::string digits = fileText.substr(position + marker.size(), lineEnd - position - marker.size());
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
            records.wellFormed = false;
            return records;
        }
        std::size_t length = std::stoul(digits);
        // A length past the end, say 10 with only 6 bytes left, stops parsing with wellFormed
        // false; articles read before it stay in the result.
        if (lineEnd + 1 + length > fileText.size()) {
            records.wellFormed = false;
            return records;
        }
        records.articles.push_back(fileText.substr(lineEnd + 1, length));
        position = lineEnd + 1 + length;
    }
    return records;
}
