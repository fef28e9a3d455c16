/*
 * Passes requests from the MQTT library's callback to the router and turns exceptions on that way
 * into a logged false.
 */
#include "tesk/connector/MqttIn.h"

#include <exception>

#include "tesk/base/Logger.h"
#include "tesk/base/MessageRouter.h"
#include "tesk/driver/Request.h"

namespace tesk::connector {

MqttIn::MqttIn() : Task(10000) {}

MqttIn::~MqttIn() { stop(); }

bool MqttIn::send(driver::Request* request, int32_t timeoutMs, base::MessageQueue::MessagePrio prio) {
    if (request == nullptr) return false;
    base::MessageRouter* router = getMessageRouter();
    if (router == nullptr) {
        // The caller gives up the request with the call, even when false is returned, so without a
        // router it is deleted here.
        delete request;
        return false;
    }
    // The caller is the MQTT library's callback: nothing may escape into it.
    try {
        return router->send(request, timeoutMs, prio);
    } catch (const std::exception& e) {
        base::Logger::error("[MqttIn::send] exception: %s\n", e.what());
    } catch (...) {
        base::Logger::error("[MqttIn::send] unknown exception\n");
    }
    return false;
}

void MqttIn::process(base::Message&) {}

}  // namespace tesk::connector
