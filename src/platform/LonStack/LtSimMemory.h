#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The 64 KB memory of a simulated device (absolute addresses 0 to 0xFFFF). It holds bytes only
// once something writes it: most devices of a site-sized network are never written, and 64 KB
// each would cost a 5 000-device network 320 MB. What was never written reads as 0.
//
// Const access never allocates; the non-const accessors (operator[], data, begin, end) hand out
// the whole image and make it first, as a write through them needs.
class LtSimMemory {
public:
    enum : size_t { SIZE = 0x10000 };

    size_t size() const { return SIZE; }
    // Bytes held: 0 until the first write, then SIZE.
    size_t held() const { return _bytes.size(); }

    uint8_t operator[](size_t at) const { return at < _bytes.size() ? _bytes[at] : 0; }
    uint8_t& operator[](size_t at) { return whole()[at]; }

    const uint8_t* data() const;
    uint8_t* data() { return whole(); }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + SIZE; }
    uint8_t* begin() { return whole(); }
    uint8_t* end() { return whole() + SIZE; }

    // count bytes from address into out; false (out unchanged) past the end.
    bool read(size_t address, size_t count, std::vector<uint8_t>& out) const;
    // count bytes of data to address; false (nothing written) past the end.
    bool write(size_t address, const uint8_t* data, size_t count);

private:
    uint8_t* whole();

    std::vector<uint8_t> _bytes;  // empty or SIZE bytes
};
