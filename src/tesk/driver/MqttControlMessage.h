#pragma once
#include <cstdint>

#include "tesk/base/Message.h"

namespace tesk::driver {

// The publish window that the state command "setMqttMinMaxMsgCount" asks for: the driver sends
// it through its router, and the host program's MQTT client throttles the driver while more
// than max publications are unconfirmed, until fewer than min remain. The out task ignores it.
class MqttControlMessage : public base::Message {
public:
    MqttControlMessage() = default;
    MqttControlMessage(int32_t minCount, int32_t maxCount) : min(minCount), max(maxCount) {}
    ~MqttControlMessage() override;

    int32_t min = 0;
    int32_t max = 0;
};

}  // namespace tesk::driver
