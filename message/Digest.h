// The MD5 digests used by the logins (APOP, CRAM-MD5); base64 (core/Base64.h) comes with them.
// All functions are pure and safe to call from any thread; texts of any length are taken whole.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Base64.h"

using Md5Digest = std::array<std::uint8_t, 16>;

Md5Digest md5(std::string_view bytes);
// The digest as 32 lowercase hexadecimal digits, in digest byte order.
std::string md5Hex(std::string_view text);
// HMAC-MD5 with a 64-byte block; a longer key is first replaced by its MD5 digest.
std::string hmacMd5Hex(std::string_view key, std::string_view text);
