#pragma once
#include <atomic>

#include "tesk/base/Task.h"

namespace tesk::base {
class MessageQueue;
}

namespace tesk::lon_driver {

// The task "intfCheckTask": runs the (possibly long) self test of one interface link per
// InterfaceMessage and answers with the result, so the driver thread never blocks on it.
class InterfaceCheckTask : public base::Task {
public:
    InterfaceCheckTask() : base::Task(10000) {}
    ~InterfaceCheckTask() override;

    // The queue that receives the answers (not owned); set before the task starts.
    void setReplyQueue(base::MessageQueue* queue) { _replyQueue.store(queue); }
    base::MessageQueue* getReplyQueue() const { return _replyQueue.load(); }
    // One request; the task's loop calls it on the task's thread (tests call it directly).
    void process(base::Message& message) override;


private:
    std::atomic<base::MessageQueue*> _replyQueue{nullptr};
};

}  // namespace tesk::lon_driver
