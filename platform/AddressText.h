// Address texts shared by both socket implementations.
#pragma once

#include <string>

namespace platform {

// An IPv6 literal may come written as in a URL, "[::1]"; the resolver wants it bare. Any other
// text is returned as it is.
std::string withoutAddressBrackets(const std::string& host);

// The four bytes of an IPv4 address (network order) in dotted decimal.
std::string ipv4Text(const unsigned char* bytes);
// The sixteen bytes of an IPv6 address (network order) in the text form of RFC 5952: lower-case
// hex without leading zeros, the longest run of two or more zero groups (the first of equal
// ones) written as "::". An IPv4-mapped address (::ffff:a.b.c.d) is the IPv4 peer it stands
// for, written dotted.
std::string ipv6Text(const unsigned char* bytes);

}  // namespace platform
