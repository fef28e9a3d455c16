/*
 * Passes each message to the driver's queue and returns that queue's answer. A message that finds
 * no driver or no queue is deleted here, so the sender gives it up with the call whatever the
 * result.
 */
#include "runner/MessageRouterImpl_In.h"

#include "tesk/base/Logger.h"
#include "tesk/base/Message.h"
#include "tesk/base/Task.h"

namespace tesk::runner {

using base::Logger;

MessageRouterImpl_In::~MessageRouterImpl_In() = default;

bool MessageRouterImpl_In::send(base::Message* message, int32_t timeoutMs, base::MessageQueue::MessagePrio prio) {
    if (_driver == nullptr || _driver->getMessageQueue() == nullptr) {
        delete message;
        return false;
    }
    base::MessageQueue* queue = _driver->getMessageQueue();
    if (Logger::isEnabled(Logger::TRACE))
        Logger::trace("MessageRouterImpl_In::send MsgQueue: %p\n", static_cast<void*>(queue));
    // The message may already be handled and gone when this returns, so nothing may use it
    // afterwards.
    return queue->send(message, timeoutMs, prio);
}

int64_t MessageRouterImpl_In::getMessageCount() {
    if (_driver == nullptr || _driver->getMessageQueue() == nullptr) return 0;
    return static_cast<int64_t>(_driver->getMessageQueue()->getStatistics(false).sentTotal);
}

}  // namespace tesk::runner
