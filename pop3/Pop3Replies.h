// What the session reads in every POP3 reply and answer line.
#pragma once

#include <cstddef>
#include <string_view>

inline bool isPositive(std::string_view reply) { return reply.substr(0, 3) == "+OK"; }

// A line of a UIDL or LIST answer longer than this is no line a server gives (a unique id has at
// most 70 characters); the rest of such a line is dropped.
constexpr std::size_t ListingLineCap = 1024;
