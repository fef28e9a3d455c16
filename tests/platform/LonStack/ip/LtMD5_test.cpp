/*
 * Checks MD5 against published digests and then the keyed packet digest made from it. One helper
 * feeds a text to the hash in pieces of a chosen size and another turns the result into hex, so
 * whole and piecewise hashing can be compared as strings. The packet test rebuilds the standard
 * digest with that same helper.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/LonStack/ip/LtMD5.h"

namespace {

std::string hex(const uint8_t* d, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[d[i] >> 4];
        out += digits[d[i] & 15];
    }
    return out;
}

std::string md5Of(const std::string& text, size_t chunk) {
    LtMD5 md5;
    // The last piece may be shorter: 80 characters in pieces of 7 give eleven full ones and one of
    // 3. An empty text goes straight to final without an update.
    for (size_t at = 0; at < text.size(); at += chunk)
        md5.update(reinterpret_cast<const uint8_t*>(text.data()) + at, std::min(chunk, text.size() - at));
    uint8_t digest[16];
    md5.final(digest);
    return hex(digest, 16);
}

}  // namespace

TEST(LtMD5Test, Rfc1321TestSuiteWholeAndInChunks) {
    const struct { const char* text; const char* digest; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.digest, md5Of(c.text, 1000)) << c.text;
        // Pieces of 7 do not divide MD5's 64-byte block, so the tenth piece of the 80-character
        // text covers bytes 63 to 69 and crosses the block border.
        EXPECT_EQ(c.digest, md5Of(c.text, 7)) << c.text;
    }
}

TEST(LtMD5Test, PacketDigestVariantsAndCheck) {
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t packet[] = "some packet bytes";
    // Leaves out the string's terminating zero, so 17 bytes are hashed.
    const int n = static_cast<int>(sizeof packet - 1);
    uint8_t standard[16], other[16];
    LtMD5::digest(key, 16, packet, n, standard, true);
    LtMD5::digest(key, 16, packet, n, other, false);
    EXPECT_NE(0, memcmp(standard, other, 16));

    // The standard digest is MD5 over the packet followed by the key.
    std::string joined(reinterpret_cast<const char*>(packet), n);
    joined.append(reinterpret_cast<const char*>(key), 16);
    EXPECT_EQ(md5Of(joined, 64), hex(standard, 16));

    EXPECT_TRUE(LtMD5::checkDigest(key, 16, packet, n, standard, true));
    EXPECT_TRUE(LtMD5::checkDigest(key, 16, packet, n, other, false));
    // The flag selects the variant, and a digest of one variant must fail the check for the other.
    EXPECT_FALSE(LtMD5::checkDigest(key, 16, packet, n, other, true));
    uint8_t wrongKey[16] = {};
    EXPECT_FALSE(LtMD5::checkDigest(wrongKey, 16, packet, n, standard, true));
    // Flipping one bit of the last byte shows that the comparison reaches the end of the digest.
    standard[15] ^= 1;
    EXPECT_FALSE(LtMD5::checkDigest(key, 16, packet, n, standard, true));
}
