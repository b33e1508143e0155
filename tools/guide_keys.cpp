// Prints the user guide's key tables (Markdown) from the agent's key table, so that the guide and
// the program cannot disagree: scripts/update-guide-keys.sh puts the output into docs/GUIDE.md, and
// a test fails when the two differ. A development tool; Q-RELAY's own command line stays the host's.
#include <cstdio>
#include <string>
#include <string_view>

#include "core/KeyTable.h"
#include "platform/CodePages.h"

namespace {

struct Section {
    KeySource source;
    std::string_view title;
    std::string_view introduction;
};

constexpr Section sections[] = {
    {KeySource::BrightwellAccount, "Account configuration of a Brightwell 2 host",
     "Read from the configuration named first on the command line (`*.BFG`, then `*.BFE`); the news keys "
     "from every configuration named."},
    {KeySource::LanthornAccount, "Account configuration of a Lanthorn host",
     "Read from the `.BFG` file of the name given (in the current directory), then its `.BFE` file."},
    {KeySource::EitherAccount, "Account configuration of either host family",
     "The same keys whichever host family writes the configuration."},
    {KeySource::OwnAccount, "Q-RELAY's own keys (TLS, logins, password commands)",
     "Neither host family writes these; put them into the `.BFE` file (or the `.BFG` file). They are the "
     "same for both families; a configuration without them works as before."},
    {KeySource::HostHome, "The host's main configuration, BWHOME.CFG",
     "Read from `BWHOME.CFG` in the program directory."},
};

// The guide is UTF-8; the table holds texts in the host's code page.
std::string fromHostCodePage(std::string_view text) {
    std::string utf8;
    for (char byte : text) platform::appendUtf8(utf8, platform::oemToUnicode(static_cast<unsigned char>(byte)));
    return utf8;
}

// A table cell: "|" would end it.
std::string cell(std::string_view text) {
    std::string escaped;
    for (char ch : fromHostCodePage(text)) {
        if (ch == '|') escaped += '\\';
        escaped += ch;
    }
    return escaped;
}

std::string code(std::string_view text) {
    return "`" + cell(text) + "`";
}

std::string defaultCell(const ConfigKey& key) {
    if (!key.defaultNote.empty()) return cell(key.defaultNote);
    if (key.defaultValue.empty()) return "(empty)";
    return code(key.defaultValue);
}

}  // namespace

int main() {
    bool first = true;
    for (const Section& section : sections) {
        if (!first) std::printf("\n");
        first = false;
        std::printf("### %s\n\n%s\n\n", std::string(section.title).c_str(), std::string(section.introduction).c_str());
        std::printf("| Key | Default | Example | Meaning |\n|---|---|---|---|\n");
        for (const ConfigKey& key : allConfigKeys()) {
            if (key.source != section.source) continue;
            std::printf("| %s | %s | %s | %s |\n", code(key.name).c_str(), defaultCell(key).c_str(),
                        code(key.example).c_str(), cell(key.meaning).c_str());
        }
    }
    return 0;
}
