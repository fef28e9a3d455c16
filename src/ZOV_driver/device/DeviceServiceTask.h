#pragma once
#include <atomic>

#include "tesk/base/Task.h"

namespace tesk::base {
class MessageQueue;
}

namespace tesk::lon_driver {

// The task "ServiceTask": carries out the LON exchanges of the devices' service commands
// (status, clear status, domain, wink) through the host network interface one after another,
// and posts each exchange back to the reply queue with its outcome. It keeps those waits off
// the driver thread, and apart from the commissioning task, which may hold a long download.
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
    // A ServiceExchangeMessage runs and goes back; anything else is logged and dropped.
    void process(base::Message& message) override;

private:
    std::atomic<base::MessageQueue*> _replyQueue{nullptr};
};

}  // namespace tesk::lon_driver
