/*
 * Writes and reads numbers and raw bytes at a movable position in one growable buffer, numbers in
 * the packet's byte order. Adds get their space from room and then move the position past what
 * they wrote, so an add in the middle overwrites instead of inserting. Reads are peeks that move
 * the position on success. Both directions share that one position, so a packet just filled needs
 * setPos back to the start before its contents can be read.
 */
#include "tesk/base/Packet.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>

namespace tesk::base {

// put and get copy host-order values with a plain memcpy, so a host of another order must not
// compile.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && Packet::getHostByteOrder() == LittleEndian,
              "Packet::getHostByteOrder reports LittleEndian");
static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE 754 single and double precision");

namespace {

// Has no general definition, so a value whose size is not 1, 2, 4 or 8 bytes fails to compile.
template <size_t N>
struct UnsignedOf;
template <>
struct UnsignedOf<1> { using type = uint8_t; };
template <>
struct UnsignedOf<2> { using type = uint16_t; };
template <>
struct UnsignedOf<4> { using type = uint32_t; };
template <>
struct UnsignedOf<8> { using type = uint64_t; };

template <typename T>
using BitsOf = typename UnsignedOf<sizeof(T)>::type;

// Gives the value's bytes as an unsigned integer of the same size, so put can shift signed and
// floating-point values alike; 1.0f becomes 0x3F800000.
template <typename T>
BitsOf<T> toBits(T value) {
    BitsOf<T> bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// std::less orders even unrelated pointers, which a bare < does not promise. The reserved size is
// the limit, so spare room behind the contents counts as inside.
bool pointsInto(const unsigned char* p, const Buffer& bytes) {
    const unsigned char* block = bytes.getData();
    std::less<const unsigned char*> before;
    return block && !before(p, block) && before(p, block + bytes.getReserved());
}

}  // namespace

Packet::Packet() : Packet(BigEndian) {}

Packet::Packet(Endianess order) : _order(order), _pos(0) {}

// The position starts in front of the given bytes: reads begin there, and an add without an
// earlier setPos overwrites them.
Packet::Packet(Endianess order, const unsigned char* p, unsigned int n) : _order(order), _pos(0), _bytes(p, n) {}

Packet::Packet(const unsigned char* p, unsigned int n) : Packet(BigEndian, p, n) {}

Packet::Packet(const Buffer& bytes) : _order(BigEndian), _pos(0), _bytes(bytes) {}

Packet::~Packet() = default;

bool Packet::setPos(unsigned int p) {
    // The size itself is allowed: it is the position from which adds append.
    if (p > _bytes.getSize()) return false;
    _pos = p;
    return true;
}

bool Packet::movePos(int delta) {
    // In 64 bits, position 5 moved by -8 gives -3 and is refused; unsigned arithmetic would wrap.
    int64_t target = static_cast<int64_t>(_pos) + delta;
    if (target < 0 || target > static_cast<int64_t>(_bytes.getSize())) return false;
    _pos = static_cast<unsigned int>(target);
    return true;
}

void Packet::reset() {
    _pos = 0;
    _bytes.clear();
}

void Packet::reset(Endianess order) {
    reset();
    _order = order;
}

// Makes sure width bytes exist from the position on and returns their start; the caller moves the
// position. With 10 bytes and position 8, a width of 4 grows the buffer to 12; at position 2
// nothing grows and bytes 2 to 5 are overwritten. The pointer must be used before the buffer grows
// again.
unsigned char* Packet::room(unsigned int width) {
    uint64_t end = static_cast<uint64_t>(_pos) + width;
    if (end > UINT32_MAX) throw std::bad_alloc();
    if (end > _bytes.getSize()) _bytes.setSize(static_cast<unsigned int>(end));
    return _bytes.getData() + _pos;
}

template <typename U>
void Packet::put(U bits) {
    constexpr unsigned int width = sizeof(U);
    unsigned char* at = room(width);
    if (_order == getHostByteOrder()) {
        std::memcpy(at, &bits, width);
    } else {
        // Highest byte first: 0x1234 goes out as 0x12, then 0x34.
        for (unsigned int k = 0; k < width; ++k) at[k] = static_cast<unsigned char>(bits >> (8 * (width - 1 - k)));
    }
    _pos += width;
}

// Does no length check of its own; peekValue calls fits first.
template <typename U>
U Packet::get() const {
    constexpr unsigned int width = sizeof(U);
    const unsigned char* at = _bytes.getData() + _pos;
    U bits = 0;
    if (_order == getHostByteOrder()) {
        std::memcpy(&bits, at, width);
    } else {
        for (unsigned int k = 0; k < width; ++k) bits = static_cast<U>((bits << 8) | at[k]);
    }
    return bits;
}

template <typename T>
bool Packet::peekValue(T& value) const {
    if (!fits(sizeof(T))) return false;
    BitsOf<T> bits = get<BitsOf<T>>();
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

template <typename T>
bool Packet::readValue(T& value) {
    // On failure both value and position stay as they were.
    if (!peekValue(value)) return false;
    _pos += sizeof(T);
    return true;
}

void Packet::add(char value) { put(toBits(value)); }
void Packet::add(unsigned char value) { put(toBits(value)); }
void Packet::add(short value) { put(toBits(value)); }
void Packet::add(unsigned short value) { put(toBits(value)); }
void Packet::add(int value) { put(toBits(value)); }
void Packet::add(unsigned int value) { put(toBits(value)); }
void Packet::add(int64_t value) { put(toBits(value)); }
void Packet::add(uint64_t value) { put(toBits(value)); }
void Packet::add(float value) { put(toBits(value)); }
void Packet::add(double value) { put(toBits(value)); }

void Packet::add(const Buffer& bytes) { add(bytes, bytes.getSize()); }

void Packet::add(const Buffer& bytes, unsigned int n) {
    if (n == 0) return;
    if (&bytes == &_bytes) {
        // Growing would move the very bytes being copied.
        Buffer copy(bytes);
        add(copy, n);
        return;
    }
    // Asking for more than the source holds pads with zeros: n of 8 from 5 bytes copies 5 and
    // clears 3.
    const unsigned int count = std::min(n, bytes.getSize());
    unsigned char* at = room(n);
    if (count) std::memcpy(at, bytes.getData(), count);
    std::memset(at + count, 0, n - count);
    _pos += n;
}

void Packet::addBytes(const unsigned char* p, unsigned int n, bool reverse) {
    if (n == 0) return;
    // room may move the buffer and leave p dangling, so bytes taken from this packet are copied
    // out first.
    if (p && pointsInto(p, _bytes)) {
        Buffer copy(p, n);
        addBytes(copy.getData(), n, reverse);
        return;
    }
    unsigned char* at = room(n);
    if (!p)
        std::memset(at, 0, n);
    else if (reverse)
        std::reverse_copy(p, p + n, at);
    else
        std::memcpy(at, p, n);
    _pos += n;
}

void Packet::addFill(unsigned char value, unsigned int n) {
    if (n == 0) return;
    std::memset(room(n), value, n);
    _pos += n;
}

bool Packet::peek(char& value) const { return peekValue(value); }
bool Packet::peek(unsigned char& value) const { return peekValue(value); }
bool Packet::peek(short& value) const { return peekValue(value); }
bool Packet::peek(unsigned short& value) const { return peekValue(value); }
bool Packet::peek(int& value) const { return peekValue(value); }
bool Packet::peek(unsigned int& value) const { return peekValue(value); }
bool Packet::peek(int64_t& value) const { return peekValue(value); }
bool Packet::peek(uint64_t& value) const { return peekValue(value); }
bool Packet::peek(float& value) const { return peekValue(value); }
bool Packet::peek(double& value) const { return peekValue(value); }
bool Packet::read(char& value) { return readValue(value); }
bool Packet::read(unsigned char& value) { return readValue(value); }
bool Packet::read(short& value) { return readValue(value); }
bool Packet::read(unsigned short& value) { return readValue(value); }
bool Packet::read(int& value) { return readValue(value); }
bool Packet::read(unsigned int& value) { return readValue(value); }
bool Packet::read(int64_t& value) { return readValue(value); }
bool Packet::read(uint64_t& value) { return readValue(value); }
bool Packet::read(float& value) { return readValue(value); }
bool Packet::read(double& value) { return readValue(value); }

bool Packet::peekBytes(unsigned char* p, unsigned int n, bool reverse) const {
    if (n == 0) return true;
    if (!fits(n)) return false;
    const unsigned char* at = _bytes.getData() + _pos;
    if (reverse)
        std::reverse_copy(at, at + n, p);
    else
        std::memcpy(p, at, n);
    return true;
}

bool Packet::peekBytes(Buffer& b, unsigned int n, bool reverse) const {
    if (n == 0) return true;
    if (!fits(n)) return false;
    const unsigned int old = b.getSize();
    // The bytes go behind what b already holds, and old + n could wrap in 32 bits.
    if (static_cast<uint64_t>(old) + n > UINT32_MAX) throw std::bad_alloc();
    b.setSize(old + n);
    return peekBytes(b.getData() + old, n, reverse);
}

bool Packet::peekBytes(Packet& target, unsigned int n, bool reverse) const {
    // Tested before the zero length, so a packet as its own target fails even for n of 0.
    if (&target == this) return false;
    if (n == 0) return true;
    if (!fits(n)) return false;
    // Writes at target's own position and moves that one on; this packet's position stays.
    target.addBytes(_bytes.getData() + _pos, n, reverse);
    return true;
}

bool Packet::readBytes(unsigned char* p, unsigned int n, bool reverse) {
    if (!peekBytes(p, n, reverse)) return false;
    _pos += n;
    return true;
}

bool Packet::readBytes(Buffer& b, unsigned int n, bool reverse) {
    if (!peekBytes(b, n, reverse)) return false;
    _pos += n;
    return true;
}

bool Packet::readBytes(Packet& target, unsigned int n, bool reverse) {
    if (!peekBytes(target, n, reverse)) return false;
    _pos += n;
    return true;
}

}  // namespace tesk::base
