/*
 * Turns the bytes a terminal sends into the key codes pollKey reports: plain characters, Escape,
 * or 256 plus a scan code for extended keys. takeTerminalKey consumes one key from the front of a
 * pending buffer. terminalKeyIncomplete tells whether that buffer starts with an escape sequence
 * that more bytes could still complete, so a caller can wait before taking it.
 */
#include "platform/TerminalKeys.h"

#include <cstdlib>

namespace platform {

namespace {

constexpr int extended(int scanCode) { return 256 + scanCode; }

// Scan codes of the letter keys, for Alt+letter (sent by terminals as Escape and the letter).
int letterScanCode(char letter) {
    static constexpr int codes[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                      0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                      0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    // Either case maps to the same key; anything else gives 0, which takeTerminalKey treats as no
    // Alt combination.
    if (letter >= 'a' && letter <= 'z') return codes[letter - 'a'];
    if (letter >= 'A' && letter <= 'Z') return codes[letter - 'A'];
    return 0;
}

// Maps the number of an Escape [ number ~ sequence; unknown numbers give 0.
int tildeKey(int number) {
    switch (number) {
        case 1: case 7: return extended(0x47);   // Home
        case 2: return extended(0x52);           // Insert
        case 3: return extended(0x53);           // Delete
        case 4: case 8: return extended(0x4F);   // End
        case 5: return extended(0x49);           // Page Up
        case 6: return extended(0x51);           // Page Down
        case 11: return extended(0x3B);
        case 12: return extended(0x3C);
        case 13: return extended(0x3D);
        case 14: return extended(0x3E);
        case 15: return extended(0x3F);          // F5
        case 17: return extended(0x40);
        case 18: return extended(0x41);
        case 19: return extended(0x42);
        case 20: return extended(0x43);
        case 21: return extended(0x44);          // F10
        case 23: return extended(0x85);          // F11
        case 24: return extended(0x86);          // F12
        default: return 0;
    }
}

// Maps the final byte of an Escape [ or Escape O sequence that does not end in "~"; 0 when
// unknown.
int finalKey(char final) {
    switch (final) {
        case 'A': return extended(0x48);
        case 'B': return extended(0x50);
        case 'C': return extended(0x4D);
        case 'D': return extended(0x4B);
        case 'H': return extended(0x47);
        case 'F': return extended(0x4F);
        case 'P': return extended(0x3B);
        case 'Q': return extended(0x3C);
        case 'R': return extended(0x3D);
        case 'S': return extended(0x3E);
        default: return 0;
    }
}

}  // namespace

int takeTerminalKey(std::string& pending) {
    if (pending.empty()) return 0;
    const auto first = static_cast<unsigned char>(pending[0]);
    if (first != 0x1B || pending.size() == 1) {
        pending.erase(0, 1);
        // A line feed comes back as a carriage return, and 0x7F as backspace (8).
        if (first == '\n') return '\r';
        if (first == 0x7F) return 8;
        return first;
    }
    const char second = pending[1];
    if (second == '[' || second == 'O') {
        std::size_t end = 2;
        while (end < pending.size() && (pending[end] < 0x40 || pending[end] > 0x7E)) ++end;
        // An unfinished sequence is dropped whole and read as Escape; terminalKeyIncomplete
        // reports exactly this case.
        if (end == pending.size()) {
            pending.clear();
            return 0x1B;
        }
        const char final = pending[end];
        int key = 0;
        if (final == '~') {
            // atoi ignores parameters after the first: Escape [ 15 ; 5 ~ reads as 15, F5.
            key = tildeKey(std::atoi(pending.substr(2, end - 2).c_str()));
        } else {
            key = finalKey(final);
        }
        // An unknown sequence is still consumed, and the call reports 0.
        pending.erase(0, end + 1);
        return key;
    }
    const int scanCode = letterScanCode(second);
    if (scanCode == 0) {
        // Escape followed by something that is no Alt combination: Escape now, the rest next.
        pending.erase(0, 1);
        return 0x1B;
    }
    pending.erase(0, 2);
    return extended(scanCode);
}

bool terminalKeyIncomplete(const std::string& pending) {
    if (pending.empty() || pending[0] != 0x1B) return false;
    if (pending.size() == 1) return true;
    // Escape followed by any other byte is already complete: takeTerminalKey splits or combines it
    // at once.
    if (pending[1] != '[' && pending[1] != 'O') return false;
    for (std::size_t i = 2; i < pending.size(); ++i)
        if (pending[i] >= 0x40 && pending[i] <= 0x7E) return false;
    return true;
}

}  // namespace platform
