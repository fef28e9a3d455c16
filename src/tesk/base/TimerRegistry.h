#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tesk/base/TimerEvent.h"
#include "tesk/base/TimerThread.h"

namespace tesk::base {

class MessageQueue;
class Timer;

// The process-wide registry of running timers: gives each started timer an id (1 to
// 2147483647, wrapping and skipping ids in use), hands it to the one timer thread, and on the
// task that owns the target queue turns timer records back into listener calls.
//
// The driver sets its own queue as the target in its init and then starts the timer thread;
// a timer started before that is registered but never fires. Its loop hands every timer
// record to dispatch and releases the record's timer id afterwards (the task loop does that).
//
// Lock order: the registry, then the timer thread. Listeners run with no lock held.
class TimerRegistry {
public:
    // Created on first use and kept until the process ends; its thread is ended at exit.
    static TimerRegistry& getInstance();

    // The queue that receives every timer record from now on (not owned; null: none).
    void setTargetQueue(MessageQueue* queue);
    // Starts (or resumes) the timer thread; false when it could not be started.
    [[nodiscard]] bool startTimerThread();
    // The timer thread, for pausing it (stop) before the target queue goes away.
    TimerThread& getTimerThread() { return _thread; }

    // Registers a timer under a new id and schedules it with the target queue. The timer is
    // not owned.
    bool addTimer(Timer* timer);
    // Unregisters a timer; false when it was not registered. Waits while another thread runs
    // its listener.
    bool removeTimer(Timer* timer);

    // On the task that took the timer record: calls the listener of the event's timer, unless
    // the timer was stopped or restarted since (the event is then dropped). A one-shot timer is
    // stopped before its listener runs, so the listener may start it again.
    void dispatch(const TimerEvent& event);
    // Makes the timer thread look at its due list at once (after a clock change was handled).
    void notifyEventConsumed();

    TimerRegistry(const TimerRegistry&) = delete;
    TimerRegistry& operator=(const TimerRegistry&) = delete;

private:
    friend class Timer;
    friend class TimerTestAccess;

    TimerRegistry();
    ~TimerRegistry() = delete;
    // At exit: no more dispatches, the thread ends.
    void shutdown();

    // Returns once no thread but the caller's is running the timer's listener.
    void awaitDispatchEnd(const Timer* timer);
    bool dispatchingElsewhere(const Timer* timer) const;
    void finishDispatch(const Timer* timer);

    struct Dispatch {
        const Timer* timer;
        std::thread::id thread;
    };

    std::mutex _mutex;
    std::condition_variable _dispatchDone;
    TimerThread _thread;
    std::unordered_map<int32_t, Timer*> _timers;
    std::unordered_map<const Timer*, int32_t> _ids;
    int32_t _lastId = 0;
    MessageQueue* _target = nullptr;
    std::vector<Dispatch> _dispatching;
    bool _closed = false;
};

}  // namespace tesk::base
