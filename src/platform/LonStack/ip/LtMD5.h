#pragma once
#include <cstddef>
#include <cstdint>

// MD5 message digest (RFC 1321) and the LonTalk/IP packet digest keyed with the channel's
// secret. The standard variant digests the packet followed by the key; the other variant
// digests the key followed by the packet. Keys never leave this class.
class LtMD5 {
public:
    static constexpr int kDigestSize = 16;

    LtMD5();
    void update(const uint8_t* data, size_t length);
    // Writes the 16-byte digest; the object must be reset before reuse.
    void final(uint8_t digest[kDigestSize]);
    void reset();

    // Packet digest of data[0..length) with the key.
    static void digest(const uint8_t* key, int keyLength, const uint8_t* data, int length,
                       uint8_t out[kDigestSize], bool standard = true);
    // Compares the 16 bytes at expected with the digest of data[0..length) in constant time.
    static bool checkDigest(const uint8_t* key, int keyLength, const uint8_t* data, int length,
                            const uint8_t* expected, bool standard = true);

private:
    void transform(const uint8_t block[64]);
    uint32_t _state[4];
    uint64_t _bits;
    uint8_t _buffer[64];
    size_t _used;
};
