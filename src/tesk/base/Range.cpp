/*
 * Answers membership, overlap, distance and hull for spans of 32-bit positions. intersects and
 * getGap first order the pair with operator<, so only the later start has to be tested against the
 * earlier end. Ends that could wrap are compared in 64 bits or clamped to npos by getEnd.
 */
#include "tesk/base/Range.h"

namespace tesk::base {

namespace {
// Ends in 64 bits, so sums near the top of the 32-bit space do not wrap.
uint64_t wideEnd(const Range& r) { return uint64_t(r.getStart()) + r.getSize(); }

std::string numberText(uint32_t n) { return n == Range::npos ? std::string("npos") : std::to_string(n); }
}  // namespace

void Range::setInvalid() {
    _start = npos;
    _size = 0;
}

uint32_t Range::getEnd() const {
    if (_size == 0) return _start;
    if (_start == npos || _size == npos || wideEnd(*this) > npos) return npos;
    return _start + _size;
}

bool Range::contains(uint32_t p) const { return p >= _start && p < getEnd(); }

bool Range::includes(const Range& r) const {
    return r._start >= _start && (_size == npos || wideEnd(r) <= wideEnd(*this));
}

bool Range::intersects(const Range& r) const {
    const Range& a = r < *this ? r : *this;
    const Range& b = r < *this ? *this : r;
    return a._size == npos || b._start < wideEnd(a);
}

uint32_t Range::getGap(const Range& r) const {
    if (!isValid() || !r.isValid()) return npos;
    const Range& first = r < *this ? r : *this;
    const Range& later = r < *this ? *this : r;
    if (first.contains(later._start)) return 0;
    // For (0, 10) and (15, 5) the end is 10 and the gap 5. An unbounded first range has already
    // returned 0 above.
    uint64_t end = wideEnd(first);
    return later._start > end ? static_cast<uint32_t>(later._start - end) : 0;
}

Range& Range::operator+=(const Range& r) {
    if (!isValid()) return *this;
    if (!r.isValid()) {
        setInvalid();
        return *this;
    }
    // Both ends are taken before _start changes, since getEnd reads it and r may be this same
    // object. (5, 5) and (20, 10) give start 5, end 30 and so size 25.
    uint32_t start = _start < r._start ? _start : r._start;
    uint32_t endA = getEnd();
    uint32_t endB = r.getEnd();
    uint32_t end = endA > endB ? endA : endB;
    _start = start;
    _size = end == npos ? npos : end - start;
    return *this;
}

Range Range::operator+(const Range& r) const {
    Range sum(*this);
    sum += r;
    return sum;
}

std::string Range::toString() const { return "(" + numberText(_start) + ", " + numberText(_size) + ")"; }

}  // namespace tesk::base
