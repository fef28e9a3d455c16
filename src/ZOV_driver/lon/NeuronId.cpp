/*
 * Holds a node's identifier as six raw bytes and converts it from and to hex text. Constructors
 * whose input may be null, empty or malformed zero the bytes first, so a rejected input still
 * leaves a defined value. Comparison and counting both treat byte 0 as the most significant, so
 * increment() yields the next value in operator< order until it wraps.
 */
#include "ZOV_driver/lon/NeuronId.h"

#include <cstring>

#include "platform/LonStack/LtUniqueId.h"
#include "tesk/base/Buffer.h"
#include "tesk/util/BinaryUtils.h"

namespace tesk::lon_driver {

NeuronId::NeuronId() { clear(); }

NeuronId::NeuronId(const std::string& hex) {
    clear();
    if (!hex.empty()) fromString(hex);
}

NeuronId::NeuronId(const uint8_t* raw) {
    clear();
    if (raw != nullptr) std::memcpy(_bytes, raw, Size);
}

NeuronId::NeuronId(const LtUniqueId& uniqueId) { std::memcpy(_bytes, uniqueId.getData(), Size); }

void NeuronId::clear() { std::memset(_bytes, 0, Size); }

bool NeuronId::fromString(const std::string& hex) {
    base::Buffer buffer;
    if (util::BinaryUtils::stringToBuffer(buffer, hex, 0) != Size) return false;
    std::memcpy(_bytes, buffer.getData(), Size);
    return true;
}

std::string NeuronId::toString() const {
    std::string out;
    util::BinaryUtils::bufferToString(out, _bytes, Size, "");
    return out;
}

bool NeuronId::isAllOnes() const {
    for (uint8_t b : _bytes)
        if (b != 0xFF) return false;
    return true;
}

bool NeuronId::isAllZero() const {
    for (uint8_t b : _bytes)
        if (b != 0) return false;
    return true;
}

bool NeuronId::operator==(const NeuronId& other) const { return std::memcmp(_bytes, other._bytes, Size) == 0; }

bool NeuronId::operator<(const NeuronId& other) const { return std::memcmp(_bytes, other._bytes, Size) < 0; }

NeuronId& NeuronId::increment() {
    for (int i = static_cast<int>(Size) - 1; i >= 0; --i) {
        // A byte that wraps to 0 carries into the one before it: 00 00 00 00 01 FF becomes 00 00
        // 00 00 02 00.
        if (++_bytes[i] != 0) break;
    }
    return *this;
}

NeuronId& NeuronId::add(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) increment();
    return *this;
}

}  // namespace tesk::lon_driver
