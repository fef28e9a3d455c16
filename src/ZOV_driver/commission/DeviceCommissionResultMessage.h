/*
 * Carries the outcome of commissioning or decommissioning a plain device back to the driver,
 * marked with the direction that was asked for.
 */
#pragma once
#include <cstdint>
#include <string>

#include "ZOV_driver/lon/LonDriverMessage.h"
#include "ZOV_driver/lon/NeuronId.h"

namespace tesk::lon_driver {

// Result of a (de)commission request of the commission task.
class DeviceCommissionResultMessage : public LonDriverMessage {
public:
    DeviceCommissionResultMessage(bool commission, bool result, const NeuronId& neuronId, int32_t nodeState = -1,
                                  const std::string& error = std::string())
        : LonDriverMessage(K_DeviceCommissionResult), commission(commission), result(result), neuronId(neuronId),
          nodeState(nodeState), error(error) {}

    bool commission;
    bool result;
    NeuronId neuronId;
    // Valid only with result true; a failure carries -1 and the error text.
    int32_t nodeState = -1;
    std::string error;
};

}  // namespace tesk::lon_driver
