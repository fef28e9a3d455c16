#include "ZOV_driver/device/DeviceServiceTask.h"

#include "ZOV_driver/device/ServiceExchangeMessage.h"
#include "ZOV_driver/hostni/HostNI.h"
#include "ZOV_driver/support/CMutexLock.h"
#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"

namespace tesk::lon_driver {

using base::Logger;

ServiceExchangeMessage::~ServiceExchangeMessage() = default;

void ServiceExchangeMessage::run() {
    // The lock is held for the whole exchange, as a service command on the driver thread would.
    lon_ltip_config_server::CMutexLock guard;
    HostNI* ni = HostNI::getInstance(guard);
    if (ni == nullptr) {
        outcome = SO_NoInterface;
        return;
    }
    if (!addressable) {
        outcome = SO_NotAddressable;
        return;
    }
    if (!route.hasTarget()) {
        outcome = SO_NoTarget;
        return;
    }
    bool ok = false;
    switch (exchange) {
        case SX_QueryStatus:
            ok = route.queryStatus(*ni, status);
            if (domainOverNetwork && (domainStep == DS_TakeOver || (domainStep == DS_Check && ok)))
                domainRead = route.queryDomain(*ni, 0, domain);
            break;
        case SX_ClearStatus: ok = route.clearStatus(*ni); break;
        case SX_QueryDomain: ok = route.queryDomain(*ni, 0, domain); break;
        case SX_Wink: ok = route.wink(*ni); break;
    }
    outcome = ok ? SO_Answered : SO_Failed;
}

DeviceServiceTask::~DeviceServiceTask() { stop(); }

void DeviceServiceTask::process(base::Message& message) {
    auto* request = dynamic_cast<ServiceExchangeMessage*>(&message);
    if (request == nullptr) {
        if (Logger::isEnabled(Logger::WARN)) Logger::warning("[DeviceServiceTask::process] unknown message received\n");
        return;
    }
    request->run();
    base::MessageQueue* queue = _replyQueue.load();
    if (queue == nullptr) return;
    // The queue owns the outcome, also when the send fails.
    (void)queue->send(new ServiceExchangeMessage(std::move(*request)), base::MessageQueue::msg_timeout_default,
                      base::MessageQueue::normal);
}

}  // namespace tesk::lon_driver
