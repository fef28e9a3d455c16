/*
 * A growable byte array that owns its block and can also be treated as one large integer whose
 * bits are read, cut out and written in either byte order. The size never exceeds the reserved
 * length, and an empty reservation goes with a null pointer, which is why a nonzero reservation
 * decides whether there is a block to delete. Growth goes through reserveFor or setData, which add
 * half as slack, so repeated appends seldom reallocate. Bits are numbered from the least
 * significant one, which lies in the last byte for big-endian and in the first for little-endian.
 */
#include "tesk/base/Buffer.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>

namespace tesk::base {

namespace {

// Sizes are 32-bit; a total beyond that range can never be allocated.
unsigned int checkedSum(uint64_t a, uint64_t b) {
    uint64_t sum = a + b;
    if (sum > UINT32_MAX) throw std::bad_alloc();
    return static_cast<unsigned int>(sum);
}

// n plus half of it; exactly n when that does not fit.
unsigned int grown(unsigned int n) {
    // Computed in 64 bits so it cannot wrap: 10 gives 15, while 3,000,000,000 would give
    // 4,500,000,000 and is therefore returned as it is.
    uint64_t g = static_cast<uint64_t>(n) + n / 2;
    return g > UINT32_MAX ? n : static_cast<unsigned int>(g);
}

bool pointsInto(const unsigned char* p, const unsigned char* block, unsigned int reserved) {
    // std::less orders unrelated pointers consistently, which the built-in comparison does not
    // promise.
    std::less<const unsigned char*> before;
    return block && !before(p, block) && before(p, block + reserved);
}

// Index of the byte that holds a bit, or -1 when it lies beyond size.
int64_t byteOfBit(bool bigEndian, uint64_t bit, unsigned int size) {
    uint64_t k = bit / 8;
    if (k >= size) return -1;
    // Bit 10 of a 4-byte buffer has k = 1: index 2 in big-endian order, index 1 in little-endian.
    return static_cast<int64_t>(bigEndian ? size - 1 - k : k);
}

}  // namespace

Buffer::Buffer() : _reserved(0), _size(0), _data(nullptr) {}

Buffer::Buffer(unsigned int n) : _reserved(n), _size(n), _data(n ? new unsigned char[n]() : nullptr) {}

Buffer::Buffer(const unsigned char* p, unsigned int n) : Buffer(n) {
    // A null source with a nonzero length leaves n zero bytes from the delegated constructor.
    if (p && n) std::memcpy(_data, p, n);
}

Buffer::Buffer(const Buffer& other) : Buffer() { setData(other._data, other._size); }

Buffer::Buffer(Buffer&& other) noexcept : _reserved(other._reserved), _size(other._size), _data(other._data) {
    // Forgets the pointer without deleting it; otherwise both objects would free the same block.
    other.release();
}

Buffer& Buffer::operator=(const Buffer& other) {
    if (this != &other) setData(other._data, other._size);
    return *this;
}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        clear();
        _reserved = other._reserved;
        _size = other._size;
        _data = other._data;
        other.release();
    }
    return *this;
}

Buffer::~Buffer() {
    if (_reserved) delete[] _data;
}

void Buffer::clear() {
    if (_reserved) delete[] _data;
    release();
}

void Buffer::release() {
    _reserved = 0;
    _size = 0;
    _data = nullptr;
}

void Buffer::reserveFor(unsigned int n) {
    if (n <= _reserved) return;
    unsigned int reserved = grown(n);
    // Allocated before the old block is deleted, so a throw leaves the buffer intact. The zero
    // fill matters too: setSize relies on it for the bytes it exposes after growing.
    auto* block = new unsigned char[reserved]();
    if (_size) std::memcpy(block, _data, _size);
    if (_reserved) delete[] _data;
    _data = block;
    _reserved = reserved;
}

void Buffer::setData(const unsigned char* p, unsigned int n) {
    if (!p || !n) {
        clear();
        return;
    }
    if (_reserved < n) {
        // The new block is filled before the old one goes, so p may point into it, and a
        // failed allocation leaves the old content in place.
        unsigned int reserved = grown(n);
        auto* block = new unsigned char[reserved]();
        std::memcpy(block, p, n);
        if (_reserved) delete[] _data;
        _data = block;
        _reserved = reserved;
    } else {
        // The source may overlap this buffer's own block, for instance when keeping only its tail,
        // so memcpy would not do.
        std::memmove(_data, p, n);
    }
    _size = n;
}

