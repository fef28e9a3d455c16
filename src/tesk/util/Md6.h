#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tesk::util {

// The MD6 hash function of its 2008 definition: digest lengths of 1 to 512 bits, an optional
// key of up to 64 bytes, the mode parameter L (0 sequential, 64 fully tree-based) and a number
// of rounds. Input is taken in whole bytes. One object computes one hash at a time; it keeps
// no reference to the data it is given.
class Md6 {
public:
    static constexpr int MaxDigestBits = 512;
    static constexpr size_t MaxKeyBytes = 64;
    static constexpr int DefaultModeL = 64;
    static constexpr int MaxModeL = 255;
    static constexpr int MaxRounds = 4095;
    // Words of a compression input (Q, K, U, V, B) and of its output.
    static constexpr int InputWords = 89;
    static constexpr int OutputWords = 16;

    Md6();

    // Starts a new hash. rounds < 0 chooses the default (defaultRounds). False, and no hash
    // started, for a digest length outside 1..512, a key longer than 64 bytes (or a null key
    // with a length), L outside 0..255 or rounds above 4095.
    [[nodiscard]] bool init(int digestBits, const unsigned char* key = nullptr, size_t keyLength = 0,
                            int modeL = DefaultModeL, int rounds = -1);
    // Appends length bytes to the message. False when no hash is started, or data is null
    // with a length.
    [[nodiscard]] bool update(const unsigned char* data, size_t length);
    // Ends the message and computes the hash value. False when no hash is started.
    [[nodiscard]] bool final();

    // The hash value after final: (digestBits + 7) / 8 bytes, its last d bits first, a partial
    // last byte filled from its high bit.
    const unsigned char* getHashValue() const { return _hash; }
    size_t getHashSize() const { return static_cast<size_t>((_d + 7) / 8); }
    // The hash value as (digestBits + 3) / 4 lower-case hex digits; empty before final.
    const std::string& getHexHashValue() const { return _hex; }

    // 40 + d / 4 rounds, at least 80 when a key is used.
    static int defaultRounds(int digestBits, size_t keyLength);
    // The compression function: 89 input words to 16 output words in the given rounds.
    static void compress(const uint64_t* input, int rounds, uint64_t* output);

private:
    // Levels of the tree, 1-based; enough for any message below 2^64 bits.
    static constexpr int Levels = 29;
    static constexpr int BlockWords = 64;
    static constexpr uint32_t BlockBits = BlockWords * 64;
    static constexpr uint32_t ChainBits = OutputWords * 64;

    void compressLevel(int level, bool last, uint64_t* output);
    void push(int level, const uint64_t* chain);
    void processFull(int level);

    bool _started = false;
    int _d = 0;
    int _modeL = DefaultModeL;
    int _rounds = 0;
    int _keyLength = 0;
    int _top = 1;
    uint64_t _key[8] = {};
    uint64_t _block[Levels][BlockWords] = {};
    uint32_t _bits[Levels] = {};
    uint64_t _index[Levels] = {};
    uint64_t _byteCount = 0;
    unsigned char _hash[MaxDigestBits / 8] = {};
    std::string _hex;
};

}  // namespace tesk::util
