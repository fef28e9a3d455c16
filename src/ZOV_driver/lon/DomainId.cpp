/*
 * Converts domain ids between hex text and a fixed six-byte array with a length of 0, 1, 3 or 6.
 * Both fromString and set pass their count through roundLength, and toString and the comparison
 * read no byte behind the resulting length.
 */
#include "ZOV_driver/lon/DomainId.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "tesk/base/Buffer.h"
#include "tesk/util/BinaryUtils.h"

namespace tesk::lon_driver {

DomainId::DomainId() { clear(); }

DomainId::DomainId(const std::string& hex) { fromString(hex); }

void DomainId::clear() {
    std::memset(_bytes, 0, sizeof(_bytes));
    _length = 0;
}

unsigned DomainId::roundLength(unsigned length) {
    if (length >= 6) return 6;
    if (length >= 3) return 3;
    if (length >= 1) return 1;
    return 0;
}

int32_t DomainId::wholeTextLength(const std::string& hex) {
    if (hex.size() % 2 != 0) return -1;
    for (const char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return -1;
    const auto bytes = static_cast<int32_t>(hex.size() / 2);
    // An empty text is a whole id of 0 bytes, not an error.
    return bytes == 0 || bytes == 1 || bytes == 3 || bytes == 6 ? bytes : -1;
}

unsigned DomainId::fromString(const std::string& hex) {
    clear();
    base::Buffer buffer;
    unsigned count = util::BinaryUtils::stringToBuffer(buffer, hex, 0);
    unsigned copied = std::min(count, MaxLength);
    if (copied > 0) std::memcpy(_bytes, buffer.getData(), copied);
    // Five decoded bytes are all copied but give length 3, so bytes 3 and 4 stay in the array
    // without showing in toString or the comparison.
    _length = roundLength(copied);
    return _length;
}

void DomainId::set(const uint8_t* bytes, unsigned count) {
    _length = roundLength(std::min(count, MaxLength));
    if (bytes != nullptr && _length > 0) std::memcpy(_bytes, bytes, _length);
}

std::string DomainId::toString() const {
    std::string out;
    util::BinaryUtils::bufferToString(out, _bytes, _length, "");
    return out;
}

bool DomainId::operator==(const DomainId& other) const {
    return _length == other._length && std::memcmp(_bytes, other._bytes, _length) == 0;
}

}  // namespace tesk::lon_driver
