/*
 * Holds a six-byte id by value and compares ids byte by byte, which gives both equality and an
 * ordering.
 */
#include "platform/LonStack/LtUniqueId.h"

#include <cstring>

#include "platform/LonStack/impl/Hex.h"

LtUniqueId::LtUniqueId() { std::memset(_data, 0, sizeof _data); }

// Delegating to the default constructor zeroes the bytes first, so a null pointer leaves a zero
// id.
LtUniqueId::LtUniqueId(const uint8_t* data) : LtUniqueId() {
    if (data != nullptr) {
        set(data);
    }
}

void LtUniqueId::set(const uint8_t* data) { std::memcpy(_data, data, sizeof _data); }

void LtUniqueId::getData(uint8_t* data) const { std::memcpy(data, _data, sizeof _data); }

std::string LtUniqueId::toString() const { return lonstack::impl::toHex(_data, sizeof _data); }

bool LtUniqueId::isZero() const {
    for (uint8_t b : _data) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

bool LtUniqueId::isValid() const {
    // Stays true only while each byte so far is 0xFF.
    bool allOnes = true;
    for (uint8_t b : _data) {
        allOnes = allOnes && b == 0xFF;
    }
    return !isZero() && !allOnes;
}

bool LtUniqueId::operator==(const LtUniqueId& other) const {
    return std::memcmp(_data, other._data, sizeof _data) == 0;
}

bool LtUniqueId::operator<(const LtUniqueId& other) const {
    // The bytes compare as unsigned values and the first difference decides, so 01 FF sorts before
    // 02 00.
    return std::memcmp(_data, other._data, sizeof _data) < 0;
}
