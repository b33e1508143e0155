// IP address literals as a user writes them for a server ("127.0.0.1", "::1", "[2001:db8::1]").
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The server name without the brackets an IPv6 literal may be written in.
std::string_view withoutBrackets(std::string_view host);

// The address bytes of a literal (4 for IPv4 in dotted form, 16 for IPv6, with "::" and a dotted
// IPv4 tail understood); nothing for a name or anything malformed.
std::optional<std::string> ipAddressBytes(std::string_view text);
