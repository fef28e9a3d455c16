#pragma once
#include <cstdint>
#include <string>

#include "ZOV_driver/lon/LonDriverMessage.h"
#include "ZOV_driver/lon/NeuronId.h"


namespace tesk::lon_driver {

// Asks the commissioning task to download an application image into a device.
class DeviceApplicationDownloadMessage : public LonDriverMessage {
public:
    DeviceApplicationDownloadMessage() : LonDriverMessage(K_DeviceApplicationDownload) {}

    bool authenticated = false;
    NeuronId neuronId;
    std::string path;
    int32_t transactionTimer = 0;
    int32_t retryCount = 0;
    int32_t offlineDelay = 0;
};

}  // namespace tesk::lon_driver
