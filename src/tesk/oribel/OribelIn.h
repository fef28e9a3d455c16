#pragma once
#include "tesk/connector/MqttIn.h"

namespace tesk::oribel {

// The in task of the MQTT-Oribel mode; it behaves as the MQTT in task.
class OribelIn : public connector::MqttIn {
public:
    OribelIn();
    ~OribelIn() override;
};

}  // namespace tesk::oribel
