#pragma once

namespace tesk::base {

// Polymorphic base of every object that crosses from one task to another. Messages are
// created with new by their sender and deleted through this destructor by their last owner
// (the queue record while queued, then the receiving task). All deliverables share one heap.
class Message {
public:
    Message() = default;
    Message(const Message&) = default;
    Message& operator=(const Message&) = default;
    virtual ~Message();
};

}  // namespace tesk::base
