// The status screen's colours, taken from the host's colour file "BWHOME.COL" (its MAILER line).
#pragma once

#include <cstdint>
#include <string_view>

struct AgentState;

struct ScreenColours {
    std::uint8_t frame = 0x07;    // A1: frame, separators, labels, title, blind-support line
    std::uint8_t value = 0x0F;    // A2: values and marks
    std::uint8_t unused = 0x0F;   // A3: read with the others, shown nowhere
};

enum class MailerLine { Missing, Malformed, Read };

// The colours of the last MAILER line of a colour file's text: from its 8th character, three
// blank-separated hexadecimal numbers written with a "$" prefix ("$07 $0F $0F"). The colours are
// left as they are when there is no such line or it does not hold three numbers of 0..FF.
MailerLine parseMailerColours(std::string_view fileText, ScreenColours& colours);

// The colours for this run: the defaults, or those of "BWHOME.COL" in the program directory.
ScreenColours loadScreenColours(AgentState& agent);
