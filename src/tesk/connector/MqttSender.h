#pragma once
#include <cstdint>

namespace tesk::driver {
class Request;
}

namespace tesk::connector {

// What the MQTT out task publishes through; the host program's MQTT client implements it.
class MqttSender {
public:
    MqttSender() = default;
    MqttSender(const MqttSender&) = default;
    MqttSender& operator=(const MqttSender&) = default;
    virtual ~MqttSender();

    // Publishes the request (its content and topic come from the request itself). The caller
    // keeps the request. 0: sent, or nothing to send; any other value is the MQTT library's
    // failure code.
    [[nodiscard]] virtual int32_t send(driver::Request* request) = 0;
};

}  // namespace tesk::connector
