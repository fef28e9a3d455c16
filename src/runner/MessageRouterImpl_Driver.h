#pragma once
#include <atomic>
#include <cstdint>

#include "tesk/base/MessageRouter.h"

namespace tesk::base {
class Task;
}

namespace tesk::runner {

class MqttConnector;

// The driver's router: delivers what the driver sends outward to the out task. With a database
// task every REST request first goes there (PersistMsg) and comes back (DelegateOutMsg) before
// it is handed to the out task. It applies the driver's publish window to the MQTT connector,
// and it ends the process once the driver has answered a terminate request (after the database
// task has closed, when there is one), giving queued publications a short time to leave first.
// Runs on the driver's and on the database task's thread; holds no lock of its own.
class MessageRouterImpl_Driver : public base::MessageRouter {
public:
    // How the process ends; replaced in tests.
    using ExitFunction = void (*)(int code);
    // The longest wait for queued publications before the process ends, counted from the
    // driver's answer to the terminate request (so a database task's wait is part of it).
    static constexpr int32_t defaultDrainMs = 2000;

    MessageRouterImpl_Driver();
    ~MessageRouterImpl_Driver() override;

    // Neither is owned; both set once before the tasks start.
    void setOutTask(base::Task* out) { _out = out; }
    base::Task* getOutTask() const { return _out; }
    void setDatabaseTask(base::Task* database) { _database = database; }
    base::Task* getDatabaseTask() const { return _database; }

    // Told after each message put on the out task's queue (not owned; null: none).
    void setLoopWaker(MqttConnector* connector) { _waker = connector; }

    void setExitFunction(ExitFunction exitFunction) { _exit = exitFunction; }
    void setDrainTimeout(int32_t ms) { _drainMs = ms; }

    // The router owns the message from this call on. Results are those of the queue that took
    // it; false (message deleted) without out task.
    bool send(base::Message* message, int32_t timeoutMs, base::MessageQueue::MessagePrio prio) override;
    // Messages ever sent into the out task's queue; 0 without out task.
    int64_t getMessageCount() override;

    // The driver answered a terminate request: close the database task, or end the process.
    bool handleTerminated();

    // The MQTT connector publishing for the out task, null when there is none.
    [[nodiscard]] MqttConnector* getConnector() const;

private:
    // Waits (bounded) until the out task's queue holds nothing but the loop request and the
    // connector has no unconfirmed publication; what is left is counted in a warning.
    void drainOut();
    void endProcess(int code);

    base::Task* _out = nullptr;
    base::Task* _database = nullptr;
    MqttConnector* _waker = nullptr;
    ExitFunction _exit;
    int32_t _drainMs = defaultDrainMs;
    // Monotonic milliseconds at which the drain gives up; 0 until the driver answered.
    std::atomic<int64_t> _drainDeadlineMs{0};
};

}  // namespace tesk::runner
