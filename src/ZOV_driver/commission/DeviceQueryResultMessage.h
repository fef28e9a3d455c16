#pragma once
#include <cstdint>

#include "ZOV_driver/binding/AddressConfigTable.h"
#include "ZOV_driver/lon/LonDriverMessage.h"
#include "ZOV_driver/lon/NeuronId.h"
#include "ZOV_driver/binding/NvConfigTable.h"

namespace tesk::lon_driver {

// Result of reading a device's binding tables: both tables as far as they were read.
class DeviceQueryResultMessage : public LonDriverMessage {
public:
    DeviceQueryResultMessage(bool result, const NeuronId& neuronId)
        : LonDriverMessage(K_DeviceQueryResult), result(result), neuronId(neuronId) {}

    bool result;
    NeuronId neuronId;
    NvConfigTable nvConfigTable;
    AddressConfigTable addressTable;
};

}  // namespace tesk::lon_driver
