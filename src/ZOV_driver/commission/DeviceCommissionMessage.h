/*
 * Carries what the commissioning task needs for one plain device: how to reach it, its new address
 * and channel, and its binding tables.
 */
#pragma once
#include <cstdint>
#include <string>

#include "ZOV_driver/lon/LonDriverMessage.h"
#include "ZOV_driver/lon/NeuronId.h"
#include "ZOV_driver/binding/DeviceBindingTables.h"
#include "ZOV_driver/lon/DomainId.h"

namespace tesk::lon_driver {

// Asks the commissioning task to (de)commission a plain device.
class DeviceCommissionMessage : public LonDriverMessage {
public:
    DeviceCommissionMessage() : LonDriverMessage(K_DeviceCommission) {}

    bool commission = true;
    bool local = false;
    bool expanded = false;
    bool authenticated = false;
    int32_t transactionTimer = 0;
    int32_t retryCount = 0;
    NeuronId neuronId;
    int32_t subnet = 0;
    int32_t node = 0;
    DomainId domain;
    // Must equal the eight bytes read from the device, or commissioning fails.
    uint8_t programId[8] = {};
    uint16_t channelId = 0;
    DeviceBindingTables tables;
};

}  // namespace tesk::lon_driver
