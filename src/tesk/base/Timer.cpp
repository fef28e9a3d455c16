/*
 * Keeps a timer's settings and running flag in step with its entry in the TimerRegistry. Starting
 * first stops the timer, then stores and checks the settings, sets the flag and registers.
 * Stopping clears the flag and unregisters or, when the flag was already clear, waits for a
 * listener call still running on another thread.
 */
#include "tesk/base/Timer.h"

#include "tesk/base/TimerRegistry.h"

namespace tesk::base {

Timer::Timer() = default;

Timer::Timer(const Timer& other)
    : _running(other.getRunning()),
      _listener(other._listener),
      _millis(other._millis),
      _recurrent(other._recurrent),
      _firstRecurrentDelay(other._firstRecurrentDelay),
      _lastTimestamp(other.getLastTimestamp()) {}

Timer& Timer::operator=(const Timer& other) {
    if (this == &other) return *this;
    setRunning(other.getRunning());
    _listener = other._listener;
    _millis = other._millis;
    _recurrent = other._recurrent;
    _firstRecurrentDelay = other._firstRecurrentDelay;
    _lastTimestamp.store(other.getLastTimestamp(), std::memory_order_relaxed);
    return *this;
}

Timer::~Timer() { Timer::stop(); }

bool Timer::setTimerListener(ITimerListener* listener, int32_t millis, bool recurrent, int32_t firstRecurrentDelay) {
    // Comes before the fields change, so that a listener call on another thread has ended by then.
    // The call is virtual: a TimerProxy leaves its own service here.
    stop();
    _listener = listener;
    _millis = millis;
    _recurrent = recurrent;
    _firstRecurrentDelay = (recurrent && firstRecurrentDelay >= 0) ? firstRecurrentDelay : -1;
    _lastTimestamp.store(0, std::memory_order_relaxed);
    if (!listener || millis < 1) return false;
    setRunning(true);
    return true;
}

bool Timer::start(ITimerListener* listener, int32_t millis, bool recurrent, int32_t firstRecurrentDelay) {
    if (!setTimerListener(listener, millis, recurrent, firstRecurrentDelay)) return false;
    return TimerRegistry::getInstance().addTimer(this);
}

bool Timer::stop() {
    TimerRegistry& registry = TimerRegistry::getInstance();
    // The exchange lets just one of several concurrent stops go on to unregister the timer.
    if (!_running.exchange(false)) {
        // A one-shot timer is stopped before its listener runs: wait for that call all the same.
        registry.awaitDispatchEnd(this);
        return false;
    }
    return registry.removeTimer(this);
}

bool Timer::Continue() {
    if (getRunning()) return true;
    return start(_listener, _millis, _recurrent, -1);
}

}  // namespace tesk::base
