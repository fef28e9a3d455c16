#pragma once
#include <cstdint>

#include "ZOV_driver/lon/LonDriverMessage.h"

namespace tesk::lon_driver {

// The selector of a datapoint's network variable as the device reported it.
class DpCfgChangeMessage : public LonDriverMessage {
public:
    DpCfgChangeMessage(int64_t dpId, int32_t nvIndex, int32_t selector)
        : LonDriverMessage(K_DpCfgChange), dpId(dpId), nvIndex(nvIndex), selector(selector) {}

    int64_t dpId;
    int32_t nvIndex = -1;
    int32_t selector = -1;
};

}  // namespace tesk::lon_driver
