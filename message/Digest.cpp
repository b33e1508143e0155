/*
 * Computes MD5 digests and HMAC-MD5 values over whole texts. The Md5 class gathers input into
 * 64-byte blocks and compresses each full block into four state words. Its finish step adds the
 * padding and the bit length, then reads the state out as 16 bytes. md5 runs one object over a
 * text and md5Hex writes that digest in hex. hmacMd5Hex chains two objects, with the outer one
 * hashing the inner one's raw digest. Every caller here makes a fresh object for each digest and
 * calls finish on it once.
 */
#include "message/Digest.h"

#include <algorithm>
#include <cstring>

namespace {

// ---------------------------------------------------------------- MD5 (RFC 1321)

class Md5 {
public:
    // The byte count rises before any copying, so finish knows the message length. Input is copied
    // in pieces no larger than the room left in block_, and each time block_ reaches 64 bytes it
    // is compressed and filled again from the start. Example: 100 bytes into an empty object
    // compress one block and leave 36 bytes waiting.
    void update(const std::uint8_t* data, std::size_t size) {
        totalBytes_ += size;
        while (size > 0) {
            std::size_t take = std::min(size, sizeof block_ - blockFill_);
            std::memcpy(block_ + blockFill_, data, take);
            blockFill_ += take;
            data += take;
            size -= take;
            if (blockFill_ == sizeof block_) {
                transform(block_);
                blockFill_ = 0;
            }
        }
    }
    void update(std::string_view text) {
        update(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }

    Md5Digest finish() {
        // The bit count is taken before padding because the padding itself passes through update
        // and raises totalBytes_.
        std::uint64_t bitCount = totalBytes_ * 8;
        const std::uint8_t firstPad = 0x80;
        update(&firstPad, 1);
        const std::uint8_t zero = 0;
        while (blockFill_ != 56) update(&zero, 1);
        std::uint8_t length[8];
        // The length goes in least significant byte first. Its update fills the block to exactly
        // 64 bytes, which runs the last compression.
        for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bitCount >> (8 * i));
        update(length, 8);
        Md5Digest digest{};
        // Each state word is read out low byte first, giving the 16 digest bytes.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (8 * j));
        return digest;
    }

private:
    // The shift counts passed here all lie between 4 and 23, so neither shift reaches 32.
    static std::uint32_t rotateLeft(std::uint32_t value, int bits) {
        return (value << bits) | (value >> (32 - bits));
    }

    void transform(const std::uint8_t* block) {
        static constexpr std::uint32_t sineTable[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        static constexpr int shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                           5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                           4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                           6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        std::uint32_t words[16];
        // The 64-byte block is read as 16 words, each low byte first.
        for (int i = 0; i < 16; ++i)
            words[i] = std::uint32_t(block[4 * i]) | std::uint32_t(block[4 * i + 1]) << 8 |
                       std::uint32_t(block[4 * i + 2]) << 16 | std::uint32_t(block[4 * i + 3]) << 24;

        std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
        // Four rounds of 16 steps run, each round with its own mixing function and order of words.
        // Example: step 17 takes word (5*17+1)%16 = 6, step 32 takes word (3*32+5)%16 = 5, and
        // step 48 takes word 0.
        for (int i = 0; i < 64; ++i) {
            std::uint32_t mixed;
            int wordIndex;
            if (i < 16) {
                mixed = (b & c) | (~b & d);
                wordIndex = i;
            } else if (i < 32) {
                mixed = (d & b) | (~d & c);
                wordIndex = (5 * i + 1) % 16;
            } else if (i < 48) {
                mixed = b ^ c ^ d;
                wordIndex = (3 * i + 5) % 16;
            } else {
                mixed = c ^ (b | ~d);
                wordIndex = (7 * i) % 16;
            }
            std::uint32_t rotated = rotateLeft(a + mixed + sineTable[i] + words[wordIndex], shifts[i]);
            // The registers move one place each step: the old d, c and b become a, d and c, and
            // the new b is the old b plus the rotated sum.
            a = d;
            d = c;
            c = b;
            b = b + rotated;
        }
        // The block's result is added to the state carried from earlier blocks, not stored over
        // it.
        state_[0] += a;
        state_[1] += b;
        state_[2] += c;
        state_[3] += d;
    }

    std::uint32_t state_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::uint8_t block_[64] = {};
    std::size_t blockFill_ = 0;
    std::uint64_t totalBytes_ = 0;
};

std::string hexText(const Md5Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (std::uint8_t byte : digest) {
        // The high nibble comes first, so the byte 0x3A gives "3a".
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

}  // namespace

Md5Digest md5(std::string_view bytes) {
    Md5 hash;
    hash.update(bytes);
    return hash.finish();
}

std::string md5Hex(std::string_view text) { return hexText(md5(text)); }

std::string hmacMd5Hex(std::string_view key, std::string_view text) {
    std::uint8_t keyBlock[64] = {};
    // A key over 64 bytes is replaced by its 16-byte digest, and a key of 64 bytes or fewer is
    // used as it is. Either way the rest of keyBlock stays zero.
    if (key.size() > sizeof keyBlock) {
        Md5Digest keyDigest = md5(key);
        std::memcpy(keyBlock, keyDigest.data(), keyDigest.size());
    } else {
        std::memcpy(keyBlock, key.data(), key.size());
    }

    std::uint8_t innerPad[64], outerPad[64];
    // The key block is XORed with HMAC's inner and outer pad bytes.
    for (std::size_t i = 0; i < sizeof keyBlock; ++i) {
        innerPad[i] = keyBlock[i] ^ 0x36;
        outerPad[i] = keyBlock[i] ^ 0x5C;
    }

    // The inner hash covers the inner pad, then the text. The outer hash covers the outer pad,
    // then the inner hash's 16 raw bytes, not its hex form.
    Md5 inner;
    inner.update(innerPad, sizeof innerPad);
    inner.update(text);
    Md5Digest innerDigest = inner.finish();

    Md5 outer;
    outer.update(outerPad, sizeof outerPad);
    outer.update(innerDigest.data(), innerDigest.size());
    return hexText(outer.finish());
}
