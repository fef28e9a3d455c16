#include "tesk/util/Md6.h"

#include <cstring>

namespace tesk::util {

namespace {

// The first 960 bits of the fractional part of the square root of 6.
constexpr uint64_t kQ[15] = {
    0x7311c2812425cfa0ULL, 0x6432286434aac8e7ULL, 0xb60450e9ef68b7c1ULL,
    0xe8fb23908d9f06f1ULL, 0xdd2e76cba691e5bfULL, 0x0cd0d63b2c30bc41ULL,
    0x1f8ccf6823058f8aULL, 0x54e5ed5b88e3775dULL, 0x4ad12aae0a6d6031ULL,
    0x3e7f16bb88222e0dULL, 0x8af8671d3fb50c2cULL, 0x995ad1178bd25c31ULL,
    0xc878c1dd04c4b633ULL, 0x3b72066c7a1552acULL, 0x0d6f3522631effcbULL,
};

// Tap positions t0..t4 (t5 is the input length, 89).
constexpr int kT0 = 17, kT1 = 18, kT2 = 21, kT3 = 31, kT4 = 67;
// Right and left shift of each of the 16 steps of a round.
constexpr int kRight[16] = {10, 5, 13, 10, 11, 12, 2, 7, 14, 15, 7, 13, 11, 7, 6, 12};
constexpr int kLeft[16] = {11, 24, 9, 16, 15, 9, 27, 15, 6, 2, 29, 8, 15, 5, 31, 9};
constexpr uint64_t kS0 = 0x0123456789abcdefULL;
constexpr uint64_t kSMask = 0x7311c2812425cfa0ULL;

// The compression only ever looks 89 words back, so a ring of 128 words holds its state.
constexpr size_t kRing = 128;
constexpr size_t kRingMask = kRing - 1;

uint64_t controlWord(int rounds, int modeL, bool last, uint32_t padBits, int keyLength, int d) {
    return (static_cast<uint64_t>(rounds) << 48) | (static_cast<uint64_t>(modeL) << 40) |
           (static_cast<uint64_t>(last ? 1 : 0) << 36) | (static_cast<uint64_t>(padBits) << 20) |
           (static_cast<uint64_t>(keyLength) << 12) | static_cast<uint64_t>(d);
}

}  // namespace

Md6::Md6() = default;

int Md6::defaultRounds(int digestBits, size_t keyLength) {
    int r = 40 + digestBits / 4;
    if (keyLength > 0 && r < 80) r = 80;
    return r;
}

void Md6::compress(const uint64_t* input, int rounds, uint64_t* output) {
    uint64_t a[kRing];
    std::memcpy(a, input, InputWords * sizeof(uint64_t));
    uint64_t s = kS0;
    size_t i = InputWords;
    for (int round = 0; round < rounds; ++round) {
        for (int step = 0; step < 16; ++step, ++i) {
            uint64_t x = s;
            x ^= a[(i - InputWords) & kRingMask];
            x ^= a[(i - kT0) & kRingMask];
            x ^= a[(i - kT1) & kRingMask] & a[(i - kT2) & kRingMask];
            x ^= a[(i - kT3) & kRingMask] & a[(i - kT4) & kRingMask];
            x ^= x >> kRight[step];
            a[i & kRingMask] = x ^ (x << kLeft[step]);
        }
        s = ((s << 1) | (s >> 63)) ^ (s & kSMask);
    }
    for (int k = 0; k < OutputWords; ++k) output[k] = a[(i - OutputWords + k) & kRingMask];
}

bool Md6::init(int digestBits, const unsigned char* key, size_t keyLength, int modeL, int rounds) {
    _started = false;
    if (digestBits < 1 || digestBits > MaxDigestBits) return false;
    if (keyLength > MaxKeyBytes || (key == nullptr && keyLength > 0)) return false;
    if (modeL < 0 || modeL > MaxModeL) return false;
    if (rounds < 0) rounds = defaultRounds(digestBits, keyLength);
    if (rounds > MaxRounds) return false;

    _d = digestBits;
    _modeL = modeL;
    _rounds = rounds;
    _keyLength = static_cast<int>(keyLength);
    std::memset(_key, 0, sizeof _key);
    for (size_t k = 0; k < keyLength; ++k)
        _key[k / 8] |= static_cast<uint64_t>(key[k]) << (56 - 8 * (k % 8));
    std::memset(_block, 0, sizeof _block);
    std::memset(_bits, 0, sizeof _bits);
    std::memset(_index, 0, sizeof _index);
    std::memset(_hash, 0, sizeof _hash);
    _hex.clear();
    _top = 1;
    _byteCount = 0;
    // Sequential mode from level 1 on: its chain starts with an all-zero value.
    if (_modeL == 0) _bits[1] = ChainBits;
    _started = true;
    return true;
}

void Md6::compressLevel(int level, bool last, uint64_t* output) {
    uint64_t in[InputWords];
    std::memcpy(in, kQ, sizeof kQ);
    std::memcpy(in + 15, _key, sizeof _key);
    in[23] = (static_cast<uint64_t>(level) << 56) | _index[level];
    in[24] = controlWord(_rounds, _modeL, last, BlockBits - _bits[level], _keyLength, _d);
    std::memcpy(in + 25, _block[level], sizeof _block[level]);
    compress(in, _rounds, output);
    std::memset(_block[level], 0, sizeof _block[level]);
    _bits[level] = 0;
    ++_index[level];
}

void Md6::push(int level, const uint64_t* chain) {
    int next = level + 1 < _modeL + 1 ? level + 1 : _modeL + 1;
    // The first block of the sequential level starts with an all-zero chain value.
    if (next == _modeL + 1 && _index[next] == 0 && _bits[next] == 0) _bits[next] = ChainBits;
    std::memcpy(&_block[next][_bits[next] / 64], chain, OutputWords * sizeof(uint64_t));
    _bits[next] += ChainBits;
    if (next > _top) _top = next;
}

void Md6::processFull(int level) {
    // A full block is compressed only once more input is known to follow, so the last
    // block of the message is never compressed here.
    while (_bits[level] == BlockBits) {
        uint64_t chain[OutputWords];
        compressLevel(level, false, chain);
        push(level, chain);
        level = level + 1 < _modeL + 1 ? level + 1 : _modeL + 1;
    }
}

bool Md6::update(const unsigned char* data, size_t length) {
    if (!_started || (data == nullptr && length > 0)) return false;
    // Messages are limited to 2^64 - 1 bits.
    if (length > (UINT64_MAX >> 3) - _byteCount) return false;
    _byteCount += length;
    for (size_t k = 0; k < length; ++k) {
        if (_bits[1] == BlockBits) processFull(1);
        uint32_t at = _bits[1];
        _block[1][at / 64] |= static_cast<uint64_t>(data[k]) << (56 - (at % 64));
        _bits[1] = at + 8;
    }
    return true;
}

bool Md6::final() {
    if (!_started) return false;
    uint64_t chain[OutputWords];
    // Every level below the top holds data now: level 1 the last bytes, each higher one at
    // least the chain value pushed from below. The top's compression is the final one.
    int level = 1;
    for (;;) {
        bool last = level == _top;
        compressLevel(level, last, chain);
        if (last) break;
        push(level, chain);
        ++level;
    }

    // The hash value is the last d bits of the final chain value.
    const uint32_t first = ChainBits - static_cast<uint32_t>(_d);
    for (uint32_t bit = 0; bit < static_cast<uint32_t>(_d); ++bit) {
        uint32_t src = first + bit;
        unsigned bitValue = static_cast<unsigned>(chain[src / 64] >> (63 - src % 64)) & 1u;
        _hash[bit / 8] |= static_cast<unsigned char>(bitValue << (7 - bit % 8));
    }
    static const char digits[] = "0123456789abcdef";
    _hex.clear();
    for (size_t k = 0; k < getHashSize(); ++k) {
        _hex += digits[_hash[k] >> 4];
        _hex += digits[_hash[k] & 0x0F];
    }
    _hex.resize(static_cast<size_t>((_d + 3) / 4));
    _started = false;
    return true;
}

}  // namespace tesk::util
