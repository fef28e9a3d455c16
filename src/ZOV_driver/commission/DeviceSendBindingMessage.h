/*
 * A plain request record: the sender fills in the public fields, and the kind given to the base
 * class tells the receiver which message it holds.
 */
#pragma once
#include <cstdint>
#include <string>

#include "ZOV_driver/lon/LonDriverMessage.h"
#include "ZOV_driver/lon/NeuronId.h"
#include "ZOV_driver/binding/DeviceBindingTables.h"

namespace tesk::lon_driver {

// Asks the commissioning task to write a device's binding tables.
class DeviceSendBindingMessage : public LonDriverMessage {
public:
    DeviceSendBindingMessage() : LonDriverMessage(K_DeviceSendBinding) {}

    // A request whose sender leaves this alone asks for commissioning.
    bool commission = true;
    bool expanded = false;
    bool authenticated = false;
    int32_t transactionTimer = 0;
    int32_t retryCount = 0;
    NeuronId neuronId;
    int32_t subnet = 0;
    int32_t node = 0;
    DeviceBindingTables tables;
};

}  // namespace tesk::lon_driver
