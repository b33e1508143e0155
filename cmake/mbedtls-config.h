/* What Q-RELAY adds to mbed TLS's default configuration (TLS 1.2 and 1.3, the PSA crypto core).
 * Several workers hold sessions at once, and the PSA crypto core behind TLS 1.3 keeps the keys of
 * every session in one store for the whole process: it needs the library's locks. Both builds
 * have POSIX threads (the Windows build through mingw-w64's, linked statically). */
#define MBEDTLS_THREADING_C
#define MBEDTLS_THREADING_PTHREAD
