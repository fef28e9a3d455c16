/*
 * Stores the values of a network variable and implements the sending calls of LtNetworkVariable.
 * Each array element has its own buffer, allocated at the maximum length, while one current length
 * shared by all elements limits what is read and written. The variable's own mutex guards that
 * length and the buffers. Sending goes through a weak link to the node's core, which NodeDef sets
 * when it takes the variable and clears on removal.
 */
#include "platform/LonStack/NdNetworkVariable.h"

#include <algorithm>

#include "platform/LonStack/LtNetworkVariable.h"
#include "platform/LonStack/impl/StackCore.h"

// A length out of range is clamped, not refused: 0 becomes 1 and 300 becomes 228. The buffers are
// sized from _maxLength and _arrayCount, so those members must stay declared before _values.
NdNetworkVariable::NdNetworkVariable(int length, int type, int arrayCount, bool output, const char* name,
                                     const char* selfDoc, int avgRate, int maxRate, unsigned int flags)
    : _index(-1), _maxLength(std::clamp(length, 1, static_cast<int>(LT_MAX_NV_LENGTH))), _length(_maxLength),
      _type(type), _arrayCount(arrayCount > 1 ? arrayCount : 1), _output(output || (flags & NV_SD_OUTPUT) != 0),
      _name(name != nullptr ? name : ""), _selfDoc(selfDoc != nullptr ? selfDoc : ""), _avgRate(avgRate),
      _maxRate(maxRate), _flags(flags),
      _values(static_cast<size_t>(_arrayCount), std::vector<uint8_t>(static_cast<size_t>(_maxLength), 0)) {}

int NdNetworkVariable::getLength() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _length;
}

LtErrorType NdNetworkVariable::setLength(int length) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (length < 1 || length > _maxLength) {
        return LT_INVALID_NV_LENGTH;
    }
    // The stored bytes are not touched, so shortening and then lengthening again brings the old
    // tail back unless setData ran in between.
    _length = length;
    return LT_NO_ERROR;
}

int NdNetworkVariable::getData(uint8_t* data, int size, int arrayIndex) const {
    std::lock_guard<std::mutex> lock(_mutex);
    if (data == nullptr || arrayIndex < 0 || arrayIndex >= _arrayCount || size <= 0) {
        return 0;
    }
    const int count = std::min(size, _length);
    std::copy_n(_values[static_cast<size_t>(arrayIndex)].begin(), count, data);
    return count;
}

std::vector<uint8_t> NdNetworkVariable::getValue(int arrayIndex) const {
    std::lock_guard<std::mutex> lock(_mutex);
    if (arrayIndex < 0 || arrayIndex >= _arrayCount) {
        return {};
    }
    const auto& value = _values[static_cast<size_t>(arrayIndex)];
    // Stays inside the buffer because setLength never lets _length exceed _maxLength.
    return std::vector<uint8_t>(value.begin(), value.begin() + _length);
}

bool NdNetworkVariable::setData(const uint8_t* data, int length, int arrayIndex) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (data == nullptr || length < 0 || arrayIndex < 0 || arrayIndex >= _arrayCount) {
        return false;
    }
    auto& value = _values[static_cast<size_t>(arrayIndex)];
    // Clears the whole buffer, including bytes past the current length. With a current length of
    // 4, writing 01 02 stores 01 02 00 00, and writing six bytes keeps the first four.
    std::fill(value.begin(), value.end(), 0);
    std::copy_n(data, std::min(length, _length), value.begin());
    return true;
}

LtErrorType LtNetworkVariable::propagate(int arrayIndex) {
    // Holding the locked pointer keeps the core alive during the send; it is null when no node has
    // the variable.
    auto core = _core.lock();
    return core ? core->sendNv(this, arrayIndex, false) : LT_NOT_REGISTERED;
}

LtErrorType LtNetworkVariable::poll(int arrayIndex) {
    auto core = _core.lock();
    if (!core) {
        return LT_NOT_REGISTERED;
    }
    return core->sendNv(this, arrayIndex, true);
}

bool LtNetworkVariable::isBound(int arrayIndex) const {
    auto core = _core.lock();
    if (!core || arrayIndex < 0 || arrayIndex >= getArrayCount() || getIndex() < 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(core->mutex);
    // Each element has its own configuration entry: element 2 of an array at index 10 uses entry
    // 12.
    const size_t index = static_cast<size_t>(getIndex() + arrayIndex);
    return index < core->node.nvConfigs.size() && core->node.nvConfigs[index].isBound();
}
