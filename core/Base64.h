// Base64 as the logins and the header decoder use it. Pure functions, safe from any thread; texts
// of any length are taken whole.
#pragma once

#include <string>
#include <string_view>

// Standard base64 (RFC 2045 alphabet, "=" padding) as one line without line breaks.
std::string base64Encode(std::string_view bytes);
// Skips every character outside the alphabet (line breaks, blanks, "=", "?"); trailing bits that
// do not make a whole byte are dropped.
std::string base64Decode(std::string_view text);
