#pragma once
#include <cstdint>

#include "ZOV_driver/lon/LonDriverMessage.h"
#include "ZOV_driver/lon/NeuronId.h"

namespace tesk::lon_driver {

// Asks the commissioning task for a device's status.
class DeviceQueryStatusMessage : public LonDriverMessage {
public:
    DeviceQueryStatusMessage() : LonDriverMessage(K_DeviceQueryStatus) {}

    int64_t deviceId = 0;
    NeuronId neuronId;
    int32_t subnet = 0;
    int32_t node = 0;
    int32_t transactionTimer = 0;
    int32_t retryCount = 0;
    bool farSide = false;
    bool ownDomain = false;
    // The device's own status check, not a command the platform asked for: it waits behind those.
    bool ownCheck = false;
};

}  // namespace tesk::lon_driver
