/*
 * Computes digests, HMACs and PBKDF2 keys with SHA-1 or SHA-256, and random bytes, through mbedTLS
 * for the SASL code. Each hash lookup goes through mdInfo, which starts the crypto core first.
 * Each function returns an empty string when the library reports a failure.
 */
#include "net/SaslCrypto.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>

#include <cstdint>

#include "net/TlsRecords.h"

namespace {

// The library may reach its digests through its crypto core, which must be started first; a login
// in the clear may come before any handshake.
const mbedtls_md_info_t* mdInfo(SaslHash hash) {
    tls_records::cryptoStarted();
    return mbedtls_md_info_from_type(hash == SaslHash::Sha1 ? MBEDTLS_MD_SHA1 : MBEDTLS_MD_SHA256);
}

const unsigned char* bytesOf(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

unsigned char* bytesOf(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

}  // namespace

// 20 bytes for SHA-1 and 32 for SHA-256; this sizes every output below.
std::size_t digestSize(SaslHash hash) { return mbedtls_md_get_size(mdInfo(hash)); }

std::string digestOf(SaslHash hash, std::string_view bytes) {
    std::string digest(digestSize(hash), '\0');
    // The digest is written straight into the string's own storage.
    if (mbedtls_md(mdInfo(hash), bytesOf(bytes), bytes.size(), bytesOf(digest)) != 0) return {};
    return digest;
}

std::string hmacOf(SaslHash hash, std::string_view key, std::string_view bytes) {
    std::string digest(digestSize(hash), '\0');
    if (mbedtls_md_hmac(mdInfo(hash), bytesOf(key), key.size(), bytesOf(bytes), bytes.size(), bytesOf(digest)) != 0)
        return {};
    return digest;
}

std::string pbkdf2Of(SaslHash hash, std::string_view password, std::string_view salt, unsigned iterations) {
    std::string key(digestSize(hash), '\0');
    // The PBKDF2 call takes a type rather than the info pointer, so the crypto core is started by
    // the digestSize call above.
    const mbedtls_md_type_t type = hash == SaslHash::Sha1 ? MBEDTLS_MD_SHA1 : MBEDTLS_MD_SHA256;
    int result = mbedtls_pkcs5_pbkdf2_hmac_ext(type, bytesOf(password), password.size(), bytesOf(salt), salt.size(),
                                               iterations, static_cast<std::uint32_t>(key.size()), bytesOf(key));
    // The derived key is as long as one digest of the chosen hash.
    if (result != 0) return {};
    return key;
}

// Each call seeds a fresh generator from a fresh entropy source and frees both before returning,
// on success and on failure alike.
std::string randomBytes(std::size_t count) {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context generator;
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&generator);
    std::string bytes(count, '\0');
    // Its terminating NUL is left out of the length passed to the seed.
    static constexpr unsigned char personalisation[] = "q-relay sasl";
    bool made = mbedtls_ctr_drbg_seed(&generator, mbedtls_entropy_func, &entropy, personalisation,
                                      sizeof personalisation - 1) == 0
                && mbedtls_ctr_drbg_random(&generator, bytesOf(bytes), bytes.size()) == 0;
    mbedtls_ctr_drbg_free(&generator);
    mbedtls_entropy_free(&entropy);
    // Empty text signals that seeding or generation failed.
    return made ? bytes : std::string();
}
