#include "ZOV_driver/device/DeviceServiceTask.h"

#include <exception>

#include "ZOV_driver/device/LonExchanges.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"

namespace tesk::lon_driver {

using base::Logger;

LonExchangeMessage::~LonExchangeMessage() = default;

DeviceServiceTask::~DeviceServiceTask() { stop(); }

void DeviceServiceTask::process(base::Message& message) {
    auto* request = dynamic_cast<LonExchangeMessage*>(&message);
    if (request == nullptr || !request->exchange) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[DeviceServiceTask::process] unknown message received\n");
        return;
    }
    // An exchange that fails here still goes back, with the outcome it has: its owner waits for it.
    HostNI::PacedSends paced;
    try {
        LonExchanges::runExchange(*request->exchange);
    } catch (const std::exception& e) {
        Logger::error("[DeviceServiceTask::process] exchange failed: %s\n", e.what());
    } catch (...) {
        Logger::error("[DeviceServiceTask::process] exchange failed\n");
    }
    base::MessageQueue* queue = _replyQueue.load();
    if (queue == nullptr) return;
    // The queue owns the outcome, also when the send fails.
    if (!queue->send(new LonExchangeMessage(std::move(request->exchange), request->task, request->epoch),
                     base::MessageQueue::msg_timeout_default, base::MessageQueue::normal))
        Logger::error("[DeviceServiceTask::process] outcome not handed back\n");
}

}  // namespace tesk::lon_driver
