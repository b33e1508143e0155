// Header texts shared by the mail and news clients: dates, durations, addresses and the decoder
// for ISO-8859-1 encoded words. Nothing here keeps state; every function may be called from any
// thread. The date functions take the clock and zone as arguments, so a test can fix both.
#pragma once

#include <string>
#include <string_view>

#include "platform/Platform.h"

struct AgentState;

// "Jan" .. "Dec" for 1..12, empty for any other number.
std::string monthName(int month);

// "Date: 07 Mar 2003 14:05:09" for locally written mails (no weekday, no zone).
std::string dateHeaderLine();
std::string dateHeaderLine(const platform::LocalTime& time);

// "Fri, 07 Mar 2003 14:05:09 +0100". zoneBiasMinutes counts the minutes to add to local time to
// get UTC, so a zone east of UTC has a negative bias; a bias of 0 is written "-0000".
std::string rfcDateTime();
std::string rfcDateTime(const platform::LocalTime& time, int zoneBiasMinutes);

// "hh:mm:ss" between two seconds-of-day timer values, rounded up to whole seconds; a start later
// than now means the day wrapped at midnight in between.
std::string elapsedText(double start, double now);

// The bare address of a header line ("From: Name <a@b>" or "From: a@b"). When no address can be
// found the line comes back unchanged and the failure is logged.
std::string extractAddress(AgentState& agent, std::string_view line);
// "Name <a@b>" -> "a@b (Name)".
std::string toCommentForm(std::string_view text);
// "a@b (Name)" -> "Name <a@b>", a bare "a@b" -> "<a@b>".
std::string toBracketForm(std::string_view text);

// Decodes the first ISO-8859-1 encoded word of a header text (Q or B encoding) and converts the
// whole text from the Windows ANSI code page to the console's code page.
std::string decodeEncodedWord(std::string_view text);

// The header line a client adds behind the host's rewritten mailer line, naming the agent and the
// local address it sent from: "<name> BWAgent/TAVO+ v2.90g (10.0.0.1); <attribution>", with an
// IPv6 address tagged as in a mail address literal: "(IPv6:fd00::2)".
std::string clientHeaderLine(const AgentState& agent, std::string_view headerName, std::string_view localAddress);

// A line of message text as it goes over the wire after DATA or POST: a leading "." is doubled
// (the lone "." ends the text), and a signature separator written without its blank ("--") gets
// it back, since readers only know "-- " as the separator.
void prepareTextLine(std::string& line);
