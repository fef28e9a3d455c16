#pragma once
#include <cstdint>

#include "ZOV_driver/lon/LonDriverMessage.h"

namespace tesk::lon_driver {

// The device refused an update by NV index.
class DpFailUpdateMessage : public LonDriverMessage {
public:
    explicit DpFailUpdateMessage(int32_t transactionId) : LonDriverMessage(K_DpFailUpdate), transactionId(transactionId) {}

    int32_t transactionId;
};

}  // namespace tesk::lon_driver