void Buffer::setSize(unsigned int n) {
    if (n == _size) return;
    if (n > _reserved) {
        reserveFor(n);
    } else if (n > _size) {
        // Room left by an earlier shrink still holds old bytes.
        std::memset(_data + _size, 0, n - _size);
    }
    _size = n;
}

void Buffer::setZero() {
    // Covers the spare capacity as well as the bytes in use.
    if (_data) std::memset(_data, 0, _reserved);
}

Buffer& Buffer::shift(unsigned int n) {
    if (n == 0) return *this;
    // Shifting out everything frees the block, while a smaller shift keeps the capacity for later
    // growth.
    if (n >= _size) {
        clear();
        return *this;
    }
    std::memmove(_data, _data + n, _size - n);
    _size -= n;
    return *this;
}

Buffer& Buffer::unshift(unsigned int n) {
    if (n == 0) return *this;
    // setSize changes _size, and the move below needs the earlier length. The new room appears at
    // the end, so the content moves up before the front is zeroed.
    unsigned int old = _size;
    setSize(checkedSum(_size, n));
    std::memmove(_data + n, _data, old);
    std::memset(_data, 0, n);
    return *this;
}

Buffer& Buffer::operator+=(const Buffer& b) { return append(b._data, b._size); }

Buffer& Buffer::append(unsigned char c) { return append(&c, 1); }

Buffer& Buffer::append(const unsigned char* p, unsigned int n) {
    if (n == 0) return *this;
    // A null source appends n zero bytes.
    if (!p) {
        setSize(checkedSum(_size, n));
        return *this;
    }
    // Happens when a buffer is appended to itself. The copy has its own block, so the nested call
    // takes the direct path below.
    if (pointsInto(p, _data, _reserved)) {
        // Growing may free the block the bytes come from.
        Buffer copy(p, n);
        return append(copy._data, n);
    }
    unsigned int size = checkedSum(_size, n);
    reserveFor(size);
    std::memcpy(_data + _size, p, n);
    _size = size;
    return *this;
}

Buffer Buffer::operator+(const Buffer& b) const {
    Buffer sum(checkedSum(_size, b._size));
    if (_size) std::memcpy(sum._data, _data, _size);
    if (b._size) std::memcpy(sum._data + _size, b._data, b._size);
    return sum;
}

bool Buffer::operator==(const Buffer& b) const {
    return _size == b._size && (_size == 0 || std::memcmp(_data, b._data, _size) == 0);
}

bool Buffer::operator<(const Buffer& b) const {
    // Length decides first, so the single byte FF sorts before the two bytes 00 00; content counts
    // only between equal lengths.
    if (_size != b._size) return _size < b._size;
    return _size != 0 && std::memcmp(_data, b._data, _size) < 0;
}

Buffer Buffer::getBuffer(unsigned int offset, unsigned int count) const {
    if (offset >= _size || count == 0) return Buffer();
    // Comparing with the remainder avoids offset + count, which could wrap. A count past the end
    // is cut to what is there.
    unsigned int n = count < _size - offset ? count : _size - offset;
    return Buffer(_data + offset, n);
}

std::list<Buffer> Buffer::getPartition(unsigned int n) const {
    std::list<Buffer> pieces;
    if (n == 0) return pieces;
    for (unsigned int at = 0; at < _size;) {
        pieces.push_back(getBuffer(at, n));
        // Advancing by the real piece length handles a short last piece: 10 bytes with n = 4 give
        // 4, 4 and 2.
        at += pieces.back().getSize();
    }
    return pieces;
}

Buffer Buffer::joinPartition(const std::list<Buffer>& pieces) {
    uint64_t total = 0;
    // The total is checked at each step, so an oversized sum throws before anything is allocated.
    for (const Buffer& piece : pieces) total = checkedSum(total, piece._size);
    Buffer joined(static_cast<unsigned int>(total));
    unsigned int at = 0;
    for (const Buffer& piece : pieces) {
        if (piece._size) std::memcpy(joined._data + at, piece._data, piece._size);
        at += piece._size;
    }
    return joined;
}

bool Buffer::getBit(bool bigEndian, unsigned int bit) const {
    int64_t at = byteOfBit(bigEndian, bit, _size);
    // Bits beyond the end read as false, and setBit ignores them instead of growing the buffer.
    return at >= 0 && (_data[at] & (1u << (bit % 8))) != 0;
}

