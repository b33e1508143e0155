/*
 * Formats the transfer rate: the total bytes as kB with thousands separators, then bytes per
 * second over the rounded elapsed seconds, right-aligned in 27 columns.
 */
#include "console/RateText.h"

#include <cmath>

#include "core/AgentState.h"
#include "core/Text.h"

namespace {

std::string withThousandsSeparators(std::uint64_t value) {
    std::string digits = std::to_string(value);
    std::string result;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that has a multiple of 3 digits after it: 1234567 becomes
        // "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) result += ',';
        result += digits[i];
    }
    return result;
}

}  // namespace

std::string cpsText(std::uint32_t totalBytes, double startTime, double now) {
    if (totalBytes <= 5000 || startTime <= 0) return blanks(27);
    double elapsed = now - startTime;
    if (elapsed < 0) elapsed += 24 * 3600;  // the run went past midnight
    if (elapsed <= 3) return {};
    // Elapsed is above 3 here, so it rounds to at least 3 and the division below never divides by
    // zero.
    auto seconds = static_cast<std::uint64_t>(std::llround(elapsed));
    std::string text = withThousandsSeparators(totalBytes / 1000) + " kB /" + num(static_cast<long long>(totalBytes / seconds)) + " cps";
    text = trimBlanks(text);
    return text.size() >= 27 ? text : blanks(27 - text.size()) + text;
}
