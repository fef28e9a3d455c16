/*
 * Computes MD5 digests incrementally and builds the keyed packet digest on top. update() gathers
 * input in a 64-byte buffer and runs transform() whenever it is full, which folds the block into
 * the four state words. final() sends padding and length down the same path, then writes the state
 * out. digest() and checkDigest() use a local object, so calls share no state.
 */
#include "platform/LonStack/ip/LtMD5.h"

#include <cstring>

namespace {
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                        14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// c must lie between 1 and 31, since shifting by 32 is undefined; kS stays within 4 to 23.
inline uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }
}  // namespace

LtMD5::LtMD5() { reset(); }

void LtMD5::reset() {
    _state[0] = 0x67452301;
    _state[1] = 0xefcdab89;
    _state[2] = 0x98badcfe;
    _state[3] = 0x10325476;
    _bits = 0;
    _used = 0;
}

void LtMD5::transform(const uint8_t block[64]) {
    uint32_t m[16];
    // Words are assembled in little-endian order whatever the host: bytes 01 02 00 00 become
    // 0x00000201.
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<uint32_t>(block[i * 4]) | (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
               (static_cast<uint32_t>(block[i * 4 + 2]) << 16) | (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
    uint32_t a = _state[0], b = _state[1], c = _state[2], d = _state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Later rounds visit the words in another order: step 16 takes 81 % 16 = 1, step 17
            // takes 86 % 16 = 6.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t next = b + rotl(a + f + kT[i] + m[g], kS[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    _state[0] += a;
    _state[1] += b;
    _state[2] += c;
    _state[3] += d;
}

void LtMD5::update(const uint8_t* data, size_t length) {
    _bits += static_cast<uint64_t>(length) * 8;
    while (length > 0) {
        // With 60 bytes buffered and 10 given, 4 complete the block and 6 start the next.
        const size_t take = (64 - _used) < length ? (64 - _used) : length;
        memcpy(_buffer + _used, data, take);
        _used += take;
        data += take;
        length -= take;
        if (_used == 64) {
            transform(_buffer);
            _used = 0;
        }
    }
}

void LtMD5::final(uint8_t digest[kDigestSize]) {
    // Saved first, because the padding also goes through update(), which adds to _bits.
    const uint64_t bits = _bits;
    const uint8_t pad = 0x80;
    // Marker and zeros fill the block to 56 bytes, leaving 8 for the length. A 3-byte message
    // takes 52 zeros; a 60-byte one takes 3 to end its block and 56 more in the next.
    update(&pad, 1);
    const uint8_t zero = 0;
    while (_used != 56) update(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (8 * i));
    update(length, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) digest[i * 4 + j] = static_cast<uint8_t>(_state[i] >> (8 * j));
}

void LtMD5::digest(const uint8_t* key, int keyLength, const uint8_t* data, int length, uint8_t out[kDigestSize],
                   bool standard) {
    LtMD5 md5;
    // A null pointer or non-positive length counts as empty input; update() then leaves the
    // pointer untouched.
    const size_t k = keyLength > 0 && key ? static_cast<size_t>(keyLength) : 0;
    const size_t n = length > 0 && data ? static_cast<size_t>(length) : 0;
    if (standard) {
        md5.update(data, n);
        md5.update(key, k);
    } else {
        md5.update(key, k);
        md5.update(data, n);
    }
    md5.final(out);
}

bool LtMD5::checkDigest(const uint8_t* key, int keyLength, const uint8_t* data, int length, const uint8_t* expected,
                        bool standard) {
    if (!expected) return false;
    uint8_t actual[kDigestSize];
    digest(key, keyLength, data, length, actual, standard);
    uint8_t diff = 0;
    // There is no early exit, so the time taken does not show where the first mismatch lies.
    for (int i = 0; i < kDigestSize; ++i) diff |= static_cast<uint8_t>(actual[i] ^ expected[i]);
    return diff == 0;
}
