/*
 * Reads and writes the raw image, either as byte ranges or through typed accessors at fixed
 * offsets. Both work on the same bytes, so a range copied in by fromLonTalk shows at once in the
 * ids and flags. The range copies share clampCount, which keeps them inside the image.
 */
#include "platform/LonStack/LtReadOnlyData.h"

#include <cstring>

namespace {
// Bytes that may be copied from `offset`. With size 41 and offset 38, length 10 and length 0 both
// give 3; offset 41 or a negative length gives 0.
int clampCount(int offset, int length, int size) {
    if (offset < 0 || offset >= size || length < 0) {
        return 0;
    }
    const int available = size - offset;
    return (length == 0 || length > available) ? available : length;
}
}  // namespace

LtReadOnlyData::LtReadOnlyData() { std::memset(_image, 0, sizeof _image); }

void LtReadOnlyData::fromLonTalk(int offset, int length, const uint8_t* data) {
    const int count = clampCount(offset, length, SIZE);
    if (data != nullptr && count > 0) {
        std::memcpy(_image + offset, data, static_cast<size_t>(count));
    }
}

int LtReadOnlyData::toLonTalk(uint8_t* data, int offset, int length) const {
    const int count = data != nullptr ? clampCount(offset, length, SIZE) : 0;
    if (count > 0) {
        std::memcpy(data, _image + offset, static_cast<size_t>(count));
    }
    return count;
}

void LtReadOnlyData::getUniqueId(LtUniqueId& id) const { id.set(_image + UNIQUE_ID); }

LtUniqueId LtReadOnlyData::getUniqueId() const { return LtUniqueId(_image + UNIQUE_ID); }

void LtReadOnlyData::setUniqueId(const LtUniqueId& id) { id.getData(_image + UNIQUE_ID); }

void LtReadOnlyData::getProgramId(LtProgramId& id) const { id.set(_image + PROGRAM_ID); }

void LtReadOnlyData::setProgramId(const LtProgramId& id) { id.getData(_image + PROGRAM_ID); }

void LtReadOnlyData::setReadWriteProtect(bool on) {
    // Changes bit 7 only; the other flag bits keep their values.
    _image[FLAGS] = static_cast<uint8_t>(on ? (_image[FLAGS] | 0x80) : (_image[FLAGS] & 0x7F));
}
