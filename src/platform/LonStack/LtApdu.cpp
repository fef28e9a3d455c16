/*
 * Holds the message code and a fixed data buffer, with copies in and out cut to what fits. The
 * length marks the end of the furthest write, and reading stops there.
 */
#include "platform/LonStack/LtApdu.h"

#include <cstring>

LtApdu::LtApdu() : _code(0), _length(0) { std::memset(_data, 0, sizeof _data); }

int LtApdu::getData(uint8_t* data, int offset, int length) const {
    if (data == nullptr || offset < 0 || offset >= _length || length <= 0) {
        return 0;
    }
    // With 10 bytes held, offset 8 and length 5 copy 2.
    const int count = length < _length - offset ? length : _length - offset;
    std::memcpy(data, _data + offset, static_cast<size_t>(count));
    return count;
}

void LtApdu::setData(const uint8_t* data, int length) {
    // Resetting the length first makes null or empty input leave no data.
    _length = 0;
    setData(data, 0, length);
}

void LtApdu::setData(const uint8_t* data, int offset, int length) {
    if (offset < 0 || offset >= LT_MAX_APDU_DATA || length <= 0 || data == nullptr) {
        return;
    }
    const int count = length < LT_MAX_APDU_DATA - offset ? length : LT_MAX_APDU_DATA - offset;
    std::memcpy(_data + offset, data, static_cast<size_t>(count));
    if (offset + count > _length) {
        _length = offset + count;
    }
}
