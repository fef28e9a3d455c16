/*
 * Allocates the image at the first write and until then reads from one zero image shared by all
 * unwritten devices.
 */
#include "platform/LonStack/LtSimMemory.h"

#include <cstring>

namespace {

// What every device that was never written reads.
const uint8_t* zeros() {
    static const std::vector<uint8_t> image(LtSimMemory::SIZE, 0);
    return image.data();
}

}  // namespace

const uint8_t* LtSimMemory::data() const { return _bytes.empty() ? zeros() : _bytes.data(); }

uint8_t* LtSimMemory::whole() {
    if (_bytes.empty()) _bytes.assign(SIZE, 0);
    return _bytes.data();
}

bool LtSimMemory::read(size_t address, size_t count, std::vector<uint8_t>& out) const {
    // Subtracting avoids the overflow address + count could have: address 0xFFFF with count 2
    // fails because only 1 byte is left.
    if (address > SIZE || count > SIZE - address) return false;
    const uint8_t* from = data() + address;
    out.assign(from, from + count);
    return true;
}

bool LtSimMemory::write(size_t address, const uint8_t* data, size_t count) {
    if (address > SIZE || count > SIZE - address) return false;
    // An empty write succeeds without allocating the image.
    if (count > 0) std::memcpy(whole() + address, data, count);
    return true;
}
