#pragma once
#include <cstdint>

#include "ZOV_driver/lon/LonDriverMessage.h"
#include "ZOV_driver/lon/NeuronId.h"
#include "tesk/base/Buffer.h"

namespace tesk::lon_driver {

// A region of a configuration-property file that the host node received.
class FTPreceivedMessage : public LonDriverMessage {
public:
    FTPreceivedMessage() : LonDriverMessage(K_FTPreceived) {}

    NeuronId hostNeuronId;
    base::Buffer data;
    int32_t fileIndex = -1;
    int32_t offset = 0;
};

}  // namespace tesk::lon_driver
