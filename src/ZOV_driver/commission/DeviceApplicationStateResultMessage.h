/*
 * Carries the outcome of an application online or offline switch from the commissioning task to
 * the driver, with an error text when it failed.
 */
#pragma once
#include <cstdint>
#include <string>

#include "ZOV_driver/lon/LonDriverMessage.h"
#include "ZOV_driver/lon/NeuronId.h"

namespace tesk::lon_driver {

// Result of an application state change.
class DeviceApplicationStateResultMessage : public LonDriverMessage {
public:
    DeviceApplicationStateResultMessage(bool result, bool router, const NeuronId& neuronId, int32_t nodeState = -1,
                                        const std::string& error = std::string())
        : LonDriverMessage(K_DeviceApplicationStateResult), result(result), router(router), neuronId(neuronId),
          nodeState(nodeState), error(error) {}

    bool result;
    bool router;
    NeuronId neuronId;
    // Last state the device reported, also after a failed change; -1 if it never answered.
    int32_t nodeState = -1;
    std::string error;
};

}  // namespace tesk::lon_driver
