#pragma once
#include <cstdint>

#include "tesk/base/Buffer.h"
#include "tesk/base/Endianess.h"

namespace tesk::base {

// Cursor over an owned byte buffer that reads and writes 1, 2, 4 and 8-byte values in its
// byte order at one shared position. Writers write at the position (overwriting, and growing
// the buffer when they run past its end); readers return false, changing nothing, when too
// few bytes remain. 0 <= position <= size always holds.
class Packet {
public:
    Packet();  // BigEndian, empty
    explicit Packet(Endianess order);
    // A copy of n bytes at p, or n zero bytes when p is null; position 0.
    Packet(Endianess order, const unsigned char* p, unsigned int n);
    Packet(const unsigned char* p, unsigned int n);  // BigEndian
    explicit Packet(const Buffer& bytes);             // BigEndian
    Packet(const Packet&) = default;
    Packet& operator=(const Packet&) = default;
    virtual ~Packet();

    Endianess getEndianess() const { return _order; }
    unsigned int getPos() const { return _pos; }
    unsigned int getSize() const { return _bytes.getSize(); }
    unsigned int getRestSize() const { return _bytes.getSize() - _pos; }
    bool isEnd() const { return _pos == _bytes.getSize(); }
    const Buffer& getBuffer() const { return _bytes; }

    void rewind() { _pos = 0; }
    // False, position unchanged, when p lies beyond the size (p equal to the size is fine).
    bool setPos(unsigned int p);
    // False, position unchanged, when the result would fall below 0 or beyond the size.
    bool movePos(int delta);
    void moveToEnd() { _pos = _bytes.getSize(); }
    // Position 0 and no bytes; the order stays unless one is given.
    void reset();
    void reset(Endianess order);

    // The byte order of this host, which stores values as they lie in memory.
    static constexpr Endianess getHostByteOrder() { return LittleEndian; }

    void add(char value);
    void add(unsigned char value);
    void add(short value);
    void add(unsigned short value);
    void add(int value);
    void add(unsigned int value);
    void add(int64_t value);
    void add(uint64_t value);
    // IEEE 754 bit patterns, as 32 and 64-bit values.
    void add(float value);
    void add(double value);
    // The buffer's bytes as they stand; nothing for an empty buffer.
    void add(const Buffer& bytes);
    // The first min(n, size) bytes of the buffer, then zero bytes up to n.
    void add(const Buffer& bytes, unsigned int n);
    // n bytes from p (p[n-1] first when reverse), or n zero bytes when p is null.
    void addBytes(const unsigned char* p, unsigned int n, bool reverse);
    void addFill(unsigned char value, unsigned int n);

    // peek reads at the position; read also advances it.
    [[nodiscard]] bool peek(char& value) const;
    [[nodiscard]] bool peek(unsigned char& value) const;
    [[nodiscard]] bool peek(short& value) const;
    [[nodiscard]] bool peek(unsigned short& value) const;
    [[nodiscard]] bool peek(int& value) const;
    [[nodiscard]] bool peek(unsigned int& value) const;
    [[nodiscard]] bool peek(int64_t& value) const;
    [[nodiscard]] bool peek(uint64_t& value) const;
    [[nodiscard]] bool peek(float& value) const;
    [[nodiscard]] bool peek(double& value) const;
    [[nodiscard]] bool read(char& value);
    [[nodiscard]] bool read(unsigned char& value);
    [[nodiscard]] bool read(short& value);
    [[nodiscard]] bool read(unsigned short& value);
    [[nodiscard]] bool read(int& value);
    [[nodiscard]] bool read(unsigned int& value);
    [[nodiscard]] bool read(int64_t& value);
    [[nodiscard]] bool read(uint64_t& value);
    [[nodiscard]] bool read(float& value);
    [[nodiscard]] bool read(double& value);

    // n bytes from the position (reversed: the byte at the position lands last), into p, appended
    // to b, or written into target at its position (target's position advances); false and no
    // change when fewer than n bytes remain, or when target is this packet. n 0 is true.
    [[nodiscard]] bool peekBytes(unsigned char* p, unsigned int n, bool reverse) const;
    [[nodiscard]] bool peekBytes(Buffer& b, unsigned int n, bool reverse) const;
    [[nodiscard]] bool peekBytes(Packet& target, unsigned int n, bool reverse) const;
    [[nodiscard]] bool readBytes(unsigned char* p, unsigned int n, bool reverse);
    [[nodiscard]] bool readBytes(Buffer& b, unsigned int n, bool reverse);
    [[nodiscard]] bool readBytes(Packet& target, unsigned int n, bool reverse);

private:
    // Grows the buffer so that width bytes fit at the position; returns where they go.
    unsigned char* room(unsigned int width);
    bool fits(unsigned int width) const { return width <= _bytes.getSize() - _pos; }
    template <typename U>
    void put(U bits);
    template <typename U>
    U get() const;
    template <typename T>
    bool peekValue(T& value) const;
    template <typename T>
    bool readValue(T& value);

    Endianess _order;
    unsigned int _pos;
    Buffer _bytes;
};

}  // namespace tesk::base
