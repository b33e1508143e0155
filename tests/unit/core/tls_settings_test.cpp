// The "TlsFingerprint=" key: the ways a SHA-256 fingerprint may be written, several in one value,
// and words that are none, which are passed over with a complaint for the log.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/TlsSettings.h"

namespace {

// 00 01 02 ... 1F: every byte differs, so a digit taken at the wrong place shows.
CertificateFingerprint counting() {
    // The {} zeroes the array; the loop then overwrites each byte with its own index.
    CertificateFingerprint fingerprint{};
    for (std::size_t i = 0; i < fingerprint.size(); ++i) fingerprint[i] = static_cast<unsigned char>(i);
    return fingerprint;
}

// The same 32 bytes in lowercase hex with no separators; the colon form below is uppercase, which
// is also the form fingerprintText must produce.
const std::string CountingHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string CountingColons =
    "00:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:1C:1D:1E:1F";

// Valid rows must also equal counting(), so a parse that succeeds but puts digits in the wrong
// place still fails; the third row shows one colon between two 32-digit halves is accepted, and
// the "00::" row shows an empty group is not.
TEST(TlsFingerprint, OneFingerprintInEachWayItMayBeWritten) {
    struct Case {
        std::string text;
        bool valid;
    };
    for (const Case& c : std::vector<Case>{
             {CountingHex, true},
             {CountingColons, true},
             {"000102030405060708090A0B0C0D0E0F:101112131415161718191A1B1C1D1E1F", true},
             {CountingHex.substr(0, 62), false},                  // a byte short
             {CountingHex + "20", false},                         // a byte over
             {CountingHex.substr(0, 63) + "g", false},            // not hex
             {":" + CountingColons, false},                       // colons only between digits
             {CountingColons + ":", false},
             {"00::" + CountingColons.substr(3), false},
             {"", false},
         }) {
        std::optional<CertificateFingerprint> parsed = parseFingerprint(c.text);
        EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
        if (c.valid && parsed) {
            EXPECT_EQ(*parsed, counting()) << c.text;
        }
    }
    // Turning the bytes back into text gives uppercase pairs joined by colons.
    EXPECT_EQ(fingerprintText(counting()), CountingColons);
}

// Words of the value are split on spaces and tabs, and each good fingerprint is kept in order;
// rejected words are gathered into one complaint after the key name, as in the last row where only
// CountingHex survives among three words.
TEST(TlsFingerprint, TheKeyTakesSeveralAndPassesOverWhatIsNone) {
    CertificateFingerprint ones{};
    ones.fill(0x11);
    const std::string onesHex(64, '1');
    struct Case {
        std::string config;
        std::vector<CertificateFingerprint> fingerprints;
        std::string complaint;
    };
    for (const Case& c : std::vector<Case>{
             {"Pop3Server=x\r\n", {}, ""},
             {"TlsFingerprint=" + CountingColons + "\r\n", {counting()}, ""},
             {"TlsFingerprint= " + CountingHex + " \t " + onesHex + " \r\n", {counting(), ones}, ""},
             {"ExTlsFingerprint=" + onesHex + "\r\nTlsFingerprint=" + CountingHex + "\r\n", {ones}, ""},
             {"TlsFingerprint=sha256:" + onesHex + " " + CountingHex + " 12:34\r\n", {counting()},
              "TlsFingerprint=: sha256:" + onesHex + " 12:34 is no SHA-256 fingerprint (64 hex digits): passed over"},
         }) {
        std::string complaint;
        // keys::Pop3Tls names the mode key read in the same pass; its complaints go into the same
        // string.
        TlsSettings settings = readTlsSettings(c.config, keys::Pop3Tls, &complaint);
        EXPECT_EQ(settings.fingerprints, c.fingerprints) << c.config;
        EXPECT_EQ(complaint, c.complaint) << c.config;
    }
    std::string complaint;
    // Complaints are joined with "; " and the Pop3Tls one comes first here; the returned settings
    // are dropped because only the complaint is checked.
    readTlsSettings("Pop3Tls=yes\r\nTlsFingerprint=12\r\n", keys::Pop3Tls, &complaint);
    EXPECT_EQ(complaint, "Pop3Tls=yes is not auto, off, starttls or tls: auto is used; "
                         "TlsFingerprint=: 12 is no SHA-256 fingerprint (64 hex digits): passed over");
}

}  // namespace
