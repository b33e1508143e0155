// Base64 and the MD5 digests used by the logins (APOP, CRAM-MD5) and the header decoder.
// All functions are pure and safe to call from any thread; texts of any length are taken whole.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Standard base64 (RFC 2045 alphabet, "=" padding) as one line without line breaks.
std::string base64Encode(std::string_view bytes);
// Skips every character outside the alphabet (line breaks, blanks, "=", "?"); trailing bits that
// do not make a whole byte are dropped.
std::string base64Decode(std::string_view text);

using Md5Digest = std::array<std::uint8_t, 16>;

Md5Digest md5(std::string_view bytes);
// The digest as 32 lowercase hexadecimal digits, in digest byte order.
std::string md5Hex(std::string_view text);
// HMAC-MD5 with a 64-byte block; a longer key is first replaced by its MD5 digest.
std::string hmacMd5Hex(std::string_view key, std::string_view text);
