#pragma once
#include <list>

namespace tesk::base {

// Growable byte buffer, exchanged by value between all deliverables. Its block is allocated
// and freed by the framework library. Bit access reads the whole content as one unsigned
// integer, stored least significant byte first (bigEndian false) or last (bigEndian true);
// inside a byte, bit i has the value 1 << (i mod 8).
// Allocation failures throw std::bad_alloc, as does a size beyond the 32-bit range.
class Buffer {
public:
    // Empty; owns nothing.
    Buffer();
    // n zero bytes; reserves exactly n.
    explicit Buffer(unsigned int n);
    // A copy of n bytes at p, or n zero bytes when p is null; reserves exactly n.
    Buffer(const unsigned char* p, unsigned int n);
    Buffer(const Buffer& other);
    // Takes the block over; other is left empty and owns nothing.
    Buffer(Buffer&& other) noexcept;
    Buffer& operator=(const Buffer& other);
    Buffer& operator=(Buffer&& other) noexcept;
    ~Buffer();

    // Frees the block and empties the buffer.
    void clear();
    // Empties the buffer without freeing: the caller, who took getData() before, owns the block.
    void release();

    unsigned int getSize() const { return _size; }
    unsigned int getReserved() const { return _reserved; }
    // Null when nothing is owned.
    unsigned char* getData() { return _data; }
    const unsigned char* getData() const { return _data; }
    // No bounds check: i must be below getSize().
    unsigned char& operator[](unsigned int i) { return _data[i]; }
    const unsigned char& operator[](unsigned int i) const { return _data[i]; }

    // Replaces the content by a copy of n bytes at p (which may point into this buffer);
    // p null or n 0 frees the block and empties the buffer.
    void setData(const unsigned char* p, unsigned int n);
    // Grows with zero bytes or shrinks; shrinking keeps the block for reuse.
    void setSize(unsigned int n);
    // Zeroes the whole block, reserved room included.
    void setZero();
    // Removes the first n bytes; n at least the size frees the block.
    Buffer& shift(unsigned int n);
    // Inserts n zero bytes in front.
    Buffer& unshift(unsigned int n);

    // Appends b's bytes (b may be this buffer).
    Buffer& operator+=(const Buffer& b);
    Buffer& append(unsigned char c);
    // Appends n bytes from p, or n zero bytes when p is null.
    Buffer& append(const unsigned char* p, unsigned int n);
    // This buffer's bytes, then b's, in a block of exactly their total size.
    Buffer operator+(const Buffer& b) const;

    bool operator==(const Buffer& b) const;
    bool operator!=(const Buffer& b) const { return !(*this == b); }
    // The shorter buffer is smaller; equal sizes compare as unsigned bytes, first one first.
    bool operator<(const Buffer& b) const;

    // Bytes offset .. offset + count - 1, clipped to the content.
    Buffer getBuffer(unsigned int offset, unsigned int count) const;
    // Consecutive pieces of n bytes, the last one shorter; empty for n 0 or an empty buffer.
    std::list<Buffer> getPartition(unsigned int n) const;
    static Buffer joinPartition(const std::list<Buffer>& pieces);

    // False when the bit's byte lies beyond the content.
    bool getBit(bool bigEndian, unsigned int bit) const;
    // Nothing when the bit's byte lies beyond the content.
    void setBit(bool bigEndian, unsigned int bit, bool value);
    // Replaces the content by (value >> offset) & (2^count - 1) in (count + 7) / 8 bytes of
    // the same byte order.
    void extractBits(bool bigEndian, unsigned int offset, unsigned int count);
    // Writes bits 0 .. count - 1 of src (same byte order, missing bytes read as 0) into bits
    // offset .. offset + count - 1, growing this buffer at its end when it is too short.
    void injectBits(bool bigEndian, const Buffer& src, unsigned int offset, unsigned int count);
    // Size (bitCount + 7) / 8; bits at and above bitCount in the most significant byte are
    // cleared. bitCount 0 frees the block.
    void setBitCount(unsigned int bitCount, bool bigEndian);

private:
    // Makes room for n bytes by the growth rule (n plus half of it), keeping the content.
    void reserveFor(unsigned int n);

    unsigned int _reserved;
    unsigned int _size;
    unsigned char* _data;
};

}  // namespace tesk::base
