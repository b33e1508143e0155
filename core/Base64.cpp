/*
 * Converts bytes to and from base64. The encoder packs each three bytes into 24 bits and writes
 * four 6-bit indices, padding a short tail with "=". The decoder streams 6-bit values through a
 * bit buffer and emits a byte whenever eight bits are ready.
 */
#include "core/Base64.h"

#include <cstdint>

namespace {

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // -1 marks every character outside the alphabet, "=" included, and the decoder skips those.
    return -1;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                              std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 | std::uint8_t(bytes[i + 2]);
        text += base64Alphabet[(group >> 18) & 63];
        text += base64Alphabet[(group >> 12) & 63];
        text += base64Alphabet[(group >> 6) & 63];
        text += base64Alphabet[group & 63];
    }
    std::size_t rest = bytes.size() - i;
    // One leftover byte gives two characters and "==", two give three and one "=", so the output
    // length is always a multiple of four, as reserved above.
    if (rest > 0) {
        std::uint32_t group = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) group |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        text += base64Alphabet[(group >> 18) & 63];
        text += base64Alphabet[(group >> 12) & 63];
        text += rest == 2 ? base64Alphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::string base64Decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (char c : text) {
        int value = base64Value(static_cast<unsigned char>(c));
        if (value < 0) continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            // Example "TQ==": T (19) then Q (16) make 1232 in 12 bits; 1232 >> 4 = 77 becomes one
            // byte, and the last 4 bits are dropped.
            bytes += static_cast<char>((bits >> bitCount) & 0xFF);
        }
    }
    return bytes;
}
