#pragma once
#include <cstdint>

#include "ZOV_driver/LonDriverMessage.h"
#include "ZOV_driver/NeuronId.h"

namespace tesk::lon_driver {

// Result of reading a device's binding tables. The NV configuration table and binding data
// belong to the device's binding code, which adds them here when it exists.
class DeviceQueryResultMessage : public LonDriverMessage {
public:
    DeviceQueryResultMessage(bool result, const NeuronId& neuronId)
        : LonDriverMessage(K_DeviceQueryResult), result(result), neuronId(neuronId) {}

    bool result;
    NeuronId neuronId;
};

}  // namespace tesk::lon_driver
