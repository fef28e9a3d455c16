/*
 * Keeps a domain id in a fixed buffer whose unused bytes are zero, and turns any bad input into
 * the invalid state instead of reporting an error.
 */
#include "platform/LonStack/LtDomain.h"

#include <cstring>

#include "platform/LonStack/impl/Hex.h"

namespace {
bool validLength(int length) { return length == 0 || length == 1 || length == 3 || length == 6; }
}  // namespace

LtDomain::LtDomain() : _length(0), _valid(false) { std::memset(_id, 0, sizeof _id); }

LtDomain::LtDomain(const uint8_t* id, int length) : LtDomain() { setDomain(id, length); }

// Clears the buffer first, so a shorter id leaves no bytes of a longer one behind. Null is
// accepted only with length 0, which gives the valid zero-length domain.
void LtDomain::setDomain(const uint8_t* id, int length) {
    std::memset(_id, 0, sizeof _id);
    if (!validLength(length) || (length > 0 && id == nullptr)) {
        _length = 0;
        _valid = false;
        return;
    }
    if (length > 0) std::memcpy(_id, id, static_cast<size_t>(length));
    _length = length;
    _valid = true;
}

void LtDomain::setZeroLength() {
    std::memset(_id, 0, sizeof _id);
    _length = 0;
    _valid = true;
}

void LtDomain::setInvalid() {
    std::memset(_id, 0, sizeof _id);
    _length = 0;
    _valid = false;
}

void LtDomain::get(uint8_t* id) const { std::memcpy(id, _id, sizeof _id); }

std::string LtDomain::toString() const {
    return _valid ? lonstack::impl::toHex(_id, static_cast<size_t>(_length)) : std::string();
}

// Validity is compared first, because an invalid domain and the zero-length one both store length
// 0 yet must differ.
bool LtDomain::operator==(const LtDomain& other) const {
    if (_valid != other._valid) {
        return false;
    }
    if (!_valid) {
        return true;
    }
    return _length == other._length && std::memcmp(_id, other._id, static_cast<size_t>(_length)) == 0;
}
