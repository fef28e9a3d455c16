#pragma once
#include <cstdint>

#include "tesk/base/MessageQueue.h"

namespace tesk::base {

class Message;

// Where a task sends outward without knowing its receiver. The host program implements it and
// sets it on the tasks before they start; tasks keep a non-owning pointer.
class MessageRouter {
public:
    MessageRouter() = default;
    MessageRouter(const MessageRouter&) = default;
    MessageRouter& operator=(const MessageRouter&) = default;
    virtual ~MessageRouter();

    // Passes the message on; the router (or its destination) owns it from this call on, also
    // when the result is false. True when the destination took it.
    virtual bool send(Message* message, int32_t timeoutMs, MessageQueue::MessagePrio prio) = 0;
    // Number of messages handed to the router's destination so far.
    virtual int64_t getMessageCount() = 0;
};

}  // namespace tesk::base
