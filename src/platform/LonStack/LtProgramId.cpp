/*
 * Holds the program id as a plain byte array that is copied, compared and printed as a whole.
 */
#include "platform/LonStack/LtProgramId.h"

#include <cstring>

#include "platform/LonStack/impl/Hex.h"

LtProgramId::LtProgramId() { std::memset(_data, 0, sizeof _data); }

// Delegates first so that the bytes are zero when `data` is null.
LtProgramId::LtProgramId(const uint8_t* data) : LtProgramId() {
    if (data != nullptr) {
        set(data);
    }
}

// `data` must not be null and must hold LT_PROGRAM_ID_LENGTH bytes.
void LtProgramId::set(const uint8_t* data) { std::memcpy(_data, data, sizeof _data); }

void LtProgramId::getData(uint8_t* data) const { std::memcpy(data, _data, sizeof _data); }

std::string LtProgramId::toString() const { return lonstack::impl::toHex(_data, sizeof _data); }

bool LtProgramId::isZero() const {
    for (uint8_t b : _data) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

bool LtProgramId::operator==(const LtProgramId& other) const {
    return std::memcmp(_data, other._data, sizeof _data) == 0;
}
