/*
 * Checks md5, md5Hex, hmacMd5Hex, base64Encode and base64Decode against known answers. Most tests
 * walk a table of input and expected output in one loop, so a new vector is one more row. The
 * CRAM-MD5 test chains the helpers as a login does: it decodes the server's challenge, keys a
 * digest over it and encodes the answer. The other tests probe block boundaries, long keys and
 * texts, and how decoding treats stray characters.
 */
#include <gtest/gtest.h>

#include <string>

#include "message/Digest.h"

namespace {

struct DigestCase {
    std::string input;
    const char* hex;
};

TEST(Md5Hex, ReproducesTheReferenceTestSuite) {
    const DigestCase cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // APOP digest of the POP3 standard's example exchange.
        {"<1896.697170952@dbc.mtview.ca.us>tanstaaf", "c4c9334bac560ecc979e58001b3e22fb"},
    };
    // The input is printed in quotes so that a failure on the empty input still shows which row it
    // was.
    for (const DigestCase& c : cases) EXPECT_EQ(md5Hex(c.input), c.hex) << '"' << c.input << '"';
}

TEST(Md5Hex, TakesLongInputsWhole) {
    EXPECT_EQ(md5Hex(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
    // Around the block boundaries the padding takes one or two extra blocks.
    const struct {
        // 55 bytes plus the one padding byte and the 8-byte length make exactly 64, one block;
        // from 56 bytes on, the padding spills into a second block, and 64 or 65 bytes end up
        // needing a second or third.
        std::size_t length;
        const char* hex;
    } boundaries[] = {
        {55, "04364420e25c512fd958a70738aa8f72"}, {56, "668a72d5ba17f08e62dabcafad6db14b"},
        {63, "7dc2ca208106a2f703567bdff99d8981"}, {64, "c1bb4f81d892b2d57947682aeb252456"},
        {65, "1bc932052302d074bdec39795fe00cf6"},
    };
    for (const auto& b : boundaries) EXPECT_EQ(md5Hex(std::string(b.length, 'x')), b.hex) << b.length;
}

TEST(HmacMd5Hex, ReproducesTheReferenceVectors) {
    const struct {
        std::string key, text;
        const char* hex;
    } cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
         std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        // Keys longer than the 64-byte block are hashed first.
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const auto& c : cases) EXPECT_EQ(hmacMd5Hex(c.key, c.text), c.hex) << c.text;
}

TEST(HmacMd5Hex, CramMd5ExampleExchange) {
    // Server challenge and client answer of the CRAM-MD5 standard's example, both in base64.
    std::string challenge = base64Decode("PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+");
    // ASSERT rather than EXPECT, so a wrong decode stops the test before an answer is built from
    // the wrong challenge.
    ASSERT_EQ(challenge, "<1896.697170952@postoffice.reston.mci.net>");
    // The answer is the user name, one space, then the hex digest keyed with the shared secret.
    std::string answer = "tim " + hmacMd5Hex("tanstaaftanstaaf", challenge);
    EXPECT_EQ(answer, "tim b913a602c7eda7a495b4e6e7334d3890");
    EXPECT_EQ(base64Encode(answer), "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
}

TEST(HmacMd5Hex, UsesEveryByteOfLongKeysAndTexts) {
    std::string key(400, 'k'), text(400, 't');
    std::string changedKey = key, changedText = text;
    // Byte 350 lies well past the first 64-byte block, so a digest that read only the start of the
    // key or text would give equal results here and fail the NE checks.
    changedKey[350] = 'K';
    changedText[350] = 'T';
    const std::string digest = hmacMd5Hex(key, text);
    EXPECT_NE(digest, hmacMd5Hex(changedKey, text));
    EXPECT_NE(digest, hmacMd5Hex(key, changedText));
    // A key longer than a block is the same as its digest used as the key.
    const Md5Digest keyDigest = md5(key);
    // The raw 16-byte digest is copied into a string by its iterators, which keeps any zero bytes
    // it holds.
    EXPECT_EQ(digest, hmacMd5Hex(std::string(keyDigest.begin(), keyDigest.end()), text));
}

TEST(Base64, ReferenceVectorsBothWays) {
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(c.bytes), c.text);
        EXPECT_EQ(base64Decode(c.text), c.bytes);
    }
}

TEST(Base64, EncodesLongInputAsOneLineAndEveryByteValueRoundTrips) {
    std::string allBytes;
    for (int repeat = 0; repeat < 4; ++repeat)
        for (int value = 0; value < 256; ++value) allBytes += static_cast<char>(value);
    std::string text = base64Encode(allBytes);
    // Padding rounds every group up to four characters: 1024 bytes give (1024 + 2) / 3 * 4 = 342 *
    // 4 = 1368.
    EXPECT_EQ(text.size(), (allBytes.size() + 2) / 3 * 4);
    // No line breaks or spaces are inserted, however long the output.
    EXPECT_EQ(text.find_first_of("\r\n "), std::string::npos);
    EXPECT_EQ(base64Decode(text), allBytes);
}

// Characters outside the alphabet are skipped, and bits too few for a whole byte are dropped.
// "YWJjZ" has 24 + 6 bits, so the last 6 are lost; "Y" alone yields nothing.
TEST(Base64, DecodeSkipsForeignCharactersAndDropsLeftoverBits) {
    const struct {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"YW\r\nJj", "abc"},          // a line break in the middle
        {" Y W J j ", "abc"},
        {"?YWJj?=", "abc"},           // the end of an encoded word
        {"YWJjZA", "abcd"},           // padding left out
        {"YWJjZ", "abc"},             // six bits do not make a byte
        {"Y", ""},
        {"=?!*", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
}

}  // namespace
