// The digests, keyed digests, key stretching and random bytes the SASL logins need, all taken from
// the TLS library. This file is the only one that calls it for them, so a change of its release
// (whose interfaces for key stretching differ between major versions) touches nothing else.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class SaslHash { Sha1, Sha256 };

// Bytes of one digest of the hash (20 or 32).
std::size_t digestSize(SaslHash hash);
std::string digestOf(SaslHash hash, std::string_view bytes);
std::string hmacOf(SaslHash hash, std::string_view key, std::string_view bytes);
// PBKDF2 with HMAC of the hash, one block of digestSize bytes (what SCRAM calls Hi()). Empty when
// the library refuses.
std::string pbkdf2Of(SaslHash hash, std::string_view password, std::string_view salt, unsigned iterations);
// count bytes from the library's random generator, seeded from the system's entropy; empty when
// it could not be seeded.
std::string randomBytes(std::size_t count);
