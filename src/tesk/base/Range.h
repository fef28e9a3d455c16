#pragma once
#include <cstdint>
#include <string>

namespace tesk::base {

// A span of unsigned 32-bit positions given by start and size; npos as start marks an invalid
// range, npos as size an unbounded one.
class Range {
public:
    static constexpr uint32_t npos = 0xFFFFFFFFu;

    Range() = default;
    Range(uint32_t start, uint32_t size) : _start(start), _size(size) {}

    uint32_t getStart() const { return _start; }
    uint32_t getSize() const { return _size; }

    bool isValid() const { return _start != npos; }
    // Makes this (npos, 0).
    void setInvalid();
    // start for size 0; npos when start or size is npos or start + size overflows.
    uint32_t getEnd() const;
    // p lies in [start, end); a range of size 0 contains nothing.
    bool contains(uint32_t p) const;
    // r starts at or after start and ends at or before end (always, when this is unbounded).
    bool includes(const Range& r) const;
    bool intersects(const Range& r) const;
    // Distance from the end of the range that starts first to the start of the other; npos
    // when either is invalid, 0 when they touch or overlap.
    uint32_t getGap(const Range& r) const;

    // The hull of both; invalid when either side is.
    Range& operator+=(const Range& r);
    Range operator+(const Range& r) const;

    bool operator==(const Range& r) const { return _start == r._start && _size == r._size; }
    bool operator!=(const Range& r) const { return !(*this == r); }
    // By start, then size.
    bool operator<(const Range& r) const { return _start < r._start || (_start == r._start && _size < r._size); }

    // "(start, size)", npos written as the word.
    std::string toString() const;

private:
    uint32_t _start = npos;
    uint32_t _size = 0;
};

}  // namespace tesk::base
