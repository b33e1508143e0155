// The POP3 commands the session sends, and what it reads in every reply.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The commands of the session that go through the window of commands in flight, as their tags
// name them.
enum class Pop3Command { Uidl, List, Top, Retr, Dele };

// The command as it goes out and as a failure's log line names it: "UIDL", "LIST" (messageNumber
// 0: the whole mailbox) or "LIST n", "TOP n 0", "RETR n", "DELE n".
std::string pop3CommandText(Pop3Command command, int messageNumber);

inline bool isPositive(std::string_view reply) { return reply.substr(0, 3) == "+OK"; }

// A line of a UIDL or LIST answer longer than this is no line a server gives (a unique id has at
// most 70 characters); the rest of such a line is dropped.
constexpr std::size_t ListingLineCap = 1024;
