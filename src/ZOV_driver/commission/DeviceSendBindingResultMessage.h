/*
 * A plain result record whose constructor sets every field; the text may be left out and is then
 * empty, so a result without an explanation needs two arguments.
 */
#pragma once
#include <cstdint>
#include <string>

#include "ZOV_driver/lon/LonDriverMessage.h"
#include "ZOV_driver/lon/NeuronId.h"

namespace tesk::lon_driver {

// Result of sending binding tables to a device.
class DeviceSendBindingResultMessage : public LonDriverMessage {
public:
    DeviceSendBindingResultMessage(bool result, const NeuronId& neuronId, const std::string& text = std::string())
        : LonDriverMessage(K_DeviceSendBindingResult), result(result), neuronId(neuronId), text(text) {}

    bool result;
    NeuronId neuronId;
    std::string text;
};

}  // namespace tesk::lon_driver
