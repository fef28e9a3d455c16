/*
 * Tests Md6 in two ways: against fixed digests, and against a slow model that builds the tree and
 * the chain over the whole message at once. The model calls Md6::compress itself, so it checks how
 * blocks are formed, numbered and joined, while the fixed digests also cover the compression.
 * Further cases cover input in pieces, digests that end inside a byte, and refused parameters.
 */
#include "tesk/util/Md6.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using tesk::util::Md6;

namespace {

std::string hashHex(int d, const std::string& message, int modeL = Md6::DefaultModeL,
                    const std::string& key = std::string()) {
    Md6 md6;
    EXPECT_TRUE(md6.init(d, reinterpret_cast<const unsigned char*>(key.data()), key.size(), modeL));
    EXPECT_TRUE(md6.update(reinterpret_cast<const unsigned char*>(message.data()), message.size()));
    EXPECT_TRUE(md6.final());
    return md6.getHexHashValue();
}

// Published MD6 values (default rounds, no key, L = 64).
struct KnownAnswer {
    const char* name;
    int d;
    const char* message;
    const char* hex;
};

const KnownAnswer kKnownAnswers[] = {
    {"Empty512", 512, "",
     "6b7f33821a2c060ecdd81aefddea2fd3c4720270e18654f4cb08ece49ccb469f"
     "8beeee7c831206bd577f9f2630d9177979203a9489e47e04df4e6deaa0f8e0c0"},
    {"Empty256", 256, "", "bca38b24a804aa37d821d31af00f5598230122c5bbfc4c4ad5ed40e4258f04ca"},
    {"Fox256", 256, "The quick brown fox jumps over the lazy dog",
     "977592608c45c9923340338450fdcccc21a68888e1e6350e133c5186cd9736ee"},
};

TEST(Md6, KnownAnswers) {
    for (const auto& c : kKnownAnswers) EXPECT_EQ(hashHex(c.d, c.message), c.hex) << c.name;
}

// The modes of operation written out as they are defined, over the whole message at once, on
// the compression function: PAR levels of 4096-bit chunks up to level L, then one SEQ chain
// of 3072-bit chunks at level L + 1 when the tree has not ended before.
class ModeModel {
public:
    ModeModel(int d, const std::string& key, int modeL)
        : _d(d), _modeL(modeL), _rounds(Md6::defaultRounds(d, key.size())), _keyLength(key.size()) {
        // Bytes fill each word from the high end: byte 0 is shifted by 56, byte 7 by 0. The cast
        // to unsigned char stops values above 0x7F from spreading their sign bit. The key may have
        // at most 64 bytes, the size of _key.
        for (size_t i = 0; i < key.size(); ++i)
            _key[i / 8] |= uint64_t(static_cast<unsigned char>(key[i])) << (56 - 8 * (i % 8));
    }

