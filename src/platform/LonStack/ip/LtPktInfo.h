#pragma once
#include <cstdint>
#include <vector>

#include "platform/LonStack/ip/LtMsgRef.h"

// One outgoing datagram of an IP link with its bytes; a link that sent it releases it.
class LtPktInfo : public LtMsgRef {
public:
    LtPktInfo(const uint8_t* data, int length) : _data(data, data + (length > 0 ? length : 0)) {}
    const uint8_t* data() const { return _data.data(); }
    int length() const { return static_cast<int>(_data.size()); }

private:
    std::vector<uint8_t> _data;
};
