/*
 * Zeroes a string's bytes through a volatile pointer, then empties it.
 */
#include "core/Secret.h"

void wipeSecret(std::string& secret) {
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
    secret.clear();
}
