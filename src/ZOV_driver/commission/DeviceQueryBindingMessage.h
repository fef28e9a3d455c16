#pragma once
#include <cstdint>
#include <string>

#include "ZOV_driver/lon/LonDriverMessage.h"
#include "ZOV_driver/lon/NeuronId.h"


namespace tesk::lon_driver {

// Asks the commissioning task to read a device's address and NV configuration tables.
class DeviceQueryBindingMessage : public LonDriverMessage {
public:
    DeviceQueryBindingMessage() : LonDriverMessage(K_DeviceQueryBinding) {}

    bool expanded = false;
    NeuronId neuronId;
    int32_t transactionTimer = 0;
    int32_t retryCount = 0;
    int32_t offlineDelay = 0;
    int32_t addressCount = 0;
    int32_t nvCount = 0;
    int32_t aliasCount = 0;
};

}  // namespace tesk::lon_driver
