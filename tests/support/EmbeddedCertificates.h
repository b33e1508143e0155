// Throw-away certificates made fresh for each build of the tests (tests/cmake/EmbedCertificates.cmake),
// in PEM: an authority the tests trust, and server certificates for localhost, 127.0.0.1 and ::1
// that a client must accept (server) or refuse (the others).
#pragma once

namespace embedded_certificates {
extern const char* const caPem;          // the authority the tests trust (TlsCaFile=)
extern const char* const other_caPem;    // an authority nobody trusts
extern const char* const serverPem;      // signed by caPem: accepted
extern const char* const serverKey;
extern const char* const unknownPem;     // signed by other_caPem: unknown authority
extern const char* const unknownKey;
extern const char* const wrongnamePem;   // signed by caPem for wrong.example only: name mismatch
extern const char* const wrongnameKey;
extern const char* const expiredPem;     // signed by caPem, valid only in 2020: expired
extern const char* const expiredKey;
extern const char* const selfsignedPem;  // signed by its own key: accepted only when pinned
extern const char* const selfsignedKey;
}  // namespace embedded_certificates
