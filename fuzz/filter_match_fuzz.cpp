// The matcher the filter runs on texts that senders write: the wildcard walk and the regular
// expressions. The first byte chooses flags, the rest is pattern, a NUL byte, text.
#include <string>

#include "filter/FilterEvaluation.h"
#include "filter/Regex.h"
#include "fuzz/FuzzInput.h"

namespace {

// A pattern that matches exactly the given bytes.
std::string escaped(std::string_view literal) {
    std::string pattern;
    for (char c : literal) {
        bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const int choice = data[0];
    std::string_view rest = fuzz::text(data + 1, size - 1);
    std::size_t separator = rest.find('\0');
    std::string_view pattern = rest.substr(0, separator);
    std::string_view text = separator == std::string_view::npos ? std::string_view() : rest.substr(separator + 1);
    const int flags = (choice & 1 ? filterflag::C : 0) | (choice & 2 ? filterflag::G : 0);
    const bool ignoreCase = (choice & 4) != 0;

    wildcardMatch(pattern, text, flags, false);
    fuzz::require(wildcardMatch("*", text, flags, false) == 1, "a lone * matches every text");
    if (pattern.find_first_of("*?") == std::string_view::npos)
        fuzz::require(wildcardMatch(pattern, pattern, filterflag::C, false) == 1, "a plain pattern matches itself");

    Regex regex = Regex::compile(pattern, ignoreCase);
    fuzz::require(regex.valid() || !regex.error().empty(), "an invalid pattern says why");
    fuzz::require(regex.programSize() <= Regex::MaxProgramSize, "programs stay bounded");
    if (regex.valid())
        regex.search(text);

    // A literal as a regular expression finds exactly what a substring search finds.
    std::string_view literal = pattern.substr(0, 16);
    Regex exact = Regex::compile(escaped(literal), false);
    fuzz::require(exact.valid(), "an escaped literal compiles");
    fuzz::require(exact.search(text) == (text.find(literal) != std::string_view::npos), "literal search agrees");
    return 0;
}