void Buffer::setBit(bool bigEndian, unsigned int bit, bool value) {
    int64_t at = byteOfBit(bigEndian, bit, _size);
    if (at < 0) return;
    auto mask = static_cast<unsigned char>(1u << (bit % 8));
    if (value)
        _data[at] |= mask;
    else
        _data[at] &= static_cast<unsigned char>(~mask);
}

// Replaces the content with the count bits starting at offset, moved down to bit 0. Little-endian
// B4 01 with offset 4 and count 4 becomes 1B 00 after the shift, 1B after the cut and 0B after the
// mask.
void Buffer::extractBits(bool bigEndian, unsigned int offset, unsigned int count) {
    // Drop the whole bytes below the field.
    unsigned int k = offset / 8;
    if (k) {
        // The low bytes are at the tail in big-endian order, so lowering the size drops them
        // without moving data.
        if (k >= _size)
            clear();
        else if (bigEndian)
            _size -= k;
        else
            shift(k);
    }
    // An offset past the end gives an empty buffer, not count zero bits.
    if (_size == 0) return;

    // Shift the remaining integer right by the bits left of the offset.
    unsigned int r = offset % 8;
    if (r) {
        // Runs from the most significant byte down; carry brings the r bits shifted out of one
        // byte into the top of the next.
        unsigned int carry = 0;
        for (unsigned int i = 0; i < _size; ++i) {
            unsigned char& byte = _data[bigEndian ? i : _size - 1 - i];
            unsigned int next = (byte & ((1u << r) - 1)) << (8 - r);
            byte = static_cast<unsigned char>((byte >> r) | carry);
            carry = next;
        }
    }

    // Cut or zero-extend to the field's bytes, at the most significant end in either order.
    auto m = static_cast<unsigned int>((static_cast<uint64_t>(count) + 7) / 8);
    if (!bigEndian) {
        setSize(m);
    } else if (m == 0) {
        clear();
    } else if (m <= _size) {
        std::memmove(_data, _data + _size - m, m);
        _size = m;
    } else {
        unshift(m - _size);
    }

    // Clears the bits above the field in the top byte: count 12 keeps two bytes and masks with 0F.
    // A remainder of 0 means the top byte is fully used, and masking would wipe it.
    unsigned int q = count % 8;
    if (_size && q) _data[bigEndian ? 0 : _size - 1] &= static_cast<unsigned char>((1u << q) - 1);
}

void Buffer::injectBits(bool bigEndian, const Buffer& src, unsigned int offset, unsigned int count) {
    // Rounds up to whole bytes: offset 6 with count 5 needs 2. With a count of 0 the buffer still
    // grows to reach the offset.
    auto need = static_cast<unsigned int>((static_cast<uint64_t>(offset) + count + 7) / 8);
    if (_size < need) {
        // Growing at the most significant end keeps the bits already there in place.
        if (bigEndian)
            unshift(need - _size);
        else
            setSize(need);
    }
    for (unsigned int i = 0; i < count; ++i) {
        // When src is shorter than count, its missing high bits are written as zeros, overwriting
        // what the target held there.
        int64_t from = byteOfBit(bigEndian, i, src._size);
        bool value = from >= 0 && (src._data[from] & (1u << (i % 8))) != 0;
        uint64_t bit = static_cast<uint64_t>(offset) + i;
        int64_t to = byteOfBit(bigEndian, bit, _size);
        if (to < 0) continue;
        auto mask = static_cast<unsigned char>(1u << (bit % 8));
        if (value)
            _data[to] |= mask;
        else
            _data[to] &= static_cast<unsigned char>(~mask);
    }
}

void Buffer::setBitCount(unsigned int bitCount, bool bigEndian) {
    if (bitCount == 0) {
        clear();
        return;
    }
    // Widened because the product can exceed 32 bits: 536,870,912 bytes would wrap to 0 bits.
    if (static_cast<uint64_t>(_size) * 8 == bitCount) return;
    setSize(static_cast<unsigned int>((static_cast<uint64_t>(bitCount) + 7) / 8));
    unsigned int q = bitCount % 8;
    if (q) _data[bigEndian ? 0 : _size - 1] &= static_cast<unsigned char>((1u << q) - 1);
}

}  // namespace tesk::base
