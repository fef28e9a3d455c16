#pragma once
#include <cstdint>

#include "ZOV_driver/lon/LonDriverMessage.h"

namespace tesk::lon_driver {

// A device document asks the driver to delete it (after its current step).
class DevDeleteMessage : public LonDriverMessage {
public:
    explicit DevDeleteMessage(int64_t deviceId) : LonDriverMessage(K_DevDelete), deviceId(deviceId) {}

    int64_t deviceId;
};

}  // namespace tesk::lon_driver
