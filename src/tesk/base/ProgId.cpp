/*
 * Keeps an id as raw bytes, so copying, ordering and equality work on the whole array, while text
 * is converted only on the way in and out.
 */
#include "tesk/base/ProgId.h"

#include <cstring>

#include "tesk/base/Buffer.h"
#include "tesk/util/BinaryUtils.h"

namespace tesk::base {

ProgId::ProgId() { std::memset(_data, 0, Size); }

// Rejected text leaves the zeros written by the delegated constructor.
ProgId::ProgId(const std::string& text) : ProgId() { (void)set(text); }

void ProgId::set(const unsigned char* p) { std::memcpy(_data, p, Size); }

bool ProgId::set(const std::string& text) {
    if (text.empty()) return false;
    Buffer bytes;
    // Parsed into a temporary buffer, so a wrong length cannot touch the current id.
    if (util::BinaryUtils::stringToBuffer(bytes, text, 0) != Size) return false;
    std::memcpy(_data, bytes.getData(), Size);
    return true;
}

std::string ProgId::toString() const { return toString(std::string()); }

std::string ProgId::toString(const std::string& separator) const {
    std::string out;
    // Room for two digits and a separator per byte: 24 characters for a one-character separator.
    out.reserve(Size * (2 + separator.size()));
    util::BinaryUtils::bufferToString(out, _data, Size, separator);
    return out;
}

std::string ProgId::getPrefix() const {
    ProgId copy(*this);
    // The low nibble is kept: 0x9F becomes 0x8F.
    if ((copy._data[0] >> 4) == 9) copy._data[0] = static_cast<unsigned char>(0x80 | (copy._data[0] & 0x0F));
    return copy.toString();
}

bool ProgId::isValid() const {
    for (unsigned char b : _data)
        if (b != 0) return true;
    return false;
}

bool ProgId::isCompatibleWith(const ProgId& other) const {
    // Compares bytes 0 to 5, then byte 7.
    return std::memcmp(_data, other._data, ChannelIdPos) == 0 && _data[7] == other._data[7];
}

bool ProgId::operator==(const ProgId& other) const { return std::memcmp(_data, other._data, Size) == 0; }

bool ProgId::operator<(const ProgId& other) const { return std::memcmp(_data, other._data, Size) < 0; }

}  // namespace tesk::base
