// IP address literals as a user writes them for a server ("127.0.0.1", "::1"; brackets are taken
// off by platform::withoutAddressBrackets).
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The address bytes of a literal (4 for IPv4 in dotted form, 16 for IPv6, with "::" and a dotted
// IPv4 tail understood); nothing for a name or anything malformed.
std::optional<std::string> ipAddressBytes(std::string_view text);
