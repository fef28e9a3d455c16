/*
 * Keeps the configuration structure as its raw bytes, so block copies and the field accessors work
 * on one image and need no conversion. Both block copies take their range from clampCount.
 */
#include "platform/LonStack/LtConfigData.h"

#include <cstring>

#include "platform/LonStack/LtTypes.h"

namespace {
// Returns 0 for a negative length or an offset outside the image.
int clampCount(int offset, int length, int size) {
    if (offset < 0 || offset >= size || length < 0) {
        return 0;
    }
    const int available = size - offset;
    // With size 64, offset 60 and length 10 give 4, as does length 0.
    return (length == 0 || length > available) ? available : length;
}
}  // namespace

LtConfigData::LtConfigData() { std::memset(_image, 0, sizeof _image); }

int LtConfigData::toLonTalk(uint8_t* data, int offset, int length) const {
    const int count = data != nullptr ? clampCount(offset, length, SIZE) : 0;
    if (count > 0) {
        std::memcpy(data, _image + offset, static_cast<size_t>(count));
    }
    return count;
}

int LtConfigData::fromLonTalk(const uint8_t* data, int offset, int length) {
    const int count = clampCount(offset, length, SIZE);
    if (data != nullptr && count > 0) {
        std::memcpy(_image + offset, data, static_cast<size_t>(count));
    }
    return data != nullptr ? count : 0;
}

void LtConfigData::setChannelId(int id) {
    // High byte first whatever the host's byte order: 0x1234 is stored as 12 34.
    _image[0] = static_cast<uint8_t>((id >> 8) & 0xFF);
    _image[1] = static_cast<uint8_t>(id & 0xFF);
}

void LtConfigData::getCommParams(uint8_t* params) const {
    std::memcpy(params, _image + COMM_PARAMS, LT_COMM_PARAMS_LENGTH);
}

void LtConfigData::setCommParams(const uint8_t* params) {
    std::memcpy(_image + COMM_PARAMS, params, LT_COMM_PARAMS_LENGTH);
}
