#pragma once
#include <cstdint>

#include "tesk/base/MessageQueue.h"
#include "tesk/base/Task.h"

namespace tesk::driver {
class Request;
}

namespace tesk::connector {

// The in task of the MQTT modes. The MQTT client's own thread hands incoming requests to send,
// which passes them straight to the task's router (towards the driver); the task's queue and
// thread stay idle.
class MqttIn : public base::Task {
public:
    MqttIn();
    ~MqttIn() override;

    // Hands the request to the router with the timeout and priority. The request belongs to the
    // router from the call on; without router it is deleted. False for a null request, without
    // router, when the router refuses it, or when the router failed with an exception (logged).
    // From any thread.
    [[nodiscard]] bool send(driver::Request* request, int32_t timeoutMs, base::MessageQueue::MessagePrio prio);

protected:
    // Nothing reaches this queue but the wake-up of stop.
    void process(base::Message& message) override;
};

}  // namespace tesk::connector
