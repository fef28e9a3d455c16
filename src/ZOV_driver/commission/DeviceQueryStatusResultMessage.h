#pragma once
#include <cstdint>

#include "ZOV_driver/lon/LonDriverMessage.h"
#include "tesk/base/Buffer.h"

namespace tesk::lon_driver {

// Result of a query-status request: the 40-byte status response and its node state.
class DeviceQueryStatusResultMessage : public LonDriverMessage {
public:
    explicit DeviceQueryStatusResultMessage(int64_t deviceId) : LonDriverMessage(K_DeviceQueryStatusResult), deviceId(deviceId) {}

    int64_t deviceId;
    base::Buffer status{40};
    int32_t nodeState = -1;
    int32_t subnetChannelId = -1;
    bool success = false;
};

}  // namespace tesk::lon_driver
