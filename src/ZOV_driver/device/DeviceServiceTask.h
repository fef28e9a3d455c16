#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "ZOV_driver/device/LonExchange.h"
#include "tesk/base/Message.h"
#include "tesk/base/Task.h"

namespace tesk::base {
class MessageQueue;
}

namespace tesk::lon_driver {

// A LON exchange on its way to a service task and back, with the task it ran on (its index
// and the start of the scheduler's tasks it belongs to).
class LonExchangeMessage : public base::Message {
public:
    LonExchangeMessage(std::unique_ptr<LonExchange> exchange, int32_t task, uint32_t epoch)
        : exchange(std::move(exchange)), task(task), epoch(epoch) {}
    ~LonExchangeMessage() override;

    std::unique_ptr<LonExchange> exchange;
    int32_t task;
    uint32_t epoch;
};

// A task "ServiceTask": carries out LON exchanges (the requests of a device's service command,
// status, domain, channel id, location, version and the other checks, a scan step) through the
// host network interface one after another, and posts each exchange back to the reply queue
// with its outcome. It keeps those waits off the driver thread, and apart from the commissioning
// task, which may hold a long download. The driver runs a few of them (LonExchanges).
class DeviceServiceTask : public base::Task {
public:
    DeviceServiceTask() : base::Task(10000) {}
    ~DeviceServiceTask() override;
    DeviceServiceTask(const DeviceServiceTask&) = delete;
    DeviceServiceTask& operator=(const DeviceServiceTask&) = delete;

    // Where the outcomes go (not owned; null: they are dropped). Set before start and cleared
    // before the queue's owner goes.
    void setReplyQueue(base::MessageQueue* queue) { _replyQueue.store(queue); }

protected:
    // A LonExchangeMessage runs and goes back; anything else is logged and dropped.
    void process(base::Message& message) override;

private:
    std::atomic<base::MessageQueue*> _replyQueue{nullptr};
};

}  // namespace tesk::lon_driver