    std::string hash(const std::string& message) const {
        // Rounded up to whole words, with zeros after the last byte. An empty message gives no
        // words, yet par and seq still process one chunk of pure padding.
        std::vector<uint64_t> words((message.size() + 7) / 8, 0);
        for (size_t i = 0; i < message.size(); ++i)
            words[i / 8] |= uint64_t(static_cast<unsigned char>(message[i])) << (56 - 8 * (i % 8));
        uint64_t bits = message.size() * 8;
        std::vector<uint64_t> chain;
        for (int level = 1;; ++level) {
            // With L = 0 this holds at level 1, so the message goes straight into the chain. With
            // L = 1 the leaves are hashed first and the chain runs over their results.
            if (level == _modeL + 1) {
                chain = seq(words, bits, level);
                break;
            }
            words = par(words, bits, level);
            bits = words.size() * 64;
            // Sixteen words are the output of a single node, so the tree has reached its root and
            // no chain follows, even if L is small.
            if (words.size() == 16) {
                chain = words;
                break;
            }
        }
        std::string hex;
        // For d = 256 the loop starts at bit 768, the top of word 12, and takes four bits per
        // digit up to the end of word 15.
        static const char digits[] = "0123456789abcdef";
        // The last d bits of the chain value, as hex of whole bytes.
        for (int bit = 1024 - _d; bit < 1024; bit += 4)
            hex += digits[(chain[bit / 64] >> (60 - bit % 64)) & 0xF];
        return hex;
    }

private:
    // Fills the 25 words ahead of the data: 15 constants, 8 key words, the node's position and the
    // parameters. The callers add 64 words of data, which makes the 89 that compress reads.
    void node(uint64_t* in, int level, uint64_t index, bool last, uint64_t pad) const {
        static const uint64_t q[15] = {
            0x7311c2812425cfa0ULL, 0x6432286434aac8e7ULL, 0xb60450e9ef68b7c1ULL, 0xe8fb23908d9f06f1ULL,
            0xdd2e76cba691e5bfULL, 0x0cd0d63b2c30bc41ULL, 0x1f8ccf6823058f8aULL, 0x54e5ed5b88e3775dULL,
            0x4ad12aae0a6d6031ULL, 0x3e7f16bb88222e0dULL, 0x8af8671d3fb50c2cULL, 0x995ad1178bd25c31ULL,
            0xc878c1dd04c4b633ULL, 0x3b72066c7a1552acULL, 0x0d6f3522631effcbULL};
        std::memcpy(in, q, sizeof q);
        std::memcpy(in + 15, _key, sizeof _key);
        // The level sits in the top byte and the index below it, so nodes with equal data still
        // get different input.
        in[23] = (uint64_t(level) << 56) | index;
        in[24] = (uint64_t(_rounds) << 48) | (uint64_t(_modeL) << 40) | (uint64_t(last) << 36) | (pad << 20) |
                 (uint64_t(_keyLength) << 12) | uint64_t(_d);
    }

    std::vector<uint64_t> par(const std::vector<uint64_t>& words, uint64_t bits, int level) const {
        // 513 bytes are 4104 bits and give two chunks: the second uses 8 bits and has 4088 of
        // padding. Their 32 result words form one chunk on the next level, which is marked as last
        // because it is alone there.
        uint64_t chunks = bits == 0 ? 1 : (bits + 4095) / 4096;
        std::vector<uint64_t> out;
        for (uint64_t i = 0; i < chunks; ++i) {
            uint64_t in[89] = {};
            uint64_t used = bits == 0 ? 0 : std::min<uint64_t>(4096, bits - i * 4096);
            node(in, level, i, chunks == 1, 4096 - used);
            for (uint64_t w = 0; w < (used + 63) / 64; ++w) in[25 + w] = words[i * 64 + w];
            uint64_t c[16];
            Md6::compress(in, _rounds, c);
            out.insert(out.end(), c, c + 16);
        }
        return out;
    }

    std::vector<uint64_t> seq(const std::vector<uint64_t>& words, uint64_t bits, int level) const {
        uint64_t chunks = bits == 0 ? 1 : (bits + 3071) / 3072;
        // The chain starts from zeros. Each step puts the previous 16 words before up to 48 new
        // ones, so chunks must be taken in order, and only the final one is marked as last.
        std::vector<uint64_t> c(16, 0);
        for (uint64_t i = 0; i < chunks; ++i) {
            uint64_t in[89] = {};
            uint64_t used = bits == 0 ? 0 : std::min<uint64_t>(3072, bits - i * 3072);
            node(in, level, i, i + 1 == chunks, 3072 - used);
            std::copy(c.begin(), c.end(), in + 25);
            for (uint64_t w = 0; w < (used + 63) / 64; ++w) in[41 + w] = words[i * 48 + w];
            // Writing over c is fine, since its old value was already copied into the input.
            Md6::compress(in, _rounds, c.data());
        }
        return c;
    }

