#pragma once
#include <cstdint>
#include <cstring>

#include "ZOV_driver/lon/LonDriverMessage.h"

namespace tesk::lon_driver {

// One outgoing explicit-message record (UCPTmsgOut, 255 bytes) for the explicit-messaging
// task, copied from the record it is built from.
class ExplicitLonMsgOut : public LonDriverMessage {
public:
    static constexpr unsigned kSize = 255;

    explicit ExplicitLonMsgOut(const uint8_t* source) : LonDriverMessage(K_ExplicitLonMsgOut) {
        std::memcpy(record, source, kSize);
    }

    uint8_t record[kSize];
};

}  // namespace tesk::lon_driver
