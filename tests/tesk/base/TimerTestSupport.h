#pragma once
// Helpers shared by the timer tests: a settable clock, a look into the registry, the timer
// thread driven by hand, listeners that record, a queue that refuses, and a task that stands
// in for the driver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "tesk/base/ITimerListener.h"
#include "tesk/base/Message.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/base/Task.h"
#include "tesk/base/Timer.h"
#include "tesk/base/TimerPendingRelease.h"
#include "tesk/base/TimerProxyImpl.h"
#include "tesk/base/TimerRegistry.h"
#include "tesk/base/TimerThread.h"

namespace tesk::base {

// The registry's private state, for tests only.
class TimerTestAccess {
public:
    static TimerRegistry& registry() { return TimerRegistry::getInstance(); }
    // The id the timer is registered under, -1 when it is not registered.
    static int32_t idOf(const Timer& timer) {
        std::lock_guard<std::mutex> lock(registry()._mutex);
        auto found = registry()._ids.find(&timer);
        return found == registry()._ids.end() ? -1 : found->second;
    }
    static void setLastId(int32_t id) {
        std::lock_guard<std::mutex> lock(registry()._mutex);
        registry()._lastId = id;
    }
    static size_t registeredCount() {
        std::lock_guard<std::mutex> lock(registry()._mutex);
        return registry()._timers.size();
    }
};

namespace testing {

// Monotonic milliseconds of the tests' own clock.
inline std::atomic<int64_t> fakeNowMs{100000};
inline int64_t fakeNow() { return fakeNowMs.load(); }

// A timer thread whose passes the test runs itself, on its own clock.
class ManualTimerThread : public TimerThread {
public:
    ManualTimerThread() : TimerThread(&fakeNow) {}
    using TimerThread::fireDue;
};

// Counts the calls it gets and notes, per call, the timer's state; optional actions run inside.
class RecordingListener : public ITimerListener {
public:
    struct Call {
        Timer* timer;
        bool running;
        int32_t registeredId;
        int64_t lastTimestamp;
        std::thread::id thread;
    };

    bool consume = false;                    // result of beforeTimer
    std::function<void(Timer&)> inOnTimer;   // runs inside onTimer

    bool beforeTimer(Timer&) override {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            ++_before;
        }
        return consume;
    }
    void onTimer(Timer& timer) override {
        const Call call{&timer, timer.getRunning(), TimerTestAccess::idOf(timer), timer.getLastTimestamp(),
                        std::this_thread::get_id()};
        if (inOnTimer) inOnTimer(timer);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _calls.push_back(call);
        }
        _changed.notify_all();
    }
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls.size();
    }
    int beforeCount() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _before;
    }
    // False when fewer than n calls arrived within 10 s.
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(10), [&] { return _calls.size() >= n; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Call> _calls;
    int _before = 0;
};

// Refuses every record the way a full queue does: deletes it and releases its timer id.
class RefusingQueue : public MessageQueue {
public:
    using MessageQueue::send;
    bool send(StaticMessage* record, int32_t, MessagePrio) override {
        const int32_t timerId = StaticMessage::timerIdOf(record);
        delete record;
        ++refused;
        TimerPendingRelease::release(timerId);
        return false;
    }
    StaticMessage* receive(int32_t, MessagePrio) override { return nullptr; }
    uint32_t getSize() const override { return 0; }
    void setName(const std::string&) override {}
    std::string getName() const override { return {}; }
    void setOwnerThread(std::thread::id) override {}
    QueueStatistics getStatistics(bool) override { return {}; }
    QueueOptions getOptions() const override { return {}; }
    void setOptions(const QueueOptions&) override {}
    void getAllStatistics(json::Value&, bool) override {}
    void enableStatistics(bool) override {}
    void setPriorityMode(bool) override {}
    bool forEach(const RecordVisitor&, bool) override { return true; }
    std::atomic<int> refused{0};
};

// Installs a receiver of pending releases for the life of the object, then puts back the one
// it replaced.
class ReleaseReceiverScope {
public:
    explicit ReleaseReceiverScope(TimerPendingRelease* receiver) : _previous(TimerPendingRelease::installed()) {
        TimerPendingRelease::install(receiver);
    }
    ~ReleaseReceiverScope() { TimerPendingRelease::install(_previous); }

private:
    TimerPendingRelease* _previous;
};

// A message that runs a function on the task that processes it.
class CallMessage : public Message {
public:
    explicit CallMessage(std::function<void()> call) : call(std::move(call)) {}
    std::function<void()> call;
};

// What the driver does with timers: its init makes its queue the registry's target and starts
// the timer thread; its loop hands timer records to the registry and clock changes to a hook.
class DriverStandIn : public Task {
public:
    DriverStandIn() : Task(20000) {}
    ~DriverStandIn() override { shutDown(); }

    // Like the driver's destructor: pause the timer thread before the queue goes away.
    void shutDown() {
        TimerRegistry::getInstance().getTimerThread().stop();
        TimerRegistry::getInstance().setTargetQueue(nullptr);
        stop();
    }

    // Runs the function on the driver task; without wait, returns at once.
    void post(std::function<void()> call) {
        ASSERT_TRUE(getMessageQueue()->send(new CallMessage(std::move(call)), MessageQueue::msg_timeout_default,
                                            MessageQueue::normal));
    }
    // Runs the function on the driver task and waits for it (10 s at most).
    bool runOnTask(std::function<void()> call) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        post([call = std::move(call), done] {
            call();
            done->set_value();
        });
        return finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
    std::thread::id threadId() const { return _threadId.load(); }
    std::vector<int64_t> timeChanges() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _timeChanges;
    }

protected:
    void init() override {
        _threadId.store(std::this_thread::get_id());
        TimerRegistry::getInstance().setTargetQueue(getMessageQueue());
        EXPECT_TRUE(TimerRegistry::getInstance().startTimerThread());
    }
    void process(Message& message) override { static_cast<CallMessage&>(message).call(); }
    void process(StaticMessage& record) override {
        if (const TimerEvent* event = record.getTimerEvent()) {
            TimerRegistry::getInstance().dispatch(*event);
        } else if (const TimeChanged* change = record.getTimeChanged()) {
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _timeChanges.push_back(change->delta);
            }
            TimerRegistry::getInstance().notifyEventConsumed();
        } else {
            Task::process(record);
        }
    }

private:
    std::atomic<std::thread::id> _threadId{};
    std::mutex _mutex;
    std::vector<int64_t> _timeChanges;
};

}  // namespace testing
}  // namespace tesk::base
