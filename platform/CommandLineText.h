// Command lines as Windows programs see them, for both systems: Linux starts programs from word
// lists, so a Windows-style command line has to be split, and the argument text of a Windows
// command line has to be cut from the program name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Blanks separate words, double quotes group blanks and are removed; a backslash is literal
// unless it precedes a quote (2n backslashes and a quote give n backslashes and a grouping
// quote, 2n+1 give n backslashes and a literal quote).
std::vector<std::string> splitCommandLine(std::string_view line);

// The command line without the program name (quoted or not) and the one blank that follows it;
// the rest stays exactly as written.
std::string argumentTextOf(std::string_view line);

}  // namespace platform
