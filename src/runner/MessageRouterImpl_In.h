#pragma once
#include "tesk/base/MessageRouter.h"

namespace tesk::base {
class Task;
}

namespace tesk::runner {

// The router of the in, out and database tasks: delivers everything to the driver's queue.
// Runs on the sender's thread; holds no lock of its own.
class MessageRouterImpl_In : public base::MessageRouter {
public:
    MessageRouterImpl_In() = default;
    ~MessageRouterImpl_In() override;

    // Not owned; set once before the tasks start.
    void setDriver(base::Task* driver) { _driver = driver; }
    base::Task* getDriver() const { return _driver; }

    // Into the driver's queue with the timeout and priority; the queue owns the message from
    // here on. The queue's result: false when it dropped the message (or without driver, when
    // the message is deleted).
    bool send(base::Message* message, int32_t timeoutMs, base::MessageQueue::MessagePrio prio) override;
    // Messages ever sent into the driver's queue; 0 without driver.
    int64_t getMessageCount() override;

private:
    base::Task* _driver = nullptr;
};

}  // namespace tesk::runner
