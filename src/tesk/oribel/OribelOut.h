#pragma once
#include "tesk/connector/MqttOut.h"

namespace tesk::oribel {

// The out task of the MQTT-Oribel mode. Only REST requests are published there, and a DELETE
// leaves as a PUT of the same URL and body; any other request is dropped.
class OribelOut : public connector::MqttOut {
public:
    OribelOut();
    ~OribelOut() override;

protected:
    void processRequest(driver::Request& request) override;
};

}  // namespace tesk::oribel
