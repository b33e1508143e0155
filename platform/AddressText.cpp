/*
 * Turns host texts and raw network-order address bytes into the text forms the socket code prints:
 * brackets stripped, dotted IPv4 and compressed IPv6.
 */
#include "platform/AddressText.h"

#include <cstdio>

namespace platform {

std::string withoutAddressBrackets(const std::string& host) {
    // Requiring a size above 2 leaves "[]" and shorter texts unchanged rather than returning an
    // empty host.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

std::string ipv4Text(const unsigned char* bytes) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) text += '.';
        text += std::to_string(bytes[i]);
    }
    return text;
}

std::string ipv6Text(const unsigned char* bytes) {
    static constexpr unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    bool mapped = true;
    for (int i = 0; i < 12; ++i) mapped = mapped && bytes[i] == mappedPrefix[i];
    // An IPv4-mapped address prints only its last four bytes, dotted.
    if (mapped) return ipv4Text(bytes + 12);

    unsigned groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = (static_cast<unsigned>(bytes[2 * i]) << 8) | bytes[2 * i + 1];
    int bestStart = -1;
    int bestLength = 1;  // a single zero group stays written out
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int end = i;
        while (end < 8 && groups[end] == 0) ++end;
        // Only a strictly longer run replaces the best one, so of equal runs the first stays:
        // 2001:db8:0:0:1:0:0:1 gives 2001:db8::1:0:0:1.
        if (end - i > bestLength) {
            bestStart = i;
            bestLength = end - i;
        }
        i = end;
    }
    std::string text;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            text += "::";
            i += bestLength - 1;
            continue;
        }
        // No colon is added after "::" or before the first group, so an all-zero address yields
        // just "::".
        if (!text.empty() && text.back() != ':') text += ':';
        char group[8];
        std::snprintf(group, sizeof group, "%x", groups[i]);
        text += group;
    }
    return text;
}

}  // namespace platform
