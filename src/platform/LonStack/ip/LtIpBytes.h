/*
 * Moves 8-, 16- and 32-bit fields and raw byte runs between memory and big-endian packet bytes.
 * The reader and the writer each keep a cursor over a buffer they do not own, so the buffer must
 * outlive them. Every read or write checks its whole field first, and a refused one clears a flag
 * that nothing sets again, so a caller can make a run of calls and test ok() once at the end.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Big-endian field access over a bounded byte range: a read past the end fails and leaves the
// position; a write past the end is refused. Used by the packet classes only.
class LtIpReader {
public:
    LtIpReader(const uint8_t* data, size_t length) : _data(data), _length(length) {}
    bool u8(uint8_t& v) {
        if (!has(1)) return fail();
        v = _data[_pos++];
        return true;
    }
    bool u16(uint16_t& v) {
        if (!has(2)) return fail();
        v = static_cast<uint16_t>((_data[_pos] << 8) | _data[_pos + 1]);
        _pos += 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if (!has(4)) return fail();
        // The casts come before the shifts because a byte promoted to int could be shifted into
        // the sign bit.
        v = (static_cast<uint32_t>(_data[_pos]) << 24) | (static_cast<uint32_t>(_data[_pos + 1]) << 16) |
            (static_cast<uint32_t>(_data[_pos + 2]) << 8) | _data[_pos + 3];
        _pos += 4;
        return true;
    }
    bool bytes(uint8_t* out, size_t n) {
        if (!has(n)) return fail();
        if (n) memcpy(out, _data + _pos, n);
        _pos += n;
        return true;
    }
    bool skip(size_t n) {
        if (!has(n)) return fail();
        _pos += n;
        return true;
    }
    // Does no check itself: compare with remaining() first, and call skip() afterwards to move on.
    const uint8_t* here() const { return _data + _pos; }
    size_t remaining() const { return _length - _pos; }
    size_t position() const { return _pos; }
    bool ok() const { return _ok; }

private:
    // _pos never passes _length, so the subtraction cannot wrap, whereas _pos + n could for a huge
    // n.
    bool has(size_t n) const { return n <= _length - _pos; }
    bool fail() { _ok = false; return false; }
    const uint8_t* _data;
    size_t _length;
    size_t _pos = 0;
    bool _ok = true;
};

class LtIpWriter {
public:
    LtIpWriter(uint8_t* data, size_t length) : _data(data), _length(length) {}
    void u8(uint8_t v) {
        if (has(1)) _data[_pos++] = v;
    }
    void u16(uint16_t v) {
        if (!has(2)) return;
        _data[_pos++] = static_cast<uint8_t>(v >> 8);
        _data[_pos++] = static_cast<uint8_t>(v);
    }
    void u32(uint32_t v) {
        if (!has(4)) return;
        for (int shift = 24; shift >= 0; shift -= 8) _data[_pos++] = static_cast<uint8_t>(v >> shift);
    }
    void bytes(const uint8_t* in, size_t n) {
        if (!has(n)) return;
        if (n) memcpy(_data + _pos, in, n);
        _pos += n;
    }
    void zeros(size_t n) {
        if (!has(n)) return;
        memset(_data + _pos, 0, n);
        _pos += n;
    }
    size_t position() const { return _pos; }
    bool ok() const { return _ok; }

private:
    // Unlike the reader's has(), this records the failure itself, so the void writers can just
    // return. A shorter write may still fit after a refused one, so position() alone does not show
    // a complete body.
    bool has(size_t n) {
        if (n <= _length - _pos) return true;
        _ok = false;
        return false;
    }
    uint8_t* _data;
    size_t _length;
    size_t _pos = 0;
    bool _ok = true;
};
