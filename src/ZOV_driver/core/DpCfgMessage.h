#pragma once
#include <cstdint>
#include <string>

#include "ZOV_driver/lon/LonDriverMessage.h"
#include "ZOV_driver/lon/NeuronId.h"

namespace tesk::lon_driver {

// A network variable of the driver's own host node was added or deleted.
class DpCfgMessage : public LonDriverMessage {
public:
    DpCfgMessage() : LonDriverMessage(K_DpCfg) {}

    int64_t dpId = 0;
    bool add = false;
    std::string name;
    std::string typeName;
    int32_t length = 0;
    int32_t snvtIndex = 0;
    int32_t nvIndex = -1;
    bool config = false;
    bool plain = true;
    NeuronId hostNeuronId;
    int32_t direction = 3;
};

}  // namespace tesk::lon_driver
