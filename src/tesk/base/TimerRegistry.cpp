#include "tesk/base/TimerRegistry.h"

#include <cstdlib>

#include "tesk/base/ITimerListener.h"
#include "tesk/base/Timer.h"

namespace tesk::base {

TimerRegistry& TimerRegistry::getInstance() {
    // Never destroyed: a task still running while the process exits finds a closed registry,
    // not freed memory. The thread itself is ended and joined at exit, in reverse order of
    // creation with the other statics.
    static TimerRegistry* const instance = [] {
        TimerRegistry* registry = new TimerRegistry();
        std::atexit([] { getInstance().shutdown(); });
        return registry;
    }();
    return *instance;
}

TimerRegistry::TimerRegistry() { TimerPendingRelease::install(&_thread); }

void TimerRegistry::shutdown() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _closed = true;
    }
    _thread.end();
}

void TimerRegistry::setTargetQueue(MessageQueue* queue) {
    std::lock_guard<std::mutex> lock(_mutex);
    _target = queue;
}

bool TimerRegistry::startTimerThread() { return _thread.start(); }

bool TimerRegistry::addTimer(Timer* timer) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto known = _ids.find(timer);
    if (known != _ids.end()) {
        _thread.unschedule(known->second);
        _timers.erase(known->second);
        _ids.erase(known);
    }
    do {
        if (_lastId == 2147483647) _lastId = 0;
        ++_lastId;
    } while (_timers.count(_lastId) != 0);
    _timers.emplace(_lastId, timer);
    _ids.emplace(timer, _lastId);
    _thread.schedule(_lastId, _target, timer->getMillis(), timer->isRecurrent(), timer->getFirstRecurrentDelay());
    return true;
}

bool TimerRegistry::removeTimer(Timer* timer) {
    std::unique_lock<std::mutex> lock(_mutex);
    auto known = _ids.find(timer);
    const bool registered = known != _ids.end();
    if (registered) {
        _thread.unschedule(known->second);
        _timers.erase(known->second);
        _ids.erase(known);
    }
    // Unregistered first, so that no further event of the timer is dispatched while a listener
    // call in progress elsewhere is waited for.
    _dispatchDone.wait(lock, [&] { return !dispatchingElsewhere(timer); });
    return registered;
}

bool TimerRegistry::dispatchingElsewhere(const Timer* timer) const {
    const std::thread::id self = std::this_thread::get_id();
    for (const Dispatch& d : _dispatching)
        if (d.timer == timer && d.thread != self) return true;
    return false;
}

void TimerRegistry::awaitDispatchEnd(const Timer* timer) {
    std::unique_lock<std::mutex> lock(_mutex);
    _dispatchDone.wait(lock, [&] { return !dispatchingElsewhere(timer); });
}

void TimerRegistry::finishDispatch(const Timer* timer) {
    std::lock_guard<std::mutex> lock(_mutex);
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = _dispatching.begin(); it != _dispatching.end(); ++it) {
        if (it->timer == timer && it->thread == self) {
            _dispatching.erase(it);
            break;
        }
    }
    _dispatchDone.notify_all();
}

void TimerRegistry::dispatch(const TimerEvent& event) {
    Timer* timer = nullptr;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_closed) return;
        auto found = _timers.find(event.timerId);
        if (found == _timers.end()) return;
        timer = found->second;
        // From here until the listener has returned, stopping or destroying the timer on
        // another thread waits.
        _dispatching.push_back(Dispatch{timer, std::this_thread::get_id()});
    }
    struct Finish {
        TimerRegistry& registry;
        const Timer* timer;
        ~Finish() { registry.finishDispatch(timer); }
    } finish{*this, timer};

    if (!timer->isRecurrent()) timer->stop();
    timer->applyTimerMsg(event);
    if (ITimerListener* listener = timer->getListener()) {
        if (!listener->beforeTimer(*timer)) listener->onTimer(*timer);
    }
}

void TimerRegistry::notifyEventConsumed() { _thread.wakeUp(); }

}  // namespace tesk::base
