#pragma once
#include <atomic>

#include "tesk/base/Task.h"

namespace tesk::base {
class MessageQueue;
}

namespace tesk::lon_driver {

// The task "CommissionTask" that runs the devices' commissioning, binding, application and
// status requests and answers the driver with result messages. The requests themselves belong
// to the commissioning code; this task takes them and drops what it cannot handle yet.
class DeviceCommissionTask : public base::Task {
public:
    DeviceCommissionTask() : base::Task(10000) {}
    ~DeviceCommissionTask() override;

    // The queue of the result messages (not owned).
    static void setDriverQueue(base::MessageQueue* queue) { s_driverQueue.store(queue); }
    static base::MessageQueue* getDriverQueue() { return s_driverQueue.load(); }

protected:
    void process(base::Message& message) override;

private:
    static std::atomic<base::MessageQueue*> s_driverQueue;
};

}  // namespace tesk::lon_driver
