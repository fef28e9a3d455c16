#pragma once
#include <cstdint>

#include "ZOV_driver/lon/LonDriverMessage.h"
#include "ZOV_driver/lon/NeuronId.h"

namespace tesk::lon_driver {

// Asks the commissioning task to set a device's application online or offline.
class DeviceApplicationStateMessage : public LonDriverMessage {
public:
    DeviceApplicationStateMessage() : LonDriverMessage(K_DeviceApplicationState) {}

    bool online = true;
    bool authenticated = false;
    bool router = false;
    NeuronId neuronId;
    int32_t transactionTimer = 0;
    int32_t retryCount = 0;
    int32_t offlineDelay = 0;
};

}  // namespace tesk::lon_driver
