/*
 * Turns an address literal into its raw bytes in network order: text with any colon goes to the
 * IPv6 reader, and everything else goes to the dotted IPv4 reader. Malformed input of either kind
 * yields nothing. The IPv6 reader splits the text at a single "::" and reads each side's
 * colon-separated hex groups. It then fills the gap between the sides with zero bytes. A dotted
 * IPv4 tail on the last side is handed back to the IPv4 reader.
 */
#include "net/IpAddress.h"

namespace {

std::optional<std::string> ipv4Bytes(std::string_view text) {
    std::string bytes;
    std::size_t position = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (position >= text.size() || text[position] != '.') return std::nullopt;
            ++position;
        }
        std::size_t start = position;
        unsigned value = 0;
        // At most three digits are read, so "1234" stops after "123" and then fails where a dot is
        // required.
        while (position < text.size() && text[position] >= '0' && text[position] <= '9' && position - start < 3)
            value = value * 10 + static_cast<unsigned>(text[position++] - '0');
        // Leading zeros are refused: some resolvers read them as octal.
        if (position == start || value > 255 || (position - start > 1 && text[start] == '0')) return std::nullopt;
        bytes.push_back(static_cast<char>(value));
    }
    if (position != text.size()) return std::nullopt;
    return bytes;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Groups of one side of "::", each as two bytes; a dotted IPv4 tail counts as two groups.
bool ipv6Groups(std::string_view text, bool lastSide, std::string& bytes) {
    // An empty side, as before "::1", adds no bytes and is not an error.
    if (text.empty()) return true;
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = text.find(':', start);
        std::string_view group = text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (colon == std::string_view::npos && lastSide && group.find('.') != std::string_view::npos) {
            std::optional<std::string> tail = ipv4Bytes(group);
            if (!tail) return false;
            bytes += *tail;
            return true;
        }
        // Empty groups are refused, so a lone leading or trailing colon fails.
        if (group.empty() || group.size() > 4) return false;
        unsigned value = 0;
        for (char c : group) {
            int digit = hexValue(c);
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        // High byte first: the group "fe80" gives FE 80.
        bytes.push_back(static_cast<char>(value >> 8));
        bytes.push_back(static_cast<char>(value & 0xFF));
        if (colon == std::string_view::npos) return true;
        start = colon + 1;
    }
}

std::optional<std::string> ipv6Bytes(std::string_view text) {
    std::size_t gap = text.find("::");
    std::string head;
    std::string tail;
    if (gap == std::string_view::npos) {
        // Without "::" there must be exactly 16 bytes: eight groups, or six groups and a dotted
        // tail.
        if (!ipv6Groups(text, true, head) || head.size() != 16) return std::nullopt;
        return head;
    }
    // Searching from gap + 1 also catches ":::", whose second "::" overlaps the first.
    if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
    if (!ipv6Groups(text.substr(0, gap), false, head) || !ipv6Groups(text.substr(gap + 2), true, tail))
        return std::nullopt;
    // "::" stands for at least one group of zeros.
    if (head.size() + tail.size() > 14) return std::nullopt;
    // "fe80::1" has 2 head bytes and 2 tail bytes, so 12 zero bytes go between them.
    return head + std::string(16 - head.size() - tail.size(), '\0') + tail;
}

}  // namespace

std::optional<std::string> ipAddressBytes(std::string_view text) {
    if (text.find(':') != std::string_view::npos) return ipv6Bytes(text);
    return ipv4Bytes(text);
}
