/*
 * Keeps callers apart from the concrete queue class: the factory picks it, and sending a bare
 * message ends in its virtual record overload.
 */
#include "tesk/base/MessageQueue.h"

#include "tesk/base/MessageQueueImpl.h"
#include "tesk/base/StaticMessage.h"

namespace tesk::base {

MessageQueue::OverflowHandler::~OverflowHandler() = default;

MessageQueue::~MessageQueue() = default;

MessageQueue* MessageQueue::create(uint32_t capacityPerPrio) { return new MessageQueueImpl(capacityPerPrio); }

const std::string& MessageQueue::toString(MessagePrio prio) {
    // Function-local statics: built once, safely under concurrent first calls.
    static const std::string texts[] = {"prio low",   "prio normal",   "prio high",
                                        "prio timer", "prio syncResp", "prio not defined"};
    // Negative values become huge when unsigned, so the single comparison below sends both -1 and
    // 5 to the last text.
    const uint32_t index = static_cast<uint32_t>(prio);
    return texts[index < PRIO_COUNT ? index : PRIO_COUNT];
}

bool MessageQueue::send(Message* message, int32_t timeoutMs, MessagePrio prio) {
    // No cleanup on false: the refused record is already deleted.
    return send(new StaticMessage(message), timeoutMs, prio);
}

}  // namespace tesk::base
