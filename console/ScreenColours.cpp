/*
 * Reads the status screen's colours from BWHOME.COL. loadScreenColours reads at most 64 KiB of the
 * file while holding the file-open mutex and hands the text to parseMailerColours. That scans
 * every line, keeps the last one that starts with MAILER and takes three hexadecimal numbers from
 * the 11 characters after its 7th. A missing file or a missing MAILER line keeps the defaults
 * silently. An unreadable file or a malformed line also keeps the defaults but logs a warning.
 */
#include "console/ScreenColours.h"

#include <array>
#include <string>

#include "core/AgentState.h"
#include "core/Log.h"
#include "core/Text.h"

namespace {

constexpr std::size_t mailerFieldStart = 7;    // the 8th character
constexpr std::size_t mailerFieldLength = 11;  // "$07 $0F $0F"
// A colour file is a few lines; anything past this is not one.
constexpr std::size_t colourFileLimit = 64 * 1024;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "$0F" (or "0F"): 0..255, else -1.
int colourNumber(std::string_view word) {
    // "$0F" gives 15 and "7" gives 7; a bare "$", three digits or a non-hex character give -1.
    if (!word.empty() && word.front() == '$') word.remove_prefix(1);
    if (word.empty() || word.size() > 2) return -1;
    int value = 0;
    for (char c : word) {
        const int digit = hexDigit(c);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace

MailerLine parseMailerColours(std::string_view fileText, ScreenColours& colours) {
    std::string_view mailerLine;
    bool found = false;
    while (!fileText.empty()) {
        const std::size_t end = fileText.find('\n');
        std::string_view line = fileText.substr(0, end);
        fileText.remove_prefix(end == std::string_view::npos ? fileText.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Matched in any case, so "mailer" counts too; each later match replaces the earlier one,
        // so the last one wins.
        if (line.size() >= 6 && toUpper(line.substr(0, 6)) == "MAILER") {
            mailerLine = line;
            found = true;
        }
    }
    if (!found) return MailerLine::Missing;
    // A line of 7 characters or fewer has nothing at the field's start.
    if (mailerLine.size() <= mailerFieldStart) return MailerLine::Malformed;
    // Only the 11 characters from index 7 are split, and substr stops at the line's end. In
    // "MAILER $07 $0F $0F" index 7 is the first "$"; words after the third are ignored.
    const std::vector<std::string> words = blankFields(mailerLine.substr(mailerFieldStart, mailerFieldLength));
    if (words.size() < 3) return MailerLine::Malformed;
    std::array<int, 3> numbers {};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        numbers[i] = colourNumber(words[i]);
        if (numbers[i] < 0) return MailerLine::Malformed;
    }
    colours.frame = static_cast<std::uint8_t>(numbers[0]);
    colours.value = static_cast<std::uint8_t>(numbers[1]);
    colours.unused = static_cast<std::uint8_t>(numbers[2]);
    return MailerLine::Read;
}

ScreenColours loadScreenColours(AgentState& agent) {
    ScreenColours colours;
    const std::string path = agent.programDir + "BWHOME.COL";
    if (!platform::fileExists(path)) return colours;
    logLine(agent, "Using Brightwell Mailer Colors ", ConsoleSlot, LogKind::Debug);
    std::string text;
    bool read = false;
    {
        platform::MutexHold hold(agent.fileOpenMutex);
        read = platform::readFilePrefix(path, colourFileLimit, text);
    }
    // A file without a usable MAILER line keeps the defaults, like one that cannot be read: a
    // colour of 0 (black on black) from a broken line would hide the whole screen.
    if (!read || parseMailerColours(text, colours) == MailerLine::Malformed)
        logLine(agent, "Error Reading BWHOME.COL", NoSlot, LogKind::Warning);
    return colours;
}
