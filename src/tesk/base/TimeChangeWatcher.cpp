/*
 * A background thread samples the wall clock once per period and lets isClockStep judge the
 * difference between two samples. A difference that counts as a step goes as a TimeChanged record
 * to the queue given to start. The destructor ends and joins the thread, so that queue must stay
 * alive until then.
 */
#include "tesk/base/TimeChangeWatcher.h"

#include <chrono>
#include <system_error>

#include "tesk/base/Logger.h"
#include "tesk/base/MessageQueue.h"
#include "tesk/base/StaticMessage.h"
#include "tesk/base/Task.h"
#include "tesk/util/DateTimeUtils.h"

namespace tesk::base {

int64_t TimeChangeWatcher::wallClockMs() {
    timespec ts;
    return util::DateTimeUtils::toMs(util::DateTimeUtils::nowRealTime(ts));
}

TimeChangeWatcher::TimeChangeWatcher() : TimeChangeWatcher(&TimeChangeWatcher::wallClockMs, 1000) {}

TimeChangeWatcher::TimeChangeWatcher(WallClock clock, int32_t periodMs)
    : _clock(clock ? clock : &TimeChangeWatcher::wallClockMs), _periodMs(periodMs) {}

TimeChangeWatcher::~TimeChangeWatcher() {
    {
        // Changing the flag under the mutex keeps it from falling between the waiter's check and
        // its sleep, where the notify would be lost and the join could last a full period.
        std::lock_guard<std::mutex> lock(_mutex);
        _running.store(false);
    }
    _wake.notify_all();
    if (_thread.joinable()) _thread.join();
}

bool TimeChangeWatcher::start(MessageQueue* queue) {
    if (_running.load()) return true;
    _queue = queue;
    // Set before the thread exists, since run leaves its loop once it reads false.
    _running.store(true);
    _name = Task::getCurrentThreadName() + "~To";
    try {
        _thread = std::thread(&TimeChangeWatcher::run, this);
    } catch (const std::system_error& e) {
        _running.store(false);
        Logger::error("[TimeChangeWatcher::start] cannot start thread: %s\n", e.what());
        return false;
    }
    return true;
}

void TimeChangeWatcher::run() {
    Task::setCurrentThreadName(_name);
    int64_t last = _clock();
    while (_running.load()) {
        {
            // wait_for runs on the steady clock, so a clock step does not stretch the pause.
            std::unique_lock<std::mutex> lock(_mutex);
            _wake.wait_for(lock, std::chrono::milliseconds(_periodMs), [this] { return !_running.load(); });
        }
        if (!_running.load()) break;
        const int64_t now = _clock();
        // The whole elapsed wall time, not the deviation: with a 1000 ms period an untouched clock
        // gives about 1000, one set back 5 s about -4000.
        const int64_t step = now - last;
        if (isClockStep(step) && _queue) {
            if (Logger::isEnabled(Logger::INFO))
                Logger::info("Detected a time change of: %lld ms\n", static_cast<long long>(step));
            // A refused record is deleted by the queue.
            (void)_queue->send(new StaticMessage(TimeChanged(step)), MessageQueue::msg_timeout_1sec,
                               MessageQueue::timer);
        }
        // Advances even after a refused send, so a change is not reported again.
        last = now;
    }
}

}  // namespace tesk::base