    int _d;
    int _modeL;
    int _rounds;
    size_t _keyLength;
    uint64_t _key[8] = {};
};

std::string patternMessage(size_t n) {
    std::string m(n, '\0');
    // The factor is odd, so 256 neighbouring bytes all differ before the pattern repeats: 7, 138,
    // 13 and so on.
    for (size_t i = 0; i < n; ++i) m[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return m;
}

// Lengths around the block edges: one leaf, two leaves, a full level 2, level 3 and level 4,
// and for the sequential modes around 384-byte chain blocks.
TEST(Md6, TreeAndSequentialModesFollowTheirDefinition) {
    struct Mode {
        const char* name;
        int d;
        int modeL;
        const char* key;
    };
    const Mode modes[] = {
        {"Tree64", 64, 64, ""},      {"Tree256", 256, 64, ""}, {"Sequential", 64, 0, ""},
        {"TreeThenSeqL1", 64, 1, ""}, {"TreeThenSeqL2", 160, 2, ""}, {"KeyedTree", 64, 64, "secret key"},
    };
    // 2048 bytes make four leaves, whose 64 words just fill one node on level 2. One byte more
    // makes five leaves, two nodes on level 2 and a root on level 3. 32769 bytes reach level 5.
    const size_t lengths[] = {0, 1, 383, 384, 385, 511, 512, 513, 1024, 2047, 2048, 2049, 8192, 8193, 32769};
    for (const auto& mode : modes) {
        ModeModel model(mode.d, mode.key, mode.modeL);
        for (size_t n : lengths) {
            std::string m = patternMessage(n);
            EXPECT_EQ(hashHex(mode.d, m, mode.modeL, mode.key), model.hash(m)) << mode.name << " length " << n;
        }
    }
}

TEST(Md6, PiecewiseInputEqualsWholeInput) {
    const std::string m = patternMessage(2100);
    const std::string whole = hashHex(64, m);
    // Cuts right at a block end, so the full block is pending when the next call begins.
    const std::vector<std::vector<size_t>> cuts = {{512}, {512, 1024, 2048}, {1, 511, 513}, {2099}};
    for (const auto& cut : cuts) {
        Md6 md6;
        ASSERT_TRUE(md6.init(64));
        size_t from = 0;
        // Cuts are end positions, not lengths, so they must rise and stay within the message. The
        // update after the loop passes the rest.
        for (size_t to : cut) {
            ASSERT_TRUE(md6.update(reinterpret_cast<const unsigned char*>(m.data()) + from, to - from));
            from = to;
        }
        ASSERT_TRUE(md6.update(reinterpret_cast<const unsigned char*>(m.data()) + from, m.size() - from));
        ASSERT_TRUE(md6.final());
        EXPECT_EQ(md6.getHexHashValue(), whole) << "first cut " << cut.front();
    }
}

TEST(Md6, PartialDigestKeepsTheHighBitsOfItsLastByte) {
    // d = 12 is the last 12 bits of the chain value: three hex digits, the last byte's low
    // half zero.
    Md6 md6;
    ASSERT_TRUE(md6.init(12));
    ASSERT_TRUE(md6.final());
    EXPECT_EQ(md6.getHexHashValue().size(), 3u);
    // The size counts bytes, rounded up: 12 bits need two.
    EXPECT_EQ(md6.getHashSize(), 2u);
    EXPECT_EQ(md6.getHashValue()[1] & 0x0F, 0);
}

TEST(Md6, RefusesParametersOutsideTheirRanges) {
    // One byte more than the longest key, so the KeyTooLong row points to real memory.
    const unsigned char key[65] = {};
    struct Case {
        const char* name;
        int d;
        const unsigned char* key;
        size_t keyLength;
        int modeL;
        int rounds;
    };
    const Case cases[] = {
        {"DigestZero", 0, nullptr, 0, 64, -1},     {"DigestTooLong", 513, nullptr, 0, 64, -1},
        {"KeyTooLong", 256, key, 65, 64, -1},     {"NullKeyWithLength", 256, nullptr, 4, 64, -1},
        {"NegativeL", 256, nullptr, 0, -1, -1},   {"LTooLarge", 256, nullptr, 0, 256, -1},
        {"TooManyRounds", 256, nullptr, 0, 64, 4096},
    };
    for (const auto& c : cases) {
        Md6 md6;
        EXPECT_FALSE(md6.init(c.d, c.key, c.keyLength, c.modeL, c.rounds)) << c.name;
        const unsigned char byte = 0;
        // After a refused init the object must stay unusable: update and final have to report
        // failure too.
        EXPECT_FALSE(md6.update(&byte, 1)) << c.name;
        EXPECT_FALSE(md6.final()) << c.name;
    }
    // Without a key the values fit 40 + d / 4: 40 + 16 = 56 and 40 + 128 = 168. A key raises the
    // 56 to 80.
    EXPECT_EQ(Md6::defaultRounds(64, 0), 56);
    EXPECT_EQ(Md6::defaultRounds(512, 0), 168);
    EXPECT_EQ(Md6::defaultRounds(64, 8), 80);
}

}  // namespace
